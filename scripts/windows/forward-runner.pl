#!/usr/bin/perl
# Linux side of the tool forwarder used while building perl under wine.
#
# forward-stub.exe, installed as gcc.exe, g++.exe, ar.exe, ... in the wine
# PATH, sends each call here over 127.0.0.1: the tool's name, the Windows
# current directory and the arguments. This runner maps Windows paths to
# Linux ones, runs the matching x86_64-w64-mingw32 tool, and sends back its
# stdout, stderr and exit status (wine itself would neither wait for a Linux
# program nor report its status).
#
# "tvxcopy" is handled here as well: a copy with the xcopy options perl's
# makefile uses, because wine's xcopy rejects "dir\*.*" as a target.
#
# Only requests that start with the token from TVX_FORWARD_TOKEN are
# served: any local user can connect to a loopback port.
#
# Usage: forward-runner.pl --wineprefix DIR --port-file FILE --log FILE
#                          [--idirafter DIR] [--cross PREFIX]
use strict;
use warnings;
use Cwd qw(abs_path);
use File::Basename qw(dirname basename);
use File::Copy qw(copy);
use File::Path qw(make_path);
use File::Temp qw(tempfile);
use Getopt::Long qw(GetOptions);
use IO::Socket::INET;
use POSIX qw(WNOHANG _exit);

my ($wineprefix, $port_file, $log_file, $idirafter);
my $cross = 'x86_64-w64-mingw32-';
GetOptions(
    'wineprefix=s' => \$wineprefix,
    'port-file=s'  => \$port_file,
    'log=s'        => \$log_file,
    'idirafter=s'  => \$idirafter,
    'cross=s'      => \$cross,
) or die "forward-runner: bad options\n";
defined $wineprefix && defined $port_file && defined $log_file
    or die "forward-runner: --wineprefix, --port-file and --log are required\n";
my $token = $ENV{TVX_FORWARD_TOKEN} // '';
length $token >= 16 or die "forward-runner: TVX_FORWARD_TOKEN must hold a random token\n";

# Tools that may be run, by the name the stub was installed under.
my %cross_tool = map { $_ => "$cross$_" }
    qw(gcc g++ c++ cpp ar ranlib dlltool windres strip nm objdump ld as);
my %internal_tool = (tvxcopy => \&run_copy);
my %drive_root;         # drive letter -> Linux directory
my @response_copies;    # mapped copies of @file arguments, removed after the call

open my $log, '>>', $log_file or die "forward-runner: cannot open $log_file: $!\n";
$log->autoflush(1);

my $server = IO::Socket::INET->new(
    LocalAddr => '127.0.0.1',
    LocalPort => 0,
    Proto     => 'tcp',
    Listen    => 64,
    ReuseAddr => 1,
) or die "forward-runner: cannot listen on 127.0.0.1: $@\n";

# Publish the port only once the socket listens; write then rename so a
# reader never sees a partial number.
{
    open my $fh, '>', "$port_file.tmp" or die "forward-runner: $port_file.tmp: $!\n";
    print $fh $server->sockport, "\n";
    close $fh or die "forward-runner: $port_file.tmp: $!\n";
    rename "$port_file.tmp", $port_file or die "forward-runner: $port_file: $!\n";
}

$SIG{CHLD} = sub { 1 while waitpid(-1, WNOHANG) > 0 };
$SIG{TERM} = sub { exit 0 };

while (1) {
    my $client = $server->accept;
    unless ($client) {
        next if $!{EINTR};
        die "forward-runner: accept failed: $!\n";
    }
    my $pid = fork;
    if (!defined $pid) {
        print $log "fork failed: $!\n";
        close $client;
        next;
    }
    if ($pid == 0) {
        $SIG{CHLD} = 'DEFAULT';
        $SIG{TERM} = 'DEFAULT';
        close $server;
        serve($client);
        _exit(0);
    }
    close $client;
}

sub read_exact {
    my ($sock, $n) = @_;
    my $data = '';
    while (length $data < $n) {
        my $got = sysread $sock, $data, $n - length $data, length $data;
        return undef unless $got;
    }
    return $data;
}

sub read_string {
    my ($sock, $limit) = @_;
    my $len = read_exact($sock, 4);
    return undef unless defined $len;
    $len = unpack 'V', $len;
    return undef if $len > $limit;
    return $len ? read_exact($sock, $len) : '';
}

sub send_frame {
    my ($sock, $kind, $data) = @_;
    my $msg = pack('CV', $kind, length $data) . $data;
    while (length $msg) {
        my $sent = syswrite $sock, $msg;
        return unless $sent;
        substr($msg, 0, $sent, '');
    }
}

