#!/bin/bash
# Builds the Windows (x86-64) perl from Debian's perl source on this Debian
# machine: the mingw-w64 cross compiler does the compiling, perl's own
# win32/GNUmakefile drives the build under wine, and the result is
# installed ("installbare") into a tree kept outside the checkout:
#
#   /var/cache/tarvonix/windows-perl-<debian source version>/
#       bin/perl.exe, bin/perl536.dll, lib/..., lib/CORE/libperl536.a
#
# A tree made earlier on this machine from the same source version by the
# same recipe is reused. Runs unattended as root; installs what it needs
# with apt-get.
#
# Usage: scripts/windows/build-perl.sh [--check] [--rebuild] [--jobs N]
#   --check    also cross-link a small embedding host against the tree's
#              libperl536.a and run a script with it under wine
#   --rebuild  ignore a cached tree
#   --jobs N   parallel make jobs (default 2)
# Environment: TVX_CACHE_ROOT (default /var/cache/tarvonix),
#              TVX_PERL_SOURCE_VERSION (default 5.36.0-7+deb12u3; if the
#              archive no longer serves it, the newest 5.36.0 one is used).
# Prints the tree's path as its last line.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
CACHE_ROOT=${TVX_CACHE_ROOT:-/var/cache/tarvonix}
WANTED_VERSION=${TVX_PERL_SOURCE_VERSION:-5.36.0-7+deb12u3}
CROSS=x86_64-w64-mingw32-
JOBS=2
CHECK=0
REBUILD=0
PACKAGES=(g++-mingw-w64-x86-64 wine wine64 dpkg-dev xz-utils perl)

say() { printf 'build-perl: %s\n' "$*" >&2; }
die() { printf 'build-perl: error: %s\n' "$*" >&2; exit 1; }

while [ $# -gt 0 ]; do
    case $1 in
        --check) CHECK=1 ;;
        --rebuild) REBUILD=1 ;;
        --jobs) [ $# -ge 2 ] || die "--jobs needs a number"; JOBS=$2; shift ;;
        --jobs=*) JOBS=${1#--jobs=} ;;
        -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) die "unknown option: $1 (see --help)" ;;
    esac
    shift
done
[[ $JOBS =~ ^[1-9][0-9]*$ ]] || die "--jobs needs a positive number, not '$JOBS'"
[ "$(id -u)" = 0 ] || die "must run as root (installs packages, writes $CACHE_ROOT)"

# shellcheck source=perl-recipe.sh
. "$HERE/perl-recipe.sh"

START=$(date +%s)
elapsed() { echo "$(($(date +%s) - $1)) s"; }

apt_get() {
    # Another apt run on the machine holds the lock for a while: wait for it.
    DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=1200 "$@"
}

