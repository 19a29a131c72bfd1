use strict; use warnings; use Eval::Closure; my $c = eval_closure(source => 'sub { $x + shift }', environment => { '$x' => \10 }); print $c->(5), "\n";
