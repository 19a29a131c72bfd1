use strict; use warnings; use Dpkg::Changelog::Parse; my $c = changelog_parse(file => 'debian/changelog'); print $c->{Version}, ' ', $c->{Source}, "\n";
