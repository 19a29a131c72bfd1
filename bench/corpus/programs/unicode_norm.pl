use strict; use warnings; use Unicode::Normalize; use Unicode::Collate; binmode STDOUT, ':encoding(UTF-8)';
print length(NFD("\x{e9}")), ' ', join(',', Unicode::Collate->new->sort(qw(b A a B))), "\n";
