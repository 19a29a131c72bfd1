use Mojolicious::Lite; get '/' => 'index'; app->log->level('fatal'); app->start;
__DATA__
@@ index.html.ep
% my $n = 3;
Hello <%= $n %> times, <%= url_for('/') %>.
