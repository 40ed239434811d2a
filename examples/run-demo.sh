#!/bin/sh
# Assembles every example and runs it with ktr; NewtonScript examples (.ns)
# ktr compiles itself, with the library package.
set -e
BUILD=${BUILD:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for src in examples/*.nsa; do
  name=$(basename "$src" .nsa)
  echo "== $name"
  "$BUILD/ktr-asm" "$src" -o "$out/$name.pkg"
  if [ -f "examples/$name.input" ]; then
    "$BUILD/ktr" "$out/$name.pkg" /H 65536 < "examples/$name.input"
  else
    "$BUILD/ktr" "$out/$name.pkg" /H 65536 < /dev/null
  fi
done
for src in examples/*.ns; do
  name=$(basename "$src" .ns)
  echo "== $name.ns"
  if [ -f "examples/$name.input" ]; then
    "$BUILD/ktr" "$src" < "examples/$name.input"
  else
    "$BUILD/ktr" "$src" < /dev/null
  fi
done
