use strict; use warnings; use Dpkg::Control; my $c = Dpkg::Control->new(type => CTRL_PKG_SRC); $c->{Source} = 'x'; $c->{Version} = '1'; print $c->output;
