#!/bin/sh
# Runs every fuzz target for SECONDS seconds: tests/fuzz/run.sh BUILD_DIR SECONDS
# The loader and ktr-dump targets start from the seed packages (and the real
# packages when ../shared/realpkgs is there); the interpreter targets from
# the install scripts of the programs of tests/e2e.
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

# Seeds of the interpreter targets: each e2e program assembled, then its
# install script turned into an input.
packages="$build/fuzz-corpus/e2e-packages"
mkdir -p "$packages" "$build/fuzz-corpus/interp" "$build/fuzz-corpus/interp-diff"
find "$here/../e2e" -name '*.nsa' ! -path '*/support/*' | while read -r source; do
  name=$(echo "${source#"$here/../e2e/"}" | tr / _)
  "$build/ktr-asm" "$source" -o "$packages/${name%.nsa}.pkg" 2>/dev/null || true
done
"$build/fuzz-interp-seeds" "$build/fuzz-corpus/interp" "$packages"/*.pkg
cp "$build/fuzz-corpus/interp"/*.seed "$build/fuzz-corpus/interp-diff"/

# The interpreter targets' timeout is generous: under GC torture the
# collector's repeated marking passes make some inputs take seconds.
cd "$build"
./fuzz-loader -max_total_time="$seconds" -dict="$here/loader.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-" fuzz-corpus/loader
./fuzz-dump -max_total_time="$seconds" -dict="$here/loader.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-dump-" fuzz-corpus/loader
./fuzz-interp -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-interp-" fuzz-corpus/interp
./fuzz-interp-diff -max_total_time="$seconds" -timeout=60 -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-interp-diff-" fuzz-corpus/interp-diff

# The compiler: seeded with the NewtonScript tests and examples, and with
# chains of 50,000 + terms and .a steps, deeper than any of its passes may
# recurse; its inputs may be as long as those.
corpus="$build/fuzz-corpus/compiler"
mkdir -p "$corpus"
find "$here/../ns" "$here/../../examples" -name '*.ns' -exec cp {} "$corpus"/ \;
awk 'BEGIN { printf "x := 1"; for (k = 0; k < 50000; k++) printf " + 1"; print "" }' >"$corpus/deep_sum.ns"
awk 'BEGIN { printf "x := y"; for (k = 0; k < 50000; k++) printf ".a"; print "" }' >"$corpus/deep_path.ns"
./fuzz-compiler -max_total_time="$seconds" -max_len=262144 -dict="$here/compiler.dict" -print_final_stats=1 \
  -artifact_prefix="$build/fuzz-compiler-" fuzz-corpus/compiler
