use strict; use warnings; use Locale::gettext; use POSIX qw(setlocale LC_ALL); my $d = Locale::gettext->domain('none'); print $d->get('hello'), "\n";
