#!/usr/bin/env bash
# The main job in one command: installs what is needed, builds tarvonix,
# packs the demo program (examples/demo) into one executable and runs it --
# on a machine without perl when the without-perl tool can hide it here.
# Arguments are passed to the demo (numbers).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j2 tarvonix tarvonix-run

echo "== tarvonix pack examples/demo/demo.pl"
./build/tarvonix pack -o build/demo examples/demo/demo.pl
./build/tarvonix verify build/demo

without_perl=../shared/tools/without-perl
echo "== build/demo $*"
if [ -x "$without_perl" ] && "$without_perl" true 2>/dev/null; then
  echo "(perl hidden: the executable carries everything it needs)"
  "$without_perl" ./build/demo "$@"
else
  ./build/demo "$@"
fi
