use strict; use warnings; use JSON::PP; print JSON::PP->new->canonical->encode({b => [1, 2], a => JSON::PP::true}), "\n";
