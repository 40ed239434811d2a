#!/bin/sh
# Assembles every ktr-asm example and runs it with ktr, then runs every
# NewtonScript example (ktr compiles .ns files itself, and loads the library
# package first).
set -e
BUILD=${BUILD:-build}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
input() {
  if [ -f "examples/$1.input" ]; then echo "examples/$1.input"; else echo /dev/null; fi
}
for src in examples/*.nsa; do
  name=$(basename "$src" .nsa)
  echo "== $name.nsa"
  "$BUILD/ktr-asm" "$src" -o "$out/$name.pkg"
  "$BUILD/ktr" "$out/$name.pkg" /H 65536 < "$(input "$name")"
done
for src in examples/*.ns; do
  name=$(basename "$src" .ns)
  echo "== $name.ns"
  "$BUILD/ktr" "$src" /H 65536 < "$(input "$name")"
done
