#!/usr/bin/env bash
# Listing a directory of 5,000 files and stat-ing each one: a packaged
# program over its archive's tree against plain perl over the same files
# installed on disk, both measured in the same run (hyperfine, no shell).
# Prints the mean wall-clock times and the ratio packaged / perl.
#
#   bench/tree_listing.sh          # after a build in build/
#   BUILD=out RUNS=30 bench/tree_listing.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-20}
count=${COUNT:-5000}
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null
[ -x "$build/tarvonix" ] || { echo "build first: $build/tarvonix is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lib/Many/Data" "$work/out"
for i in $(seq 1 "$count"); do printf 'file %s\n' "$i" > "$work/lib/Many/Data/f$i.txt"; done
printf 'package Many;\n1;\n' > "$work/lib/Many.pm"
cat > "$work/list.pl" <<'PERL'
use Many; use Time::HiRes ();
my $t0 = Time::HiRes::time();
(my $dir = $INC{'Many.pm'}) =~ s{\.pm\z}{/Data};
opendir my $dh, $dir or die "$dir: $!";
my ($n, $bytes) = (0, 0);
for my $name (readdir $dh) {
  next if $name eq '.' || $name eq '..';
  my @s = stat "$dir/$name" or die "$name: $!";
  $n++; $bytes += $s[7];
}
print "$n files, $bytes bytes\n";
printf STDERR "%.3f\n", (Time::HiRes::time() - $t0) * 1000 if $ENV{TREE_BENCH_INNER};
PERL
(cd "$work" && "$OLDPWD/$build/tarvonix" pack -I lib -a "lib/Many/Data=Many/Data" -o out/list list.pl >/dev/null)
expected=$(cd "$work" && perl -Ilib list.pl)
actual=$(cd "$work/out" && ./list)
[ "$expected" = "$actual" ] || { echo "outputs differ: '$expected' vs '$actual'" >&2; exit 1; }
echo "$actual"

# The listing alone, timed inside each program (median of the runs).
inner() { for _ in $(seq 1 "$runs"); do TREE_BENCH_INNER=1 "$@" 2>&1 >/dev/null; done | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
perl_inner=$(inner perl -I"$work/lib" "$work/list.pl")
packaged_inner=$(cd "$work/out" && inner ./list)
python3 -c "import sys; p, q = float(sys.argv[1]), float(sys.argv[2]); print(f'listing+stat alone: perl {p:.2f} ms, packaged {q:.2f} ms, ratio packaged/perl {q/p:.2f}')" "$perl_inner" "$packaged_inner"

# The whole program, start-up included.
hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/result.json" \
  -n perl "perl -I$work/lib $work/list.pl" \
  -n packaged "$work/out/list" >/dev/null
python3 - "$work/result.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"perl     {r['perl']*1000:8.2f} ms")
print(f"packaged {r['packaged']*1000:8.2f} ms")
print(f"whole program: ratio packaged/perl {r['packaged']/r['perl']:.2f}")
PY
