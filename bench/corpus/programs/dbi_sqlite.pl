use strict; use warnings; use DBI; my $dbh = DBI->connect('dbi:SQLite:dbname=:memory:', '', '', { RaiseError => 1 });
$dbh->do('create table t (a)'); $dbh->do('insert into t values (?)', undef, $_) for 1 .. 4; print $dbh->selectrow_array('select sum(a) from t'), "\n";
