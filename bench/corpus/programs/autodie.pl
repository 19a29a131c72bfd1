use strict; use warnings; use autodie;
eval { open(my $fh, '<', '/nonexistent/x') }; print ref($@), ' ', ($@->matches('open') ? 'open' : 'other'), "\n";
