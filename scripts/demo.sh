#!/usr/bin/env bash
# The main job in one command: installs what is needed, builds tarvonix,
# packs the demo program (examples/demo) into one executable and runs it --
# with the installed perl hidden when tests/tools/hide-perl can hide it here.
# Arguments are passed to the demo (numbers).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake -S . -B build -G Ninja >/dev/null
ninja -C build -j2 tarvonix tarvonix-run

echo "== tarvonix pack examples/demo/demo.pl"
./build/tarvonix pack -o build/demo examples/demo/demo.pl
./build/tarvonix verify build/demo

hide_perl=tests/tools/hide-perl
echo "== build/demo $*"
if "$hide_perl" true 2>/dev/null; then
  echo "(perl hidden: the executable carries everything it needs)"
  "$hide_perl" ./build/demo "$@"
else
  ./build/demo "$@"
fi
