#!/usr/bin/env bash
# Start-up of packaged programs against plain perl, both measured in the same
# run on the same machine. For each program: the ratio packaged / perl of
# CPU time (user + system) and of wall time, the median of PAIRS interleaved
# pairs (SMALL_PAIRS for the three small programs) with the 10th-90th
# percentile spread of the per-pair ratios, the median times and the median
# peak RSS of each; then callgrind's instruction counts for mid and Moose,
# which the machine's load does not change.
#
#   bench/startup.sh            # after a build in build/ (tarvonix, startup_pairs)
#   BUILD=out PAIRS=64 bench/startup.sh
#   CALLGRIND=0 bench/startup.sh   # without the instruction counts
#   EVICT=0 bench/startup.sh       # binaries left in the page cache as they are
#   COPIES=1 bench/startup.sh      # one copy of each binary (default 8)
#   SMALL_PAIRS=300 bench/startup.sh  # pairs for the three small programs (default 5 x PAIRS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
pairs=${PAIRS:-32}  # a multiple of the copies: each copy takes as many
# A small program's run is a few milliseconds: its ratio needs more pairs to
# settle, and they cost little.
small_pairs=${SMALL_PAIRS:-$((5 * pairs))}
warmup=${WARMUP:-3}
for tool in tarvonix startup_pairs; do
  [ -x "$build/$tool" ] || { echo "build first: $build/$tool is missing" >&2; exit 1; }
done
root=$PWD
pairs_tool=$root/$build/startup_pairs
packer=$root/$build/tarvonix

