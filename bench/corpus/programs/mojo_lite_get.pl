use Mojolicious::Lite -signatures; get '/' => sub ($c) { $c->render(text => 'hello lite') }; get '/j' => sub ($c) { $c->render(json => {a => 1}) }; app->log->level('fatal'); app->start;
