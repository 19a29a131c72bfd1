use strict; use warnings; use File::Next; my $it = File::Next::files('src'); my @f; while (defined(my $f = $it->())) { push @f, $f } print join(',', sort @f), "\n";
