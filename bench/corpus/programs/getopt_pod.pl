use strict; use warnings; use Getopt::Long qw(GetOptionsFromArray); use Text::ParseWords; use Term::ReadLine;
my @a = shellwords(q{--name "a b" -v}); GetOptionsFromArray(\@a, 'name=s' => \my $n, 'v' => \my $v); print "$n $v\n";
