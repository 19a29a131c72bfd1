#!/usr/bin/env bash
# What entries a program never reads cost its start: hello against hello
# packed with 1,000 and with 20,000 unused data files, in interleaved pairs
# (CPU and wall ratios, median of PAIRS with the 10th-90th percentile
# spread; startup_pairs.cc) and in callgrind's instruction counts, which the
# machine's load does not change. The start maps the archive's index and
# checks only its header and block table, so the ratios stay near 1.
#
#   bench/unused_entries.sh            # after a build in build/
#   PAIRS=400 CALLGRIND=0 bench/unused_entries.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
pairs=${PAIRS:-200}
for tool in tarvonix startup_pairs; do
  [ -x "$build/$tool" ] || { echo "build first: $build/$tool is missing" >&2; exit 1; }
done
root=$PWD
work=$(mktemp -d "$root/$build/unused-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'print "hello\\n";\n' > hello.pl
"$root/$build/tarvonix" pack -o hello hello.pl >/dev/null
for n in 1000 20000; do
  mkdir "data$n"
  for i in $(seq 1 "$n"); do echo "file $i" > "data$n/f$i.txt"; done
  "$root/$build/tarvonix" pack -o "hello$n" -a "data$n=data" hello.pl >/dev/null
done
printf '%-14s %-22s %-22s\n' "against hello" "cpu ratio [p10-p90]" "wall ratio [p10-p90]"
for n in 1000 20000; do
  read -r c c10 c90 w w10 w90 _ < <("$root/$build/startup_pairs" "$pairs" 5 ./hello -- "./hello$n")
  printf '%-14s %5s [%5s-%5s]    %5s [%5s-%5s]\n' "+$n entries" "$c" "$c10" "$c90" "$w" "$w10" "$w90"
done
if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *//p'
  }
  base=$(instructions ./hello)
  echo "callgrind instructions: hello $base"
  for n in 1000 20000; do
    b=$(instructions "./hello$n")
    printf '  +%-6s %12s %6.3f\n' "$n" "$b" "$(echo "$b / $base" | bc -l)"
  done
fi
