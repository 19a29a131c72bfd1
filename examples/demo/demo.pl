#!/usr/bin/perl -w
# The tarvonix demo: a small report over a list of numbers. It uses core
# modules (List::Util and POSIX are XS modules with shared objects), a module
# of its own from lib/ beside it, and an optional module that it loads at run
# time inside eval -- all of which `tarvonix pack` finds by itself.
use strict;
use FindBin;
use lib "$FindBin::Bin/lib";
use List::Util qw(sum min max);
use POSIX qw(floor);
use Demo::Stats qw(mean median);

my @numbers = @ARGV ? @ARGV : (3, 1, 4, 1, 5, 9, 2, 6);
die "usage: demo [NUMBER...]\n" if grep { !/^-?\d+(?:\.\d+)?$/ } @numbers;

print "numbers: @numbers\n";
printf "count %d, sum %s, min %s, max %s\n", scalar @numbers, sum(@numbers), min(@numbers),
  max(@numbers);
printf "mean %.2f (floor %d), median %s\n", mean(@numbers), floor(mean(@numbers)),
  median(@numbers);
my $digest = eval { require Digest::MD5; Digest::MD5::md5_hex(join ',', @numbers) }
  || 'unavailable';
print "md5 of the list: $digest\n";