# Under the build directory, not in /tmp: on a tmpfs /tmp the kernel would
# keep the packed files cached whatever the eviction below asks.
work=$(mktemp -d "$root/$build/startup-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

: > empty.pl
cat > hello.pl <<'PERL'
print "hello\n";
PERL
# mid (about 13 core modules, XS ones among them) and a Moose class: shared
# with scripts/runtime-order.sh.
cp "$root/bench/programs/mid.pl" "$root/bench/programs/moose.pl" .
# Forty XS modules (core and common Debian ones), each used once.
xs40=(B Compress::Raw::Bzip2 Compress::Raw::Zlib Cwd DBI DB_File Data::Dumper Devel::Peek
  Digest::MD5 Digest::SHA Encode Encode::Byte Encode::CN Encode::JP Encode::KR Encode::TW
  Fcntl File::Glob Hash::Util Hash::Util::FieldHash I18N::Langinfo IO IPC::SysV List::Util
  MIME::Base64 Math::BigInt::FastCalc Opcode POSIX PerlIO::scalar SDBM_File Socket Storable
  Sys::Hostname Sys::Syslog Time::HiRes Time::Piece Unicode::Normalize mro re attributes)
{ for m in "${xs40[@]}"; do echo "use $m ();"; done; echo 'print "loaded\n";'; } > xs40.pl
# Hello with 41 shared objects packed that it never loads.
unused=(-M B -M Compress::Raw::Bzip2 -M Compress::Raw::Zlib -M Cwd -M DBI -M DB_File
  -M Data::Dumper -M Devel::Peek -M Digest::MD5 -M Digest::SHA -M Encode -M Encode::Byte
  -M Encode::CN -M Encode::JP -M Encode::KR -M Encode::TW -M Encode::Symbol -M Encode::EBCDIC
  -M Encode::Unicode -M Fcntl -M File::Glob -M Hash::Util -M Hash::Util::FieldHash
  -M I18N::Langinfo -M IPC::SysV -M List::Util -M MIME::Base64 -M Math::BigInt::FastCalc
  -M Opcode -M POSIX -M PerlIO::scalar -M SDBM_File -M Socket -M Storable -M Sys::Hostname
  -M Sys::Syslog -M Time::HiRes -M Time::Piece -M Unicode::Normalize -M mro -M re)
cp hello.pl hello41.pl
cat > small.pl <<'PERL'
use strict;my %h=(a=>1,b=>[1,2,3]);
for my $k(sort keys %h){ if($k eq 'a'){print "$k\n"} else {print scalar(@{$h{$k}}),"\n"} }
sub f{my($x,$y)=@_;return $x+$y}
PERL
mkdir tree
for i in $(seq 1 20); do printf 'line %s needle\nother\n' "$i" > "tree/f$i.txt"; done
cp "$(command -v ack)" ack
cp "$(command -v perltidy)" perltidy

pack() { "$packer" pack "$@" >/dev/null; }
pack -o hello.exe hello.pl
pack -o mid.exe mid.pl
pack -o moose.exe moose.pl
pack -o xs40.exe xs40.pl
pack -o hello41.exe "${unused[@]}" hello41.pl
pack -o ack.exe ack
pack -o perltidy.exe perltidy

# Each binary is measured from COPIES copies of itself, perl's as well, the
# pairs taking them in turn: byte-identical copies of an executable start
# several percent apart here (where its pages land in memory), and one copy
# of each would make that luck the result.
copies=${COPIES:-8}
cp "$(readlink -f "$(command -v perl)")" perl
cp "$root/$build/tarvonix-run" tarvonix-run
for f in perl tarvonix-run ./*.exe; do
  for k in $(seq 1 "$copies"); do cp "$f" "$f-$k"; done
done

# Both sides start from the same kind of page cache. The copies have just
# been written, and the kernel still holds them as it wrote them, in large
# pieces; a binary in use is read from disk. How a file is held changes how
# many page faults a start takes, by several percent either way. So every
# copy is dropped from the cache (written back first), and the warm-up runs
# read each back from disk the same way, as after a reboot. EVICT=0
# measures the files as they are.
if [ "${EVICT:-1}" != 0 ]; then
  sync -- ./*-[0-9]*
  for f in ./*-[0-9]*; do dd if="$f" iflag=nocache count=0 status=none; done
fi

# TEMP, TMP and TMPDIR point at a read-only empty directory: a program that
# neither needs the fallback nor starts another one writes nothing.
mkdir readonly && chmod 0555 readonly
export TEMP=$work/readonly TMP=$work/readonly TMPDIR=$work/readonly

printf '%-9s %-22s %-22s %8s %8s %8s %8s %9s %9s\n' program "cpu ratio [p10-p90]" \
  "wall ratio [p10-p90]" "perl cpu" "pkg cpu" "perl ms" "pkg ms" "perl KiB" "pkg KiB"
# measure PAIRS NAME BINARY PERL_ARGUMENTS... -- ARGUMENTS...: perl with the
# first arguments against BINARY (a packaged program, or the runtime) with
# the others, each from its copies.
measure() {
  local count=$1 name=$2 binary=$3 perl_args=() args=() sets=() k
  shift 3
  while [ "$1" != -- ]; do perl_args+=("$1"); shift; done
  shift
  args=("$@")
  for k in $(seq 1 "$copies"); do
    [ "$k" = 1 ] || sets+=(---)
    sets+=("./perl-$k" "${perl_args[@]}" -- "./$binary-$k" "${args[@]}")
  done
  read -r c c10 c90 w w10 w90 ac bc aw bw ar br < <("$pairs_tool" "$count" "$warmup" "${sets[@]}")
  printf '%-9s %5s [%5s-%5s]    %5s [%5s-%5s]    %8s %8s %8s %8s %9s %9s\n' "$name" "$c" "$c10" "$c90" \
    "$w" "$w10" "$w90" "$ac" "$bc" "$aw" "$bw" "$ar" "$br"
}
measure "$small_pairs" empty tarvonix-run empty.pl -- empty.pl
measure "$small_pairs" hello hello.exe hello.pl --
measure "$small_pairs" hello41 hello41.exe hello41.pl --
measure "$pairs" mid mid.exe mid.pl --
measure "$pairs" moose moose.exe moose.pl --
measure "$pairs" ack ack.exe ack --noenv needle tree -- --noenv needle tree
measure "$pairs" perltidy perltidy.exe perltidy -st small.pl -- -st small.pl
measure "$pairs" xs40 xs40.exe xs40.pl --
if [ -n "$(ls -A readonly)" ]; then echo "written to the temporary directory: $(ls -A readonly)"; fi

if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *//p'
  }
  echo "callgrind instructions (perl, packaged, ratio):"
  for p in mid moose; do
    a=$(instructions perl "$p.pl"); b=$(instructions "./$p.exe")
    printf '%-9s %12s %12s %6.3f\n' "$p" "$a" "$b" "$(echo "$b / $a" | bc -l)"
  done
fi
