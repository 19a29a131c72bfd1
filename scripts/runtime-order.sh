#!/usr/bin/env bash
# Writes cmake/runtime_order.txt: the functions a packaged program's start
# runs (each group sorted by name), which the runtime's link places first.
#
# A start touches a few hundred functions spread over 2 MB of code, and each
# 64 KB stretch of code it touches costs page faults. Placed together (ours
# and the C++ library's, then the objects of libperl.a that hold the rest),
# they take a few stretches instead of many. Functions missing from the list
# still work; they only sit with the code a start does not run. Run this
# after changes to what the start-up path calls (needs valgrind and a build
# in build/, or BUILD=dir), and commit the list.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
for tool in tarvonix tarvonix-run tarvonix-run.debug; do
  [ -e "$build/$tool" ] || { echo "build first: $build/$tool is missing" >&2; exit 1; }
done
command -v valgrind >/dev/null || { echo "runtime-order.sh needs valgrind" >&2; exit 1; }
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Valgrind finds the function names through the runtime's debug link, in the
# directory of the executable it runs.
cp "$build/tarvonix-run" "$build/tarvonix-run.debug" "$work/"
cd "$work"
echo 'print "hello\n";' > hello.pl
cp "$root/bench/programs/mid.pl" "$root/bench/programs/moose.pl" .
for p in hello mid moose; do "$root/$build/tarvonix" pack -o "$p.exe" "$p.pl" >/dev/null; done

# Every function of the executable that a run reaches (mangled names, as the
# linker knows them).
reached() {
  valgrind --tool=callgrind --demangle=no --callgrind-out-file=out.cg "$@" >/dev/null 2>valgrind.log ||
    { echo "runtime-order.sh: $* failed under valgrind:" >&2; tail -5 valgrind.log >&2; exit 1; }
  callgrind_annotate --threshold=100 out.cg 2>/dev/null |
    grep -E "\[$work/" |
    sed -E "s/^ *[0-9,]+ +\([ 0-9.]+%\) +//; s/ \[.*//; s/'[0-9]+$//; s/^.*:([A-Za-z_][A-Za-z0-9_.]*)$/\1/" |
    grep -E '^[A-Za-z_][A-Za-z0-9_.]*$'
}
{
  reached ./tarvonix-run hello.pl
  for p in hello mid moose; do reached "./$p.exe"; done
} | sort -u > reached.txt
[ -s reached.txt ] || { echo "runtime-order.sh: callgrind named no function" >&2; exit 1; }

# libperl.a's functions come after the runtime's own: they move whole
# objects (libperl is not built with a section per function).
# The libperl.a the runtime links (its link command names it).
libperl=$(ninja -C "$root/$build" -t commands tarvonix-run | grep -o '[^ ]*libperl\.a' | head -n 1)
nm --defined-only "$libperl" 2>/dev/null | awk '$2 ~ /^[tT]$/ {print $3}' | sort -u > perl.txt
[ -s perl.txt ] || { echo "no functions listed in libperl.a ($libperl)" >&2; exit 1; }
{
  echo "# The functions a start runs, placed first by the runtime's link (scripts/runtime-order.sh)."
  echo "# The runtime's own and the C++ library's:"
  grep -vxF -f perl.txt reached.txt
  echo "# libperl.a's, each placing the object that holds it:"
  grep -xF -f perl.txt reached.txt
} > order.txt
mv order.txt "$root/cmake/runtime_order.txt"
echo "cmake/runtime_order.txt: $(grep -vc '^#' "$root/cmake/runtime_order.txt") functions"
