#!/bin/bash
# Builds a perl from its source tarball with a static libperl.a, the way a
# user who builds her own perl (perlbrew, plenv, a source build) has one, and
# installs it into a tree kept outside the checkout:
#
#   /var/cache/tarvonix/perl-<version>-<threads|nothreads>/
#       bin/perl, lib/<version>/..., lib/<version>/<archname>/CORE/libperl.a
#
# A tree made earlier by the same recipe from the same tarball (its SHA-256
# and this script's are recorded in the tree) is reused; any other is built
# again. Runs unattended; installs the build's packages with apt-get when
# they are missing.
#
# Usage: scripts/perl/build-perl.sh [--threads] [--rebuild] [--jobs N] [TARBALL]
#   TARBALL    perl-<version>.tar.xz or .tar.gz (default: the perl source
#              shared beside the checkout, ../shared/perl/perl-5.40.0.tar.xz)
#   --threads  build with -Dusethreads (default: without, as perl's own
#              Configure does)
#   --rebuild  ignore a cached tree
#   --jobs N   parallel make jobs (default: the number of processors)
# Environment: TVX_CACHE_ROOT (default /var/cache/tarvonix).
# Prints the installed perl's path as its last line.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE_ROOT=${TVX_CACHE_ROOT:-/var/cache/tarvonix}
TARBALL=$HERE/../../../shared/perl/perl-5.40.0.tar.xz
THREADS=0
REBUILD=0
JOBS=$(nproc 2>/dev/null || echo 2)
PACKAGES=(build-essential xz-utils)

say() { printf 'build-perl: %s\n' "$*" >&2; }
die() { printf 'build-perl: error: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
    case $1 in
        --threads) THREADS=1 ;;
        --rebuild) REBUILD=1 ;;
        --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; JOBS=$2; shift ;;
        --jobs=*) JOBS=${1#--jobs=} ;;
        -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        -*) die "unknown option: $1 (see --help)" ;;
        *) TARBALL=$1 ;;
    esac
    shift
done
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || die "--jobs needs a positive number, not '$JOBS'"
[ -f "$TARBALL" ] || die "no perl source at $TARBALL"
TARBALL=$(cd "$(dirname "$TARBALL")" && pwd)/$(basename "$TARBALL")

base=$(basename "$TARBALL")
version=${base#perl-}
version=${version%.tar.*}
[[ $version =~ ^5\.[0-9]+\.[0-9]+$ ]] || die "cannot tell the perl version from the name $base"
if [ "$THREADS" = 1 ]; then config=threads; else config=nothreads; fi
PREFIX=$CACHE_ROOT/perl-$version-$config
# What the tree was made from: the source and this recipe.
KEY="source $(sha256sum "$TARBALL" | cut -d' ' -f1) recipe $(sha256sum "$0" | cut -d' ' -f1)"
STAMP=$PREFIX/.tarvonix-build

mkdir -p "$CACHE_ROOT" || die "cannot create $CACHE_ROOT"
# Two builds at once (CI legs, a developer's shell) wait for each other.
exec 9>"$CACHE_ROOT/.perl-$version-$config.lock"
flock 9

if [ "$REBUILD" = 0 ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$KEY" ] && [ -x "$PREFIX/bin/perl" ]; then
    say "reusing $PREFIX"
    echo "$PREFIX/bin/perl"
    exit 0
fi

missing=()
for p in "${PACKAGES[@]}"; do
    [ "$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO=sudo
    say "packages: installing ${missing[*]}"
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=1200 update >/dev/null
    $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=1200 install -y \
        --no-install-recommends "${missing[@]}" >/dev/null || die "apt-get install ${missing[*]} failed"
fi

START=$(date +%s)
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvonix-perl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
say "building perl $version ($config) into $PREFIX, log in $work/build.log"
tar -xf "$TARBALL" -C "$work"
src=$work/perl-$version
[ -d "$src" ] || die "$base does not unpack to perl-$version/"

# The tree is installed at its final place (perl records its prefix), so a
# half-made one is removed first and marked as made only at the end.
rm -rf "$PREFIX"
configure=(-des "-Dprefix=$PREFIX" -Dman1dir=none -Dman3dir=none -Uinstallusrbinperl
           -Doptimize=-O2)
[ "$THREADS" = 1 ] && configure+=(-Dusethreads)
log=$work/build.log
(
    cd "$src"
    ./Configure "${configure[@]}"
    make -j"$JOBS"
    make install
) >"$log" 2>&1 || { tail -n 30 "$log" >&2; die "the build failed (last lines above)"; }

libperl=$("$PREFIX/bin/perl" -MConfig -e 'print "$Config{archlibexp}/CORE/libperl.a"')
[ -f "$libperl" ] || die "the build made no static libperl.a ($libperl)"
echo "$KEY" >"$STAMP"
say "built in $(($(date +%s) - START)) s"
echo "$PREFIX/bin/perl"
