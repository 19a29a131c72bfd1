use strict; use warnings; use DBI; use File::Temp qw(tempdir); my $d = tempdir(CLEANUP => 1);
my $dbh = DBI->connect("dbi:DBM:f_dir=$d", undef, undef, { RaiseError => 1, PrintError => 0 }); $dbh->do('CREATE TABLE fruit (name TEXT, qty INTEGER)'); $dbh->do("INSERT INTO fruit VALUES ('fig', 3)");
print join(',', $dbh->selectrow_array('SELECT name, qty FROM fruit')), "\n";
