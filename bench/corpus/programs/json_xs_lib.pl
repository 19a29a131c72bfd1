use strict; use warnings; use JSON::XS; my $j = JSON::XS->new->canonical; print $j->encode($j->decode('{"b":true,"a":[1,null]}')), "\n";
