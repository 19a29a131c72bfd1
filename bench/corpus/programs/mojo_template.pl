use Mojo::Base -strict; use Mojo::Template; say Mojo::Template->new->render("% for my \$i (1 .. 3) {\n<%= \$i %>\n% }\n");