ensure_packages() {
    local missing=() p
    for p in "${PACKAGES[@]}"; do
        [ "$(dpkg-query -W -f '${Status}' "$p" 2>/dev/null)" = 'install ok installed' ] || missing+=("$p")
    done
    if [ ${#missing[@]} -eq 0 ]; then
        say "packages: all present (${PACKAGES[*]})"
        return
    fi
    say "packages: installing ${missing[*]}"
    apt_get update >/dev/null || die "apt-get update failed"
    apt_get install -y --no-install-recommends "${missing[@]}" >/dev/null ||
        die "apt-get install ${missing[*]} failed"
}

# apt-get source needs deb-src entries. If none serve perl, add them for the
# Debian archive entries already configured (same mirrors, suites and keys),
# in a file of their own so no other apt configuration changes.
DEB_SRC_FILE=/etc/apt/sources.list.d/tarvonix-deb-src.sources
perl_source_known() {
    # (grep reads all input: with pipefail an early exit would fail apt-cache)
    apt-cache showsrc perl 2>/dev/null | grep '^Package: perl$' >/dev/null
}
ensure_deb_src() {
    if perl_source_known; then
        return
    fi
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || die "cannot tell the Debian release from /etc/os-release"
    if [ ! -f "$DEB_SRC_FILE" ]; then
        perl - "$codename" /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
            /etc/apt/sources.list.d/*.sources >"$DEB_SRC_FILE.tmp" <<'EOF' || die "writing $DEB_SRC_FILE failed"
use strict;
use warnings;
my ($codename, @files) = @ARGV;
my $ours = qr/^\Q$codename\E(?:-[a-z]+)?$/;
my %seen;
print "# Source entries for the Debian archive, added by tarvonix's scripts/windows/build-perl.sh\n";
for my $file (grep { -f } @files) {
    open my $fh, '<', $file or next;
    local $/;
    my $text = <$fh>;
    if ($file =~ /\.sources$/) {
        for my $stanza (split /\n\s*\n/, $text) {
            my %f;
            my $key;
            for (split /\n/, $stanza) {
                next if /^#/;
                if (/^(\S+):\s*(.*)$/) { $key = lc $1; $f{$key} = $2 }
                elsif (/^\s+(.*)$/ && defined $key) { $f{$key} .= "\n $1" }
            }
            next unless ($f{types} // '') =~ /(?:^|\s)deb(?:\s|$)/;
            next if ($f{enabled} // 'yes') =~ /^no$/i;
            my @suites = grep { /$ours/ } split ' ', $f{suites} // '';
            next unless @suites && $f{uris};
            my $entry = "Types: deb-src\nURIs: $f{uris}\nSuites: @suites\n"
                . "Components: " . ($f{components} // 'main') . "\n";
            $entry .= "Signed-By: $f{'signed-by'}\n" if defined $f{'signed-by'};
            print "\n$entry" unless $seen{$entry}++;
        }
    } else {
        # one-line entries, written out in the file's deb822 form
        for (split /\n/, $text) {
            next unless /^\s*deb\s+(?:\[([^\]]*)\]\s+)?(\S+)\s+(\S+)\s+(.+?)\s*$/;
            my ($opts, $uri, $suite, $comps) = ($1 // '', $2, $3, $4);
            next unless $suite =~ $ours;
            my %name = ('signed-by' => 'Signed-By', arch => 'Architectures', lang => 'Languages',
                        target => 'Targets', trusted => 'Trusted');
            my $entry = "Types: deb-src\nURIs: $uri\nSuites: $suite\nComponents: $comps\n";
            for (split ' ', $opts) {
                my ($k, $v) = split /=/, $_, 2;
                next unless defined $v && $name{lc $k};
                $entry .= "$name{lc $k}: " . join(' ', split /,/, $v) . "\n";
            }
            print "\n$entry" unless $seen{$entry}++;
        }
    }
}
EOF
        if ! grep -q '^Types: deb-src\|^deb-src' "$DEB_SRC_FILE.tmp"; then
            rm -f "$DEB_SRC_FILE.tmp"
            die "found no Debian archive entry for $codename to derive a deb-src entry from"
        fi
        mv "$DEB_SRC_FILE.tmp" "$DEB_SRC_FILE"
        say "apt: added deb-src entries in $DEB_SRC_FILE"
    fi
    apt_get update >/dev/null || die "apt-get update failed"
    perl_source_known ||
        die "apt still finds no source package for perl after adding $DEB_SRC_FILE"
}

recipe_hash() {
    cat "$HERE/perl-recipe.sh" "$HERE/forward-stub.c" "$HERE/forward-runner.pl" | sha256sum | cut -c1-16
}

# A cached tree counts only with its stamp, written last.
cache_dir_for() { echo "$CACHE_ROOT/windows-perl-$1"; }
cache_valid() {
    local stamp
    stamp="$(cache_dir_for "$1")/.tarvonix-build"
    [ -f "$stamp" ] && grep -qx "recipe=$(recipe_hash)" "$stamp"
}

# Picks the perl source version: the wanted one if apt can fetch it, else
# the newest 5.36.0 revision the archive serves.
choose_source_version() {
    local available
    available=$(apt-cache showsrc perl | sed -n 's/^Version: //p' | sort -V -r | uniq)
    if grep -qxF "$WANTED_VERSION" <<<"$available"; then
        echo "$WANTED_VERSION"
        return
    fi
    local newest
    newest=$(grep '^5\.36\.0-' <<<"$available" | head -1)
    [ -n "$newest" ] || die "apt serves no perl 5.36.0 source (has: $(echo $available))"
    say "perl source $WANTED_VERSION is not served; using $newest"
    echo "$newest"
}

build_tree() {
    local version=$1
    STAGE=$(cache_dir_for "$version")
    WORK=$CACHE_ROOT/work-windows-perl-$version
    rm -rf "$STAGE" "$WORK"
    mkdir -p "$WORK/src"
    local t
    t=$(date +%s)
    say "sources: apt-get source perl=$version make-dfsg (into $WORK/src)"
    (cd "$WORK/src" && apt_get source --download-only "perl=$version" make-dfsg >"$WORK/apt-source.log" 2>&1) || {
        # A version listed in the index may still be gone from the mirror.
        if [ "$version" = "$WANTED_VERSION" ]; then
            tail -3 "$WORK/apt-source.log" >&2
        fi
        die "apt-get source perl=$version failed (see $WORK/apt-source.log)"
    }
    local orig make_dsc make_version
    orig=$(ls "$WORK"/src/perl_*.orig.tar.* | grep -v regen | head -1)
    make_dsc=$(ls "$WORK"/src/make-dfsg_*.dsc | head -1)
    make_version=$(sed -n 's/^Version: //p' "$make_dsc")
    # Upstream perl as released: Debian's patches are for its Linux build.
    tar -C "$WORK/src" -xf "$orig" || die "unpacking $orig failed"
    local perl_src
    perl_src=$(find "$WORK/src" -maxdepth 1 -type d -name 'perl-5*' | head -1)
    (cd "$WORK/src" && dpkg-source --no-check -x "$make_dsc" make-src >/dev/null) ||
        die "unpacking $make_dsc failed"
    say "sources: done in $(elapsed "$t") (perl upstream from $(basename "$orig"), make-dfsg $make_version)"

    t=$(date +%s)
    recipe_build_make "$WORK/src/make-src"
    recipe_build_stubs
    recipe_make_include_variants "$perl_src" "$WORK/include-variants"
    say "tools: Windows GNU make, forwarding stubs and include spellings ready in $(elapsed "$t")"

    export WINEPREFIX=$WORK/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    local runtime_dir
    runtime_dir=$(dirname "$("${CROSS}g++" -print-file-name=libstdc++-6.dll)")
    # The stubs first; the mingw runtime DLLs for programs run during the build.
    export WINEPATH="$(winpath "$WORK/tools/bin");$(winpath "$runtime_dir")"
    start_forwarder
    t=$(date +%s)
    say "perl: building with win32/GNUmakefile under wine (make -j$JOBS; 10-30 minutes, log: $WORK/perl-build.log)"
    if ! (recipe_build_perl "$perl_src") >"$WORK/perl-build.log" 2>&1; then
        die "perl build failed; last lines of $WORK/perl-build.log (compiler calls: $WORK/forward.log):
$(tail -25 "$WORK/perl-build.log")"
    fi
    say "perl: built in $(elapsed "$t")"
    t=$(date +%s)
    if ! (recipe_install_perl "$perl_src") >"$WORK/perl-install.log" 2>&1; then
        die "perl install failed; last lines of $WORK/perl-install.log:
$(tail -25 "$WORK/perl-install.log")"
    fi
    grep '^  runtime DLL' "$WORK/perl-install.log" | sed 's/^ */build-perl: install: /' >&2 || true
    stop_forwarder
    say "perl: installed (installbare) into $STAGE in $(elapsed "$t")"

    {
        echo "perl-source=$version"
        echo "make-dfsg=$make_version"
        echo "cross-gcc=$("${CROSS}gcc" -dumpversion)"
        echo "built=$(date -u +%Y-%m-%dT%H:%M:%SZ)"
        echo "recipe=$(recipe_hash)"
    } >"$STAGE/.tarvonix-build"
    wineserver -w || true    # let the build prefix's wineserver end before removing it
    rm -rf "$WORK"
}

# The loopback runner the stubs talk to: once per run, checked before use,
# stopped on exit.
FORWARDER_PID=
start_forwarder() {
    TVX_FORWARD_TOKEN=$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')
    export TVX_FORWARD_TOKEN
    local port_file=$WORK/forward.port
    rm -f "$port_file"
    perl "$HERE/forward-runner.pl" --wineprefix "$WINEPREFIX" --port-file "$port_file" \
        --log "$WORK/forward.log" --idirafter "$WORK/include-variants" --cross "$CROSS" &
    FORWARDER_PID=$!
    local i
    for i in $(seq 100); do
        [ -s "$port_file" ] && break
        kill -0 "$FORWARDER_PID" 2>/dev/null || die "the forwarding runner exited at start"
        sleep 0.1
    done
    [ -s "$port_file" ] || die "the forwarding runner did not start listening"
    TVX_FORWARD_PORT=$(cat "$port_file")
    export TVX_FORWARD_PORT
    # End to end: wine (creating its prefix on first use), the stub, the
    # runner and the cross compiler.
    local machine
    machine=$(cd "$WORK" && wine "$WORK/tools/bin/gcc.exe" -dumpmachine 2>"$WORK/forward-check.err" | tr -d '\r') || true
    [ "$machine" = "${CROSS%-}" ] ||
        die "forwarding check failed: 'gcc -dumpmachine' under wine gave '$machine': $(cat "$WORK/forward-check.err")"
    say "forwarder: up on 127.0.0.1:$TVX_FORWARD_PORT (pid $FORWARDER_PID), gcc.exe under wine answers $machine"
}
stop_forwarder() {
    if [ -n "$FORWARDER_PID" ]; then
        kill "$FORWARDER_PID" 2>/dev/null || true
        wait "$FORWARDER_PID" 2>/dev/null || true
        say "forwarder: stopped (pid $FORWARDER_PID)"
        FORWARDER_PID=
    fi
}
trap stop_forwarder EXIT

# --check: a tiny embedding host, cross-linked against libperl536.a, runs a
# script with strict, warnings and List::Util under wine; its exit status
# must come back; then once more with its own table of file functions.
# A second build of it, linked through a delay-load import library, loads
# the DLL itself from a directory off the search path, the way a one-file
# executable will.
CHECK_EXPECTED='sum=55 max=41 first-even=2 args=a,b'
check_run() {
    # check_run LABEL EXE: runs EXE check.pl a b in $dir, expects status 42.
    local label=$1 exe=$2 out status=0
    out=$(cd "$dir" && wine "$exe" check.pl a b 2>&1 | tr -d '\r') || status=$?
    say "check: $label -> exit $status, output: $out"
    [ "$status" = 42 ] && [ "$out" = "$CHECK_EXPECTED" ] ||
        die "check failed ($label): expected exit 42 and '$CHECK_EXPECTED'"
}
mean_ms() {
    # mean_ms N COMMAND...: mean wall time of N runs in milliseconds
    local n=$1 i t0 t1
    shift
    t0=$(date +%s%N)
    for i in $(seq "$n"); do "$@" >/dev/null 2>&1; done
    t1=$(date +%s%N)
    echo $(((t1 - t0) / n / 1000000))
}
run_check() {
    local tree=$1 dir ccflags dll
    dir=$(mktemp -d /tmp/tvx-windows-check.XXXXXX)
    # (the tree's text files have Windows line ends)
    ccflags=$(tr -d '\r' <"$tree/lib/Config_heavy.pl" | sed -n "s/^ccflags='\(.*\)'$/\1/p" | head -1)
    [ -n "$ccflags" ] || die "check: no ccflags in $tree/lib/Config_heavy.pl"
    dll=$(cd "$tree/bin" && ls perl5*.dll | head -1)
    [ -n "$dll" ] || die "check: no perl DLL in $tree/bin"
    local compile=("${CROSS}gcc" -O2 $ccflags -I"$tree/lib/CORE" "$HERE/embed-check.c")
    "${compile[@]}" -o "$dir/embed-check.exe" -L"$tree/lib/CORE" -l"${dll%.dll}" ||
        die "check: cross-linking the embedding host against lib${dll%.dll}.a failed"
    "${CROSS}dlltool" --input-def "$tree/lib/CORE/${dll%.dll}.def" --dllname "$dll" \
        --output-delaylib "$dir/lib${dll%.dll}.delay.a" ||
        die "check: making the delay-load import library failed"
    "${compile[@]}" -o "$dir/embed-check-delay.exe" "$dir/lib${dll%.dll}.delay.a" ||
        die "check: cross-linking the delay-load embedding host failed"
    cat >"$dir/check.pl" <<'EOF2'
use strict;
use warnings;
use List::Util qw(sum max first);
my @n = (3, 9, 2, 41);
my $sum = sum(@n);
printf "sum=%d max=%d first-even=%d args=%s\n", $sum, max(@n), (first { $_ % 2 == 0 } @n), join(',', @ARGV);
exit($sum == 55 ? 42 : 1);
EOF2
    printf 'print "hello\\n";\n' >"$dir/hello.pl"
    export WINEPREFIX=$CACHE_ROOT/wine-prefix-check WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml='
    export WINEPATH
    WINEPATH=$(winpath "$tree/bin")
    wine "$tree/bin/perl.exe" -e 1 >/dev/null 2>&1 || true    # makes the prefix on first use
    check_run "embed-check.exe (import library, DLL on the wine PATH) check.pl a b" "$dir/embed-check.exe"

    # Perl's file functions replaced through the host's table: the opens
    # of check.pl's modules must pass through it.
    local out status=0 opens
    out=$(cd "$dir" && TVX_CHECK_HOST_OPENS=1 wine "$dir/embed-check.exe" check.pl a b 2>&1 | tr -d '\r') || status=$?
    opens=$(grep -c '^host-open: ' <<<"$out" || true)
    [ "$status" = 42 ] && [ "$(tail -1 <<<"$out")" = "$CHECK_EXPECTED" ] &&
        grep -q '^host-open: .*List[/\\]Util\.pm$' <<<"$out" ||
        die "check failed (host file table): exit $status, output: $out"
    say "check: embed-check.exe with its own file table (perl_alloc_override) -> exit $status, $opens opens passed through it, List/Util.pm among them"

    # The DLL and the runtime DLLs it imports in a private directory; the
    # modules stay in the tree (PERL5LIB), as packaged XS modules live
    # elsewhere than the DLL.
    mkdir "$dir/private"
    cp "$tree/bin/$dll" "$dir/private/"
    local dep
    for dep in $("${CROSS}objdump" -p "$tree/bin/$dll" | sed -n 's/^\s*DLL Name: //p'); do
        [ -f "$tree/bin/$dep" ] && cp "$tree/bin/$dep" "$dir/private/"
    done
    WINEPATH=
    export PERL5LIB
    PERL5LIB=$(winpath "$tree/lib")
    status=0
    (cd "$dir" && wine "$dir/embed-check-delay.exe" check.pl a b >/dev/null 2>&1) || status=$?
    [ "$status" != 42 ] ||
        die "check: the delay-load host ran without loading the DLL itself; the DLL is on the search path after all"
    TVX_CHECK_PERL_DLL=$(winpath "$dir/private/$dll") \
        check_run "embed-check-delay.exe (delay-load, LoadLibraryEx of private\\$dll, PERL5LIB) check.pl a b" \
        "$dir/embed-check-delay.exe"
    unset PERL5LIB

    # Start-up cost, warm prefix: the host vs the tree's perl.exe on a hello.
    WINEPATH=$(winpath "$tree/bin")
    local host_ms perl_ms
    host_ms=$(cd "$dir" && mean_ms 5 wine "$dir/embed-check.exe" hello.pl)
    perl_ms=$(cd "$dir" && mean_ms 5 wine "$tree/bin/perl.exe" hello.pl)
    say "check: passed; hello under wine (mean of 5, warm): embedding host ${host_ms} ms, perl.exe ${perl_ms} ms"
    rm -rf "$dir"
}

ensure_packages
mkdir -p "$CACHE_ROOT"
exec 9>"$CACHE_ROOT/.windows-perl.lock"
flock 9 || die "cannot lock $CACHE_ROOT/.windows-perl.lock"

VERSION=
if [ "$REBUILD" = 0 ] && cache_valid "$WANTED_VERSION"; then
    VERSION=$WANTED_VERSION
else
    ensure_deb_src
    VERSION=$(choose_source_version)
fi
TREE=$(cache_dir_for "$VERSION")
if [ "$REBUILD" = 0 ] && cache_valid "$VERSION"; then
    say "reused: $TREE (built $(sed -n 's/^built=//p' "$TREE/.tarvonix-build") from perl source $VERSION; same recipe)"
else
    if [ -d "$TREE" ]; then
        say "rebuilding: $TREE is incomplete, made by another recipe, or --rebuild was given"
    fi
    build_tree "$VERSION"
    say "built: $TREE from perl source $VERSION in $(elapsed "$START")"
fi
# The mingw runtime DLLs come from Debian's compiler package with their debug
# information (libstdc++-6.dll: 24 MB of it), and every packaged Windows
# program carries them: the tree keeps them stripped. Done on every run (it
# changes nothing the second time), so also on a tree built before this step.
for dll in "$TREE"/bin/lib*.dll; do
    [ -f "$dll" ] || continue
    if "${CROSS}objdump" -h "$dll" | grep -q ' \.debug_'; then
        "${CROSS}strip" --strip-debug "$dll"
        say "stripped debug information from $(basename "$dll") ($(du -k "$dll" | cut -f1) KiB now)"
    fi
done
if [ "$CHECK" = 1 ]; then
    run_check "$TREE"
fi
say "done in $(elapsed "$START")"
echo "$TREE"
