#!/usr/bin/env perl
# Damaged executables, run: a packed program (modules, an XS module, a data
# file, and another packed program carried as data, last), packed plain and
# with --compress, is cut and bit-flipped in many ways, and each variant is
# run with a file of code as its first argument, in a directory that holds
# a planted copy of its own module. Every variant must give the correct
# output, or one line on standard error and a non-zero status; never run
# the argument, never load a module from the disk (the planted one, or
# perl's own, which an advice line "use X; #tarvonix" would show), never
# hang, crash or take more than 64 MB beyond what the undamaged program
# takes. Prints a table per executable and keeps the variants that failed.
#
#   bench/damaged_executables.pl [VARIANTS]      # after a build in build/
#   BUILD=out JOBS=2 KEEP=/tmp/failed bench/damaged_executables.pl 500
use strict;
use warnings;
use Cwd qw(abs_path getcwd);
use File::Path qw(make_path remove_tree);
use File::Temp qw(tempdir);
use FindBin;
use POSIX qw(WNOHANG);

my $variants = shift // 1000;
my $root = abs_path("$FindBin::Bin/..");
my $build = abs_path($ENV{BUILD} // "$root/build") // die "no build directory\n";
my $packer = "$build/tarvonix";
my $runtime = "$build/tarvonix-run";
my $jobs = $ENV{JOBS} // 2;
my $keep = $ENV{KEEP} // '';
my $seed = $ENV{SEED} // 20261218;
-x $packer && -x $runtime or die "build first: $packer or $runtime is missing\n";
-x '/usr/bin/time' or die "needs /usr/bin/time (GNU time) to measure memory\n";
my $memory_margin_kb = 64 * 1024;
my $timeout = 20;

my $work = tempdir('tvx-damaged-XXXXXX', TMPDIR => 1, CLEANUP => 1);
sub write_file {
  my ($path, $bytes, $mode) = @_;
  open my $fh, '>:raw', $path or die "$path: $!";
  print $fh $bytes;
  close $fh or die "$path: $!";
  chmod $mode, $path if defined $mode;
}
sub read_file {
  my ($path) = @_;
  open my $fh, '<:raw', $path or die "$path: $!";
  local $/;
  return scalar <$fh>;
}
sub run {
  my ($dir, @command) = @_;
  my $pid = fork // die "fork: $!";
  if (!$pid) {
    chdir $dir or die "$dir: $!";
    open STDOUT, '>', '/dev/null';
    exec @command or die "exec $command[0]: $!";
  }
  waitpid $pid, 0;
  return $?;
}

# The program and what it packs.
make_path("$work/src/lib", "$work/run");
write_file("$work/src/lib/Mod.pm", "package Mod;\nsub v { join ',', 'module', 1 + 2 }\n1;\n");
write_file("$work/src/words.txt", join('', map { "word $_\n" } 1 .. 2000));
write_file("$work/src/inner.pl", "print qq{INNER PROGRAM RAN\\n};\n");
write_file("$work/src/app.pl", <<'PERL');
use strict; use warnings;
use FindBin; use lib "$FindBin::Bin/lib";
use List::Util qw(sum max); use POSIX qw(floor); use Data::Dumper; use Mod;
$Data::Dumper::Sortkeys = 1; $Data::Dumper::Indent = 0;
open my $words, '<', 'TARVONIX_STORAGE/words.txt' or die "words: $!\n";
my @words = <$words>;
print join(' ', sum(1 .. 10), max(3, 9, 4), floor(7 / 2), Mod::v(), scalar(@words), $words[-1]);
print Dumper({a => [1, 2], b => 'x'}), "\n";
print -s 'TARVONIX_STORAGE/zz/inner', "\n";
PERL
run("$work/src", $packer, 'pack', '-o', 'inner', 'inner.pl') == 0 or die "cannot pack inner.pl\n";
my %executables;
for my $kind ('plain', 'compressed') {
  my @options = $kind eq 'compressed' ? ('--compress') : ('--no-compress');
  run("$work/src", $packer, 'pack', @options, '-a', 'words.txt', '-a', 'inner=zz/inner', '-o',
      "app-$kind", 'app.pl') == 0 or die "cannot pack app.pl ($kind)\n";
  $executables{$kind} = read_file("$work/src/app-$kind");
}

# The run directory: the argument, and a planted copy of the module.
write_file("$work/run/argument.pl", "print qq{RAN THE ARGUMENT AS CODE\\n}; exit 0;\n");
make_path("$work/run/lib");
write_file("$work/run/lib/Mod.pm", "package Mod;\nsub v { 'PLANTED MODULE' }\n1;\n");
write_file("$work/run/Mod.pm", "package Mod;\nsub v { 'PLANTED MODULE' }\n1;\n");

# The result of a run whose outputs went to $work/SLOT.{out,err,rss}, and
# whose status `timeout` (under GNU time) gave: 137 when it killed the
# program, 128 + N when a signal N ended it.
sub result_of {
  my ($slot, $status) = @_;
  my %result = (status => $status >> 8, out => read_file("$work/$slot.out"),
                err => read_file("$work/$slot.err"));
  my $rss = -e "$work/$slot.rss" ? read_file("$work/$slot.rss") : '';
  ($result{rss}) = $rss =~ /(\d+)\s*$/;
  $result{rss} //= 0;
  return \%result;
}

# Starts the executable `path` in the run directory, outputs to SLOT.
sub start_variant {
  my ($path, $slot) = @_;
  unlink "$work/$slot.rss";
  my $pid = fork // die "fork: $!";
  if (!$pid) {
    chdir "$work/run" or die;
    open STDIN, '<', '/dev/null';
    open STDOUT, '>', "$work/$slot.out";
    open STDERR, '>', "$work/$slot.err";
    exec '/usr/bin/time', '-q', '-f', '%M', '-o', "$work/$slot.rss", 'timeout', '-s', 'KILL',
      $timeout, $path, 'argument.pl';
    exit 127;
  }
  return $pid;
}

# Where the interesting places of an executable are: the archive, the
# runtime's identity block, and each entry's name line (a walk of the
# archive's directory).
sub layout {
  my ($image) = @_;
  my $archive = index($image, "ovenix 1.0 signature\r\n");
  my $block = index($image, "tarvonix runtime identity 2\0");
  die "no archive or identity block\n" if $archive < 0 || $block < 0;
  my $at = $archive + 22;
  $at = index($image, "\r\n", $at) + 2 for 1 .. 3;    # two reserved lines, the options line
  my @boundaries;
  while ($at < length $image) {
    push @boundaries, $at;
    my $size_line = index($image, "\r\n", $at) + 2;
    my $data = index($image, "\r\n", $size_line) + 2;
    my ($stored) = substr($image, $size_line, $data - $size_line) =~ /^(-?\d+)/;
    $at = $data + abs($stored);
  }
  return {archive => $archive, block => $block, boundaries => \@boundaries};
}

# The damaged copies of `image`: [label, bytes].
sub variants {
  my ($image, $count, $random) = @_;
  my $at = layout($image);
  my $size = length $image;
  my $archive = $at->{archive};
  my @variants;
  for my $i (0 .. $count - 1) {
    my $kind = $i % 8;
    my $bytes = $image;
    my $label;
    if ($kind == 0) {    # cut near the end of the runtime image, or anywhere in the archive
      my $cut = $i % 16 == 0 ? $archive - 200 + $random->(400) : $archive + $random->($size - $archive);
      $bytes = substr($image, 0, $cut);
      $label = "cut at $cut";
    } elsif ($kind == 1) {    # cut at or next to an entry's name line
      my @b = @{$at->{boundaries}};
      my $cut = $b[$random->(scalar @b)] + $random->(5) - 2;
      $bytes = substr($image, 0, $cut);
      $label = "cut at entry boundary $cut";
    } elsif ($kind == 2 || $kind == 3) {    # one or two bits anywhere in the archive
      my @flips;
      for (0 .. $kind - 2) {
        my $where = $archive + $random->($size - $archive);
        my $bit = 1 << $random->(8);
        vec($bytes, $where, 8) ^= $bit;
        push @flips, "$where^$bit";
      }
      $label = "flip @flips";
    } elsif ($kind == 4) {    # one bit of a header line: signature, options, names, size lines
      my @b = @{$at->{boundaries}};
      my $line = $i % 3 == 0 ? $archive + $random->(40) : $b[$random->(scalar @b)] + $random->(24);
      my $bit = 1 << $random->(8);
      vec($bytes, $line, 8) ^= $bit;
      $label = "flip header byte $line^$bit";
    } elsif ($kind == 5) {    # one bit of the runtime's identity block
      my $where = $at->{block} + $random->(192);
      my $bit = 1 << $random->(8);
      vec($bytes, $where, 8) ^= $bit;
      $label = "flip identity block byte $where^$bit";
    } elsif ($kind == 6) {    # a run of bytes overwritten inside the archive
      my $where = $archive + $random->($size - $archive - 16);
      substr($bytes, $where, 16) = join '', map { chr $random->(256) } 1 .. 16;
      $label = "16 bytes overwritten at $where";
    } else {    # a byte changed inside the last entry (the inner program)
      my $where = $size - 1 - $random->(200000);
      vec($bytes, $where, 8) ^= 1 << $random->(8);
      $label = "flip in the inner program at $where";
    }
    push @variants, [$label, $bytes];
  }
  return @variants;
}

# A small deterministic generator: the same variants every run of a seed.
sub generator {
  my ($state) = @_;
  return sub {
    my ($below) = @_;
    $state = ($state * 6364136223846793005 + 1442695040888963407) % 18446744073709551616;
    return int(($state / 18446744073709551616) * $below);
  };
}

sub classify {
  my ($r, $expected, $baseline_rss) = @_;
  return 'ran the argument' if $r->{out} =~ /RAN THE ARGUMENT/;
  return 'ran the inner program' if $r->{out} =~ /INNER PROGRAM RAN/;
  return 'a module from the disk' if "$r->{out}$r->{err}" =~ /#tarvonix|PLANTED/;
  return 'hang' if $r->{status} == 137;
  return 'crash' if $r->{status} > 128;
  return 'memory' if $r->{rss} > $baseline_rss + $memory_margin_kb;
  return 'correct' if $r->{status} == 0 && $r->{out} eq $expected;
  my @lines = split /\n/, $r->{err};
  return 'refused' if $r->{status} != 0 && $r->{out} eq '' && @lines == 1;
  return $r->{status} == 0 ? 'wrong output' : 'not one line';
}

my $random = generator($seed);
my @report;
my $failed_total = 0;
for my $kind (sort keys %executables) {
  my $image = $executables{$kind};
  write_file("$work/base", $image, 0755);
  waitpid start_variant("$work/base", 'base'), 0;
  my $base = result_of('base', $?);
  die "the undamaged $kind program fails: $base->{err}\n" if $base->{status} != 0 || $base->{err} ne '';
  my $expected = $base->{out};
  my (%count, @failures, %running);
  my @queue = variants($image, $variants, $random);
  my $next = 0;
  while (@queue || %running) {
    while (@queue && keys %running < $jobs) {
      my ($label, $bytes) = @{shift @queue};
      my $slot;
      do { $slot = 'v' . $next++ % (2 * $jobs) } while grep { $_->[1] eq $slot } values %running;
      write_file("$work/$slot", $bytes, 0755);
      $running{start_variant("$work/$slot", $slot)} = [$label, $slot];
    }
    my $pid = waitpid -1, 0;
    last if $pid <= 0;
    my $run = delete $running{$pid} or next;
    my ($label, $slot) = @$run;
    my $r = result_of($slot, $?);
    my $class = classify($r, $expected, $base->{rss});
    $count{$class}++;
    next if $class eq 'correct' || $class eq 'refused';
    push @failures, "$class: $label (status $r->{status}, $r->{rss} KB): " .
      substr("$r->{out}$r->{err}", 0, 300);
    if ($keep) {
      make_path($keep);
      write_file("$keep/$kind-" . scalar(@failures), read_file("$work/$slot"), 0755);
    }
  }
  $failed_total += @failures;
  push @report, [$kind, $variants, \%count, $base->{rss}, \@failures];
}

printf "%-11s %8s %8s %8s %8s  %s\n", 'executable', 'variants', 'correct', 'refused', 'failed',
  'peak memory, undamaged';
for my $row (@report) {
  my ($kind, $n, $count, $rss, $failures) = @$row;
  printf "%-11s %8d %8d %8d %8d  %d KB\n", $kind, $n, $count->{correct} // 0, $count->{refused} // 0,
    scalar(@$failures), $rss;
  my %by_class;
  $by_class{(split /:/, $_)[0]}++ for @$failures;
  printf "    %s: %d\n", $_, $by_class{$_} for sort keys %by_class;
  print "    $_\n" for grep { defined } @$failures[0 .. 9];
}
exit($failed_total ? 1 : 0);
