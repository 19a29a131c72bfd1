#!/usr/bin/perl
# Usage: pe-delay-import-directory.pl NM EXE DLL
#
# Enters the delay-import descriptor of DLL into the delay-import data
# directory of EXE, a PE32+ image just linked by GNU ld (symbols not yet
# stripped). dlltool's delay-load import library gives the program its
# descriptor, its import address table and the helper that loads the DLL on
# the first call, but GNU ld leaves the directory empty: the program works,
# yet Windows' tools (dumpbin, Dependencies, the loader's own diagnostics)
# cannot see that it needs DLL. The descriptor is found by its symbol, must
# name DLL, and must be followed by a descriptor of zeros that ends the list
# (the runtime links one in right after it, launcher/main_windows.cc).
use strict;
use warnings;
no warnings "portable";  # 64-bit addresses, on a 64-bit perl

my ($nm, $exe, $dll) = @ARGV;
die "usage: $0 NM EXE DLL\n" unless defined $dll;

my @symbols = grep { /\s__DELAY_IMPORT_DESCRIPTOR_/ } `"$nm" "$exe"`;
die "$0: $exe: nm failed\n" if $? != 0;
die "$0: $exe: expected one delay-import descriptor, found " . scalar(@symbols) . "\n"
    unless @symbols == 1;
my ($address) = $symbols[0] =~ /^([0-9a-fA-F]+)\s/ or die "$0: cannot read: $symbols[0]";
$address = hex $address;

open my $fh, '+<:raw', $exe or die "$0: $exe: $!\n";
local $/;
my $image = <$fh>;

my $pe = unpack 'V', substr($image, 0x3c, 4);
die "$0: $exe is no PE image\n" unless substr($image, $pe, 4) eq "PE\0\0";
my ($sections, $optional_size) = unpack 'v x12 v', substr($image, $pe + 6, 16);
my $optional = $pe + 24;
die "$0: $exe is not PE32+\n" unless unpack('v', substr($image, $optional, 2)) == 0x20b;
my $image_base = unpack 'Q<', substr($image, $optional + 24, 8);
my $directories = unpack 'V', substr($image, $optional + 108, 4);
die "$0: $exe has no delay-import directory entry\n" unless $directories > 13;

# The file offset of an RVA: within the raw data of its section.
my $table = $optional + $optional_size;
sub file_offset {
    my ($rva) = @_;
    for my $i (0 .. $sections - 1) {
        my ($vsize, $va, $rsize, $roff) = unpack 'V4', substr($image, $table + 40 * $i + 8, 16);
        return $roff + $rva - $va if $rva >= $va && $rva < $va + $rsize && $rva < $va + $vsize;
    }
    die sprintf "$0: address %#x lies in no section of $exe\n", $rva;
}

my $rva = $address - $image_base;
my $at = file_offset($rva);
my ($attributes, $name_rva) = unpack 'V2', substr($image, $at, 8);
my $name = unpack 'Z*', substr($image, file_offset($name_rva), 260);
die "$0: the delay-import descriptor names $name, not $dll\n" unless lc $name eq lc $dll;
die "$0: the delay-import descriptor does not hold RVAs\n" unless $attributes & 1;
die "$0: no descriptor of zeros follows the delay-import descriptor of $dll\n"
    unless substr($image, $at + 32, 32) eq "\0" x 32;

# The directory: the descriptor and the one of zeros after it.
substr($image, $optional + 112 + 13 * 8, 8) = pack 'V2', $rva, 64;
seek $fh, 0, 0 or die "$0: $exe: $!\n";
print {$fh} $image or die "$0: $exe: $!\n";
close $fh or die "$0: $exe: $!\n";
