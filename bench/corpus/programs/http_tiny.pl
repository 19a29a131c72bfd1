use strict; use warnings; use HTTP::Tiny; my $h = HTTP::Tiny->new(timeout => 1); print ref($h), ' ', $h->www_form_urlencode({a => 1, b => 'x y'}), "\n";