sub send_file {
    my ($sock, $kind, $path) = @_;
    open my $fh, '<:raw', $path or return;
    while (my $got = sysread $fh, my $chunk, 65536) {
        send_frame($sock, $kind, $chunk);
    }
}

sub same_token {
    my ($given) = @_;
    return 0 unless length $given == length $token;
    my $diff = 0;
    $diff |= ord(substr $given, $_, 1) ^ ord(substr $token, $_, 1) for 0 .. length($token) - 1;
    return $diff == 0;
}

sub serve {
    my ($sock) = @_;
    my $magic = read_exact($sock, 5);
    return unless defined $magic && $magic eq 'TVXF1';
    my $given = read_string($sock, 256);
    unless (defined $given && same_token($given)) {
        print $log "rejected a request without the right token\n";
        return;
    }
    my $tool = read_string($sock, 256);
    my $cwd  = read_string($sock, 32768);
    my $argc = read_exact($sock, 4);
    return unless defined $tool && defined $cwd && defined $argc;
    $argc = unpack 'V', $argc;
    return if $argc > 100000;
    my @args;
    for (1 .. $argc) {
        my $arg = read_string($sock, 1 << 20);
        return unless defined $arg;
        push @args, $arg;
    }

    my $dir = unix_path($cwd);
    my ($status, $out, $err);
    if (my $internal = $internal_tool{$tool}) {
        print $log "[$dir] $tool @args\n";
        ($status, $out, $err) = capture(sub { chdir $dir or die "cannot enter $dir: $!\n"; exit $internal->(@args) });
    } elsif (my $program = $cross_tool{$tool}) {
        my @mapped = map { map_argument($_) } @args;
        push @mapped, '-idirafter', $idirafter
            if defined $idirafter && $tool =~ /^(?:gcc|g\+\+|c\+\+|cpp)$/;
        print $log "[$dir] $program @mapped\n";
        ($status, $out, $err) = capture(sub {
            chdir $dir or die "cannot enter $dir: $!\n";
            exec { $program } $program, @mapped or die "cannot run $program: $!\n";
        });
    } else {
        print $log "refused unknown tool '$tool'\n";
        send_frame($sock, 2, "forward-runner: '$tool' is not a tool this runner serves\r\n");
        send_frame($sock, 3, pack 'V', 127);
        return;
    }
    send_file($sock, 1, $out);
    send_file($sock, 2, $err);
    unlink $out, $err, @response_copies;
    print $log "  -> $status\n" if $status;
    send_frame($sock, 3, pack 'V', $status);
}

# Runs $code in a child with stdout and stderr sent to temporary files;
# returns the exit status and the two file names.
sub capture {
    my ($code) = @_;
    my (undef, $out) = tempfile('tvx-fwd-XXXXXX', TMPDIR => 1, OPEN => 0);
    my (undef, $err) = tempfile('tvx-fwd-XXXXXX', TMPDIR => 1, OPEN => 0);
    my $pid = fork;
    die "forward-runner: fork failed: $!\n" unless defined $pid;
    if ($pid == 0) {
        open STDIN, '<', '/dev/null';
        open STDOUT, '>', $out or _exit(127);
        open STDERR, '>', $err or _exit(127);
        eval { $code->() };
        print STDERR "forward-runner: $@" if $@;
        _exit(127);
    }
    waitpid $pid, 0;
    my $status = $? & 127 ? 128 + ($? & 127) : $? >> 8;
    return ($status, $out, $err);
}

# A Windows drive letter maps through wine's dosdevices links (Z: is "/",
# C: the prefix's drive_c).
sub drive_root {
    my ($letter) = @_;
    $letter = lc $letter;
    return $drive_root{$letter} //= do {
        my $root = abs_path("$wineprefix/dosdevices/$letter:");
        die "forward-runner: no wine drive $letter:\n" unless defined $root;
        $root =~ s{/+$}{};
        $root;
    };
}

sub unix_path {
    my ($path) = @_;
    # a drive letter starts the text, follows a separator or an option
    # letter ("-LZ:\lib"), but is not the end of a word ("http://")
    $path =~ s{(?:(?<=^-[A-Za-z])|(?<![A-Za-z0-9_]))([A-Za-z]):[\\/]}{drive_root($1) . '/'}ge;
    $path =~ tr{\\}{/};
    return $path;
}

