use strict; use warnings; use Text::Balanced qw(extract_bracketed); use Filter::Util::Call; my ($b) = extract_bracketed('(a (b) c) d', '()'); print "$b\n";
