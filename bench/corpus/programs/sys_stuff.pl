use strict; use warnings; use Sys::Hostname; use POSIX qw(floor strftime); use Time::Local; use Time::HiRes qw(time); use Socket;
print floor(2.7), ' ', strftime('%Y', gmtime(timelocal(0, 0, 0, 1, 0, 2020))), ' ', (length(hostname()) > 0 ? 'host' : ''), "\n";
