#!/bin/sh
# Runs every fuzz target for SECONDS seconds: tests/fuzz/run.sh BUILD_DIR SECONDS
set -eu
build=$(cd "${1:?usage: run.sh BUILD_DIR SECONDS}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
realpkgs="$here/../../../shared/realpkgs"

corpus="$build/fuzz-corpus/loader"
mkdir -p "$corpus"
cp "$here"/seeds/*.pkg "$corpus"/
if [ -d "$realpkgs" ]; then
  cp "$realpkgs"/*.pkg "$corpus"/
  chmod u+w "$corpus"/*.pkg
fi

cd "$build"
./fuzz-loader -max_total_time="$seconds" -dict="$here/loader.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-" fuzz-corpus/loader
./fuzz-dump -max_total_time="$seconds" -dict="$here/loader.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-dump-" fuzz-corpus/loader

# The compiler: seeded with the NewtonScript tests and examples.
corpus="$build/fuzz-corpus/compiler"
mkdir -p "$corpus"
find "$here/../ns" "$here/../../examples" -name '*.ns' -exec cp {} "$corpus"/ \;
./fuzz-compiler -max_total_time="$seconds" -dict="$here/compiler.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-compiler-" fuzz-corpus/compiler