# Arguments: drive letters and backslashes become Linux paths; a response
# file (@file) is copied with the same mapping applied to its contents,
# since gcc reads backslashes there as escapes.
sub map_argument {
    my ($arg) = @_;
    if ($arg =~ /^@(.+)/) {
        my $file = unix_path($1);
        if (open my $fh, '<', $file) {
            local $/;
            my $text = <$fh>;
            my ($tmp, $name) = tempfile('tvx-rsp-XXXXXX', TMPDIR => 1);
            push @response_copies, $name;
            print $tmp unix_path($text);
            close $tmp;
            return "\@$name";
        }
    }
    return unix_path($arg);
}

# xcopy as perl's makefile calls it: [/f /r /i /d /y /e /s] SOURCE [TARGET].
# Returns the exit status (0 copied, 1 no source file, 4 bad call).
sub run_copy {
    my (%flag, @paths);
    for (@_) {
        if (m{^/(\w)$}) { $flag{lc $1} = 1 }
        else            { push @paths, $_ }
    }
    if (@paths < 1 || @paths > 2) {
        print STDERR "tvxcopy: expected a source and a target\n";
        return 4;
    }
    my $source = unix_path($paths[0]);
    my $target = unix_path(defined $paths[1] ? $paths[1] : '.');
    $target =~ s{/\*(?:\.\*)?$}{/};           # "dir\*.*" names a directory
    my $target_is_dir = $target =~ m{/$} || -d $target;
    $target =~ s{(?<=.)/+$}{};

    my @files;    # [source file, path relative to the target]
    if ($source =~ m{[*?]}) {
        my $dir = dirname($source);
        my $pattern = basename($source);
        my @names = glob_in($dir, $pattern);
        for my $file (sort @names) {
            push @files, [ "$dir/$file", $file ] if -f "$dir/$file";
        }
        if ($flag{e} || $flag{s}) {
            push @files, tree_files($dir, $_, $pattern, \%flag) for sort grep { -d "$dir/$_" } list_dir($dir);
        }
        $target_is_dir = 1;
    } elsif (-d $source) {
        push @files, tree_files($source, '', '*', \%flag);
        $target_is_dir = 1;
        make_path($target) if $flag{e};
    } elsif (-f $source) {
        push @files, [ $source, basename($source) ];
    }
    unless (@files) {
        print STDERR "File not found - $paths[0]\n";
        return 1;
    }
    $target_is_dir ||= @files > 1 && $flag{i};

    my $copied = 0;
    for (@files) {
        my ($from, $rel) = @$_;
        my $to = $target_is_dir ? "$target/$rel" : $target;
        if (-d $from) {
            make_path($to);
            next;
        }
        if ($flag{d} && -e $to && (stat $to)[9] >= (stat $from)[9]) {
            next;
        }
        make_path(dirname($to));
        chmod 0644 | ((stat $to)[2] & 0777), $to if $flag{r} && -e $to;
        unless (copy($from, $to)) {
            print STDERR "tvxcopy: cannot copy $from to $to: $!\n";
            return 4;
        }
        my @st = stat $from;
        utime $st[8], $st[9], $to;
        chmod $st[2] & 0777, $to;
        print "$from -> $to\r\n" if $flag{f};
        $copied++;
    }
    print "$copied File(s) copied\r\n";
    return 0;
}

sub list_dir {
    my ($dir) = @_;
    opendir my $dh, $dir or return ();
    return grep { $_ ne '.' && $_ ne '..' } readdir $dh;
}

# Case-insensitive wildcard match as on Windows; "*.*" matches every name.
sub glob_in {
    my ($dir, $pattern) = @_;
    return list_dir($dir) if $pattern eq '*.*' || $pattern eq '*';
    my $re = join '', map { $_ eq '*' ? '.*' : $_ eq '?' ? '.' : quotemeta } split /([*?])/, $pattern;
    return grep { /^$re$/i } list_dir($dir);
}

# Files below $base/$rel (and the directories, for /e), with paths
# relative to $base.
sub tree_files {
    my ($base, $rel, $pattern, $flag) = @_;
    my $dir = length $rel ? "$base/$rel" : $base;
    my @found;
    push @found, [ $dir, $rel ] if length $rel && $flag->{e};
    my @names = glob_in($dir, $pattern);
    for my $name (sort @names) {
        my $path = "$dir/$name";
        push @found, [ $path, length $rel ? "$rel/$name" : $name ] if -f $path;
    }
    if (!length $rel || $flag->{e} || $flag->{s}) {
        for my $name (sort grep { -d "$dir/$_" } list_dir($dir)) {
            push @found, tree_files($base, length $rel ? "$rel/$name" : $name, $pattern, $flag)
                if $flag->{e} || $flag->{s};
        }
    }
    return @found;
}
