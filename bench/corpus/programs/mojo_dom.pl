use Mojo::Base -strict; use Mojo::DOM; use Mojo::URL; use Mojo::Util qw(b64_encode trim);
my $dom = Mojo::DOM->new('<ul><li>a</li><li class="x">b</li></ul>'); say $dom->find('li')->map('text')->join(','); say Mojo::URL->new('http://x.org/a?b=1')->query; say trim(' t ');
