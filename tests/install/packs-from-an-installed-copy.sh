#!/bin/sh
# An installation packs from anywhere: cmake --install puts tarvonix in bin/
# and its runtime in lib/tarvonix/, where tarvonix looks for it; a program
# packed by the installed copy runs.
#
#   packs-from-an-installed-copy.sh BUILD_DIR
set -eu
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvonix-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/tarvonix"
test -x "$work/prefix/lib/tarvonix/tarvonix-run"
test ! -e "$work/prefix/bin/tarvonix-run"
mkdir "$work/elsewhere"
cd "$work/elsewhere"
printf 'use strict; print "installed @ARGV\\n";\n' > hello.pl
"$work/prefix/bin/tarvonix" pack hello.pl >/dev/null
out=$(./hello one two)
if [ "$out" != "installed one two" ]; then
  echo "the packed program printed: $out" >&2
  exit 1
fi
