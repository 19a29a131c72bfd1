#!/usr/bin/env bash
# Start-up of packaged Windows programs against the Windows perl.exe on the
# same script, both run under wine in the same run, in interleaved pairs:
# for each program the median wall time of each and the ratio packaged /
# perl.exe (of the medians, and the median of the per-pair ratios, with the
# 10th-90th percentile spread of those). Then the bytes each start writes to
# the temporary directory: the program, run once more, adds up the files in
# its launch directory (perl's DLL, the XS modules' DLLs, what they import)
# just before it ends.
#
# wine's own start is in both times; one wineserver is kept running for the
# whole bench so that no run pays for starting it. On a loaded machine the
# pair ratios spread widely: read the 10th-90th percentile before the
# median.
#
#   bench/windows_startup.sh          # after build/ (tarvonix) and build-windows/ (tarvonix-run.exe)
#   PAIRS=40 bench/windows_startup.sh
#   RUNTIME=path/tarvonix-run.exe WINDOWS_PERL=/path/to/tree bench/windows_startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BUILD:-build}
runtime=${RUNTIME:-build-windows/tarvonix-run.exe}
pairs=${PAIRS:-20}
windows_perl=${WINDOWS_PERL:-$(sed -n 's/^TARVONIX_WINDOWS_PERL:PATH=//p' "$build/CMakeCache.txt")}
for file in "$build/tarvonix" "$runtime" "$windows_perl/bin/perl.exe"; do
  [ -e "$file" ] || { echo "build first: $file is missing" >&2; exit 1; }
done
command -v wine >/dev/null || { echo "wine is not installed" >&2; exit 1; }
export WINEPREFIX=${WINEPREFIX:-$root/$build/wine-prefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
echo "perl: $windows_perl"
echo "runtime: $runtime"
echo "load before: $(uptime)"

work=$(mktemp -d "$root/$build/windows-startup-bench.XXXXXX")
wineboot --init >/dev/null 2>&1
# Lingers a minute after the last run (one running for the prefix already
# refuses, and is kept).
wineserver -p60 2>/dev/null || true
trap 'rm -rf "$work"' EXIT
cd "$work"

cat > hello.pl <<'PERL'
print "hello\n";
PERL
# A few core modules, XS ones among them: a DLL each besides perl's.
cat > mid.pl <<'PERL'
use strict; use warnings;
use List::Util qw(sum); use POSIX qw(floor); use Data::Dumper; use Storable qw(dclone);
use Digest::MD5 qw(md5_hex); use File::Spec; use Cwd ();
print sum(1 .. 10), ' ', floor(2.5), ' ', md5_hex('x'), ' ', ref(dclone({})), "\n";
PERL
# The bytes in this start's launch directory, just before the program ends:
# added to the programs above, in a copy packed for this count alone.
cat > count.pl <<'PERL'
END {
    my $bytes = 0;
    my @dirs;
    opendir(my $temp, $ENV{TEMP}) or die "TEMP: $!";
    push @dirs, map { "$ENV{TEMP}/$_" } grep { /^tarvonix-/ } readdir $temp;
    while (defined(my $dir = shift @dirs)) {
        if (-d $dir) {
            opendir(my $d, $dir) or next;
            push @dirs, map { "$dir/$_" } grep { !/^\.\.?$/ } readdir $d;
        } else {
            $bytes += -s $dir;
        }
    }
    print STDERR "written: $bytes\n";
}
PERL

now() { date +%s%N; }
programs=(hello mid)
for p in "${programs[@]}"; do
  "$root/$build/tarvonix" pack --target windows --runtime "$root/$runtime" --windows-perl "$windows_perl" \
    -o "$p.exe" "$p.pl" >/dev/null
  cat "$p.pl" count.pl > "$p-count.pl"
  "$root/$build/tarvonix" pack --target windows --runtime "$root/$runtime" --windows-perl "$windows_perl" \
    -o "$p-count.exe" "$p-count.pl" >/dev/null
done

# Median and percentiles of the numbers on standard input.
stats() { sort -g | awk '{v[NR] = $1} END {
  i10 = int((NR - 1) * 0.1) + 1; i50 = int((NR - 1) * 0.5) + 1; i90 = int((NR - 1) * 0.9) + 1;
  printf "%s %s %s", v[i50], v[i10], v[i90] }'; }

printf '%-8s %12s %12s %8s %22s %14s\n' program perl.exe/ms packaged/ms ratio 'pair ratio (p10-p90)' written/bytes
for p in "${programs[@]}"; do
  for _ in 1 2 3; do wine "$windows_perl/bin/perl.exe" "$p.pl" >/dev/null; wine "./$p.exe" >/dev/null; done
  : > "$p.times"
  for ((i = 0; i < pairs; i++)); do
    t0=$(now); wine "$windows_perl/bin/perl.exe" "$p.pl" >/dev/null; t1=$(now)
    wine "./$p.exe" >/dev/null; t2=$(now)
    echo "$(((t1 - t0) / 1000)) $(((t2 - t1) / 1000))" >> "$p.times"
  done
  read -r perl_med _ _ <<<"$(awk '{print $1 / 1000}' "$p.times" | stats)"
  read -r exe_med _ _ <<<"$(awk '{print $2 / 1000}' "$p.times" | stats)"
  read -r pr_med pr_10 pr_90 <<<"$(awk '{printf "%.4f\n", $2 / $1}' "$p.times" | stats)"
  written=$(wine "./$p-count.exe" 2>&1 >/dev/null | tr -d '\r' | sed -n 's/^written: //p')
  printf '%-8s %12.1f %12.1f %8.3f %9.3f (%.3f-%.3f) %14s\n' "$p" "$perl_med" "$exe_med" \
    "$(echo "$exe_med / $perl_med" | bc -l)" "$pr_med" "$pr_10" "$pr_90" "${written:-?}"
done
echo "load after: $(uptime)"
