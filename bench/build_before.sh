#!/bin/sh
# Builds an older commit with this tree's benchmarks, for bench/side_by_side.py
# and `make bench-compare BEFORE=...`:
#
#     bench/build_before.sh COMMIT DIR      # then DIR/build/ktr-bench, DIR/build/ktr
#
# The commit's sources go to DIR (git archive, no worktree); bench/ is
# replaced by this one, with the include paths of trees from before the
# machine-state record (stacks and fatal errors under interpreter/ and host/).
set -eu
commit=$1
dir=$2
mkdir -p "$dir"
git archive "$commit" | tar -x -C "$dir"
rm -rf "$dir/bench"
cp -r "$(dirname "$0")" "$dir/bench"
if [ ! -e "$dir/src/objects/stacks.h" ]; then
  sed -i -e 's|"objects/stacks.h"|"interpreter/stacks.h"|' -e 's|"objects/fatal.h"|"host/fatal.h"|' "$dir"/bench/*.cpp
fi
cmake -S "$dir" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$dir/build" --target ktr ktr-asm ktr-bench
