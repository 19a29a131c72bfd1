#!/usr/bin/env bash
# Start-up of packaged programs against plain perl, both measured in the same
# run on the same machine, warm and cold. For each program: the ratio
# packaged / perl of CPU time (user + system) and of wall time, the median of
# interleaved pairs with the 10th-90th percentile spread of the per-pair
# ratios, the median times and the median peak RSS of each; then callgrind's
# instruction counts, which the machine's load does not change.
#
# warm  every file a start reads is in the page cache: the common case, a
#       program started again.
# cold  before each run, the files that run reads are dropped from the page
#       cache (the executable, the script, and every file it opens below this
#       bench's directory or perl's library directories; never the C
#       library's): a first start after a reboot.
#
# Each table starts with a control line: perl against a copy of itself,
# measured the same way, which shows the method's own spread on this machine
# at this time; the machine's load is printed before and after.
#
#   bench/startup.sh                 # after a build in build/ (tarvonix, startup_pairs)
#   BUILD=out PAIRS=64 bench/startup.sh
#   MODES=warm bench/startup.sh      # one of the two tables
#   COLD_PAIRS=16 bench/startup.sh   # pairs in the cold table (default PAIRS / 2)
#   CALLGRIND=0 bench/startup.sh     # without the instruction counts
#   COPIES=1 bench/startup.sh        # one copy of each binary (default 8)
#   SMALL_PAIRS=300 bench/startup.sh # pairs for the small programs (default 5 x PAIRS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
pairs=${PAIRS:-32}  # a multiple of the copies: each copy takes as many
# A small program's run is a few milliseconds: its ratio needs more pairs to
# settle, and they cost little.
small_pairs=${SMALL_PAIRS:-$((5 * pairs))}
cold_pairs=${COLD_PAIRS:-$((pairs / 2))}
warmup=${WARMUP:-3}
modes=${MODES:-warm cold}
for tool in tarvonix startup_pairs; do
  [ -x "$build/$tool" ] || { echo "build first: $build/$tool is missing" >&2; exit 1; }
done
case " $modes " in *" cold "*)
  command -v strace >/dev/null ||
    { echo "the cold table needs strace (to learn which files each start reads)" >&2; exit 1; } ;;
esac
root=$PWD
pairs_tool=$root/$build/startup_pairs
packer=$root/$build/tarvonix
echo "load before: $(uptime)"

# Under the build directory, not in /tmp: on a tmpfs /tmp the kernel would
# keep the files cached whatever the eviction asks.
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
# Tiny modules required one after the other: perl searches its include
# directories for each (lib first, with -I); the packaged program finds
# each in its archive.
mkdir -p lib/T
for i in $(seq -w 1 1000); do printf 'package T::M%s;\nsub v { %d }\n1;\n' "$i" "$((10#$i))" > "lib/T/M$i.pm"; done
for n in 100 1000; do
  { for i in $(seq -w 1 1000 | head -n "$n"); do echo "require T::M$i;"; done; echo 'print "required\n";'; } > "tiny$n.pl"
done

pack() { "$packer" pack "$@" >/dev/null; }
pack -o hello.exe hello.pl
pack -o mid.exe mid.pl
pack -o moose.exe moose.pl
pack -o xs40.exe xs40.pl
pack -o hello41.exe "${unused[@]}" hello41.pl
pack -o ack.exe ack
pack -o perltidy.exe perltidy
pack -I lib -o tiny100.exe tiny100.pl
pack -I lib -o tiny1000.exe tiny1000.pl

