use Mojolicious::Lite; get '/x/:id' => sub { my $c = shift; $c->render(text => $c->param('id')) }; app->log->level('fatal'); app->start;
