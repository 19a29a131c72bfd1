# How the Windows perl tree is made. Sourced by build-perl.sh; everything
# that decides the tree's contents lives here (and in forward-stub.c and
# forward-runner.pl), so a cached tree is reused only when these three files
# are unchanged.
#
# Expects: WORK (empty scratch directory), STAGE (final install directory,
# absent), JOBS, HERE (this directory), CROSS (tool prefix), WINEPREFIX.

# Windows spelling of a Linux path (wine maps Z: to /).
winpath() {
    printf 'Z:%s' "$1" | tr / '\\'
}

# GNU make for Windows from Debian's make-dfsg source, compiled on the Linux
# side with the cross compiler, following the gcc branch of its
# build_w32.bat (the file list is read from that script).
recipe_build_make() {
    local src=$1 out=$WORK/tools/make-build
    mkdir -p "$out/src" "$out/lib" "$WORK/tools/bin"
    if [ -f "$src/src/config.h.W32.template" ]; then
        local ver
        ver=$(sed -n 's/^AC_INIT(\[GNU make\],\[\([^]]*\)\].*/\1/p' "$src/configure.ac")
        sed -e "s,%VERSION%,$ver,g" -e 's,%PACKAGE%,make,g' \
            "$src/src/config.h.W32.template" >"$out/src/config.h"
    else
        cp "$src/src/config.h.W32" "$out/src/config.h"
    fi
    cp "$src/lib/glob.in.h" "$out/lib/glob.h"
    cp "$src/lib/fnmatch.in.h" "$out/lib/fnmatch.h"

    local units
    units=$(tr -d '\r' <"$src/build_w32.bat" | sed -n 's,^call :Compile \([^ ]*\).*,\1,p' | tr '\\' /)
    [ -n "$units" ] || die "no source list found in $src/build_w32.bat"
    local objs=() unit
    for unit in $units; do
        mkdir -p "$out/$(dirname "$unit")"
        (cd "$src" && "${CROSS}gcc" -mthreads -std=gnu99 -O2 -w \
            -I"$out/src" -I./src -I"$out/lib" -I./lib -I./src/w32/include \
            -DWINDOWS32 -DHAVE_CONFIG_H -o "$out/$unit.o" -c "$unit.c") ||
            die "compiling GNU make's $unit.c failed"
        objs+=("$out/$unit.o")
    done
    "${CROSS}gcc" -mthreads -static -O2 -o "$WORK/tools/bin/gmake.exe" "${objs[@]}" \
        -lkernel32 -luser32 -lgdi32 -lwinspool -lcomdlg32 -ladvapi32 -lshell32 \
        -lole32 -loleaut32 -luuid -lodbc32 -lodbccp32 ||
        die "linking GNU make for Windows failed"
}

# The forwarding stub, installed under every tool name perl's build calls.
recipe_build_stubs() {
    local bin=$WORK/tools/bin tool
    "${CROSS}gcc" -O2 -s -static -Wall -o "$bin/forward-stub.exe" "$HERE/forward-stub.c" \
        -lws2_32 -lshell32 || die "building the forwarding stub failed"
    for tool in gcc g++ c++ cpp ar ranlib dlltool windres strip nm objdump ld as tvxcopy; do
        cp "$bin/forward-stub.exe" "$bin/$tool.exe"
    done
}

# Sources include a few headers under a spelling that only a case-blind,
# backslash-accepting file system finds ("Win32iop.h" for win32iop.h,
# "..\mg_raw.h"). A directory searched last (-idirafter) holds links under
# those spellings, found by scanning the sources' #include lines.
recipe_make_include_variants() {
    local src=$1 dir=$2
    mkdir -p "$dir"
    perl - "$src" "$dir" <<'EOF' || die "making the include spelling directory failed"
use strict;
use warnings;
use File::Find;
my ($src, $dir) = @ARGV;
my (%by_lc_name, %exact, @includes);
find({ no_chdir => 1, wanted => sub {
    return unless -f $_;
    my $rel = substr($File::Find::name, length($src) + 1);
    my $base = (split m{/}, $rel)[-1];
    push @{ $by_lc_name{lc $base} }, $rel;
    $exact{$base} = 1;
    return unless /\.(?:c|h|xs|inc)$/i;
    open my $fh, '<', $_ or return;
    while (<$fh>) {
        push @includes, [$rel, $1] if /^\s*#\s*include\s*"([^"]+)"/;
    }
}}, $src);
my $made = 0;
for (@includes) {
    my ($from, $name) = @$_;
    my $norm = $name =~ tr{\\}{/}r;
    my $base = (split m{/}, $norm)[-1];
    next if $name !~ /\\/ && $exact{$base};       # found as written
    my $target;
    if ($name =~ /\\/) {
        # relative to the including file's directory, as Windows resolves it
        (my $fdir = $from) =~ s{/?[^/]*$}{};
        my @parts = grep { length } split m{/}, $fdir;
        for (split m{/}, $norm) {
            if ($_ eq '..') { pop @parts } elsif ($_ ne '.') { push @parts, $_ }
        }
        my $rel = join '/', @parts;
        $target = $rel if -f "$src/$rel";
    }
    if (!defined $target) {
        # the one file of that name, or the one beside the including file
        (my $fdir = $from) =~ s{/?[^/]*$}{};
        my @cands = @{ $by_lc_name{lc $base} || [] };
        my @near = grep { my $d = $_; $d =~ s{/?[^/]*$}{}; $d eq $fdir } @cands;
        $target = @cands == 1 ? $cands[0] : @near == 1 ? $near[0] : undef;
    }
    next unless defined $target;
    next if -l "$dir/$name";
    symlink "$src/$target", "$dir/$name" or die "symlink $dir/$name: $!\n";
    print STDERR "  include spelling: \"$name\" -> $target\n";
    $made++;
}
EOF
}

