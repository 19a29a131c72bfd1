use strict; use warnings; use JSON; print JSON->backend, ' ', JSON->new->canonical->encode({a => 1, b => [JSON::true]}), "\n";
