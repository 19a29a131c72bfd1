use strict; use warnings; use Time::Piece; use Time::Seconds;
my $t = Time::Piece->strptime('2024-02-28', '%Y-%m-%d'); $t += ONE_DAY; print $t->ymd, ' ', $t->day_of_week, "\n";
