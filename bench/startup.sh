#!/usr/bin/env bash
# Start-up of packaged programs against plain perl, both measured in the same
# run on the same machine. Prints one line per program with the ratio
# packaged / perl of the mean wall-clock time (hyperfine, no shell).
#
#   bench/startup.sh            # after a build in build/
#   BUILD=out RUNS=200 bench/startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build}
runs=${RUNS:-100}
command -v hyperfine >/dev/null || apt-get install -y -qq hyperfine >/dev/null
[ -x "$build/tarvonix" ] || { echo "build first: $build/tarvonix is missing" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat > "$work/hello.pl" <<'PERL'
print "hello\n";
PERL
cat > "$work/core40.pl" <<'PERL'
use strict; use warnings; use Carp; use Exporter; use File::Spec; use File::Basename;
use File::Path; use File::Temp; use File::Find; use File::Copy; use Cwd; use Getopt::Long;
use Data::Dumper; use Scalar::Util; use List::Util; use POSIX (); use Fcntl; use IO::File;
use IO::Handle; use Text::Wrap; use Text::ParseWords; use Time::Local; use Time::HiRes;
use Storable; use Encode; use Digest::MD5; use Digest::SHA; use MIME::Base64; use Term::ANSIColor;
use Pod::Usage; use JSON::PP; use Math::BigInt; use Tie::Hash; use constant X => 1;
use overload; use Socket; use IO::Socket; use Sys::Hostname; use Benchmark; use Text::Abbrev;
use Hash::Util; use Symbol; use SelectSaver;
print "loaded\n";
PERL
cat > "$work/xs.pl" <<'PERL'
use POSIX qw(floor); use List::Util qw(sum); use Data::Dumper; use Storable qw(dclone);
use Encode qw(encode); use Digest::SHA qw(sha1_hex); use Time::HiRes qw(time);
print floor(sum(1, 2, 3.5)), ' ', sha1_hex(encode('UTF-8', "x")), "\n";
PERL
mkdir -p "$work/tree"
for i in $(seq 1 20); do printf 'line %s needle\nother\n' "$i" > "$work/tree/f$i.txt"; done
cp "$(command -v ack)" "$work/ack"

(cd "$work" && for p in hello core40 xs; do "$OLDPWD/$build/tarvonix" pack -o "$p.exe" "$p.pl" >/dev/null; done
 "$OLDPWD/$build/tarvonix" pack -o ack.exe ack >/dev/null)

measure() {  # name, perl command..., -- packaged command...
  local name=$1; shift
  local perl_cmd=() packed_cmd=()
  while [ "$1" != "--" ]; do perl_cmd+=("$1"); shift; done; shift
  packed_cmd=("$@")
  hyperfine -N -w 5 -r "$runs" --export-json "$work/$name.json" \
    "${perl_cmd[*]}" "${packed_cmd[*]}" >/dev/null
  perl -MJSON::PP -e '
    my $r = decode_json(do { local $/; open my $f, "<", $ARGV[0] or die; <$f> })->{results};
    printf "%-8s perl %7.2f ms   packaged %7.2f ms   ratio %.3f\n", $ARGV[1],
      $r->[0]{mean} * 1000, $r->[1]{mean} * 1000, $r->[1]{mean} / $r->[0]{mean};
  ' "$work/$name.json" "$name"
}

cd "$work"
: > empty.pl
measure empty perl empty.pl -- "$OLDPWD/$build/tarvonix-run" empty.pl
measure hello perl hello.pl -- ./hello.exe
measure core40 perl core40.pl -- ./core40.exe
measure xs perl xs.pl -- ./xs.exe
measure ack perl ack --noenv needle tree -- ./ack.exe --noenv needle tree
