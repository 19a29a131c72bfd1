#!/usr/bin/env bash
# zstd levels on a real program's files: size, time to pack them compressed
# (one thread, every processor) and time to decode them into memory files as
# a packaged program does when it loads them, per MB (compression_bench.cc).
# The packer's level was chosen from this table (README, "Compression").
#
#   bench/compression.sh                 # mojo's files, after a build in build/
#   PROGRAM=/usr/bin/perltidy bench/compression.sh 3 9 19
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
for tool in tarvonix compression_bench; do
  [ -x "$build/$tool" ] || { echo "build first: $build/$tool is missing" >&2; exit 1; }
done
program=${PROGRAM:-$(command -v mojo || command -v perltidy)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/app.pl"
"$build/tarvonix" pack --no-compress -o "$work/app" "$work/app.pl" >/dev/null
"$build/tarvonix" extract "$work/app" -C "$work/files" >/dev/null
rm -f "$work/files/TARVONIX_MANIFEST"
echo "$(basename "$program"):"
"$build/compression_bench" "$work/files" "$@"
