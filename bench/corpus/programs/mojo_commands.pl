use Mojolicious::Lite; app->log->level('fatal'); app->start;