# Copies the mingw runtime DLLs that the tree's programs and modules import
# (libgcc_s_seh-1.dll, libstdc++-6.dll, ...) next to perl.exe.
recipe_copy_runtime_dlls() {
    local bin=$STAGE/bin dll path found=0
    local runtime_dir
    runtime_dir=$(dirname "$("${CROSS}g++" -print-file-name=libstdc++-6.dll)")
    for dll in $(find "$STAGE" -iname '*.dll' -o -iname '*.exe' | while read -r f; do
                     "${CROSS}objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p'
                 done | sort -u); do
        [ -e "$bin/$dll" ] && continue
        for path in "$runtime_dir/$dll" "/usr/${CROSS%-}/lib/$dll" "/usr/${CROSS%-}/bin/$dll"; do
            if [ -f "$path" ]; then
                cp "$path" "$bin/"
                echo "  runtime DLL: $dll (from $path)"
                found=$((found + 1))
                break
            fi
        done
    done
}

# Arguments for perl's win32/GNUmakefile.
recipe_perl_make_args() {
    PERL_MAKE_ARGS=(
        CCTYPE=GCC
        "CCHOME=$(winpath "/usr/${CROSS%-}")"
        "INST_TOP=$(winpath "$STAGE")"
        # Debian's mingw headers default to Windows 10; dist/IO then expects
        # a poll.h that mingw lacks. Perl itself needs nothing newer than XP.
        "BUILDOPTEXTRA=-D_WIN32_WINNT=0x0502"
        # wine's xcopy rejects "dir\*.*" targets; tvxcopy runs on the Linux side.
        "XCOPY=tvxcopy /f /r /i /d /y"
        "RCOPY=tvxcopy /f /r /i /e /d /y"
    )
}

# Builds perl with its own win32/GNUmakefile under wine. On a loaded
# machine wine now and then fails to start a compiler process
# (CreateProcess: "Internal error", e=1359) although nothing is wrong with
# the build: make resumes where it stopped, so a failed run is tried again
# twice before the build counts as failed.
recipe_build_perl() {
    local src=$1 attempt
    recipe_perl_make_args
    for attempt in 1 2 3; do
        (cd "$src/win32" && wine "$WORK/tools/bin/gmake.exe" -j"$JOBS" "${PERL_MAKE_ARGS[@]}" all) &&
            return 0
        [ "$attempt" = 3 ] || echo "build-perl: make failed (attempt $attempt of 3); resuming"
    done
    die "perl's win32/GNUmakefile failed (target all) three times"
}

# Installs the built perl into $STAGE, with the DLL's export list and the
# mingw runtime DLLs its programs and modules import.
recipe_install_perl() {
    local src=$1
    recipe_perl_make_args
    (cd "$src/win32" && wine "$WORK/tools/bin/gmake.exe" "${PERL_MAKE_ARGS[@]}" installbare) ||
        die "perl's win32/GNUmakefile failed (target installbare)"
    [ -f "$STAGE/bin/perl.exe" ] || die "installbare left no $STAGE/bin/perl.exe"
    local dll
    dll=$(cd "$STAGE/bin" && ls perl5*.dll | head -1)
    [ -n "$dll" ] || die "installbare left no perl DLL in $STAGE/bin"
    # for import libraries of other kinds (delay-load)
    cp "$src/win32/perldll.def" "$STAGE/lib/CORE/${dll%.dll}.def" || die "perl's win32/perldll.def is missing"
    recipe_copy_runtime_dlls
}
