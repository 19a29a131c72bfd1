use strict; use warnings; use IPC::Cmd qw(can_run run); my ($ok, $err, $full) = run(command => ['echo', 'hi'], verbose => 0); print $ok ? "ok @$full" : "failed $err";