# Each binary is measured from COPIES copies of itself, perl's as well, the
# pairs taking them in turn: byte-identical copies of an executable start
# several percent apart here (where its pages land in memory), and one copy
# of each would make that luck the result. perl's control copies are a
# second set of perl's.
copies=${COPIES:-8}
cp "$(readlink -f "$(command -v perl)")" perl
cp perl control
cp "$root/$build/tarvonix-run" tarvonix-run
for f in perl control tarvonix-run ./*.exe; do
  for k in $(seq 1 "$copies"); do cp "$f" "$f-$k"; done
done

# The copies have just been written, and the kernel still holds them as it
# wrote them, in large pieces; a binary in use is read from disk. How a file
# is held changes how many page faults a start takes, by several percent
# either way. So every copy is dropped from the cache (written back first)
# and read back by the warm-up runs, as after a reboot.
sync -- ./*-[0-9]*
for f in ./*-[0-9]*; do dd if="$f" iflag=nocache count=0 status=none; done

# TEMP, TMP and TMPDIR point at a read-only empty directory: a program that
# neither needs the fallback nor starts another one writes nothing.
mkdir readonly && chmod 0555 readonly
export TEMP=$work/readonly TMP=$work/readonly TMPDIR=$work/readonly

# perl's library directories: the files below them that a start opens are
# its own, and a cold start reads them from disk.
mapfile -t perl_dirs < <(./perl -MConfig -e 'print "$_\n" for grep { length } @Config{qw(privlibexp archlibexp vendorlibexp vendorarchexp sitelibexp sitearchexp)}')

# The files a command opens (strace), kept where they are the program's own:
# below this directory or perl's library directories. One path a line, into
# FILE; the command's binary first.
files_read() {
  local list=$1 binary=$2
  shift 2
  strace -f -qq -e trace=open,openat -o strace.log "$@" >/dev/null 2>&1 || true
  {
    readlink -f "$binary"
    sed -n 's/.*open[a-z]*([^"]*"\([^"]*\)".*) = [0-9][0-9]*$/\1/p' strace.log |
      while read -r path; do
        case $path in /*) ;; *) path=$work/$path ;; esac
        [ -f "$path" ] || continue
        case $path in "$work"/*) echo "$path"; continue ;; esac
        for d in "${perl_dirs[@]}"; do case $path in "$d"/*) echo "$path"; break ;; esac; done
      done
  } | sort -u > "$list"
}

printf '%-9s %-22s %-22s %8s %8s %8s %8s %9s %9s\n' program "cpu ratio [p10-p90]" \
  "wall ratio [p10-p90]" "perl cpu" "pkg cpu" "perl ms" "pkg ms" "perl KiB" "pkg KiB" > header.txt
# measure MODE PAIRS NAME BINARY PERL_ARGUMENTS... -- ARGUMENTS...: perl with
# the first arguments against BINARY (a packaged program, the runtime, or
# perl's control copy) with the others, each from its copies; cold: each run
# drops the files it reads first.
measure() {
  local mode=$1 count=$2 name=$3 binary=$4 perl_args=() args=() sets=() k a_list b_list
  shift 4
  while [ "$1" != -- ]; do perl_args+=("$1"); shift; done
  shift
  args=("$@")
  for k in $(seq 1 "$copies"); do
    [ "$k" = 1 ] || sets+=(---)
    if [ "$mode" = cold ]; then
      a_list=evict-perl-$name-$k.txt
      b_list=evict-$name-$k.txt
      [ -e "$a_list" ] || files_read "$a_list" "./perl-$k" "./perl-$k" "${perl_args[@]}"
      [ -e "$b_list" ] || files_read "$b_list" "./$binary-$k" "./$binary-$k" "${args[@]}"
      sets+=("@evict=$a_list" "./perl-$k" "${perl_args[@]}" -- "@evict=$b_list" "./$binary-$k" "${args[@]}")
    else
      sets+=("./perl-$k" "${perl_args[@]}" -- "./$binary-$k" "${args[@]}")
    fi
  done
  read -r c c10 c90 w w10 w90 ac bc aw bw ar br < <("$pairs_tool" "$count" "$warmup" "${sets[@]}")
  printf '%-9s %5s [%5s-%5s]    %5s [%5s-%5s]    %8s %8s %8s %8s %9s %9s\n' "$name" "$c" "$c10" "$c90" \
    "$w" "$w10" "$w90" "$ac" "$bc" "$aw" "$bw" "$ar" "$br"
}

for mode in $modes; do
  if [ "$mode" = cold ]; then many=$cold_pairs; few=$cold_pairs; else many=$small_pairs; few=$pairs; fi
  echo
  echo "$mode starts:"
  cat header.txt
  measure "$mode" "$many" control control hello.pl -- hello.pl
  measure "$mode" "$many" empty tarvonix-run empty.pl -- empty.pl
  measure "$mode" "$many" hello hello.exe hello.pl --
  measure "$mode" "$many" hello41 hello41.exe hello41.pl --
  measure "$mode" "$few" mid mid.exe mid.pl --
  measure "$mode" "$few" moose moose.exe moose.pl --
  measure "$mode" "$few" ack ack.exe ack --noenv needle tree -- --noenv needle tree
  measure "$mode" "$few" perltidy perltidy.exe perltidy -st small.pl -- -st small.pl
  measure "$mode" "$few" xs40 xs40.exe xs40.pl --
  measure "$mode" "$few" tiny100 tiny100.exe -Ilib tiny100.pl --
  measure "$mode" "$few" tiny1000 tiny1000.exe -Ilib tiny1000.pl --
done
if [ -n "$(ls -A readonly)" ]; then echo "written to the temporary directory: $(ls -A readonly)"; fi

if [ "${CALLGRIND:-1}" != 0 ] && command -v valgrind >/dev/null; then
  instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      sed -n 's/.*Collected : *//p'
  }
  echo
  echo "callgrind instructions (perl, packaged, ratio):"
  for p in hello mid moose tiny1000; do
    a=$(instructions ./perl -Ilib "$p.pl"); b=$(instructions "./$p.exe")
    printf '%-9s %12s %12s %6.3f\n' "$p" "$a" "$b" "$(echo "$b / $a" | bc -l)"
  done
fi
echo
echo "load after: $(uptime)"
