use strict; use warnings; use Term::ANSIColor qw(colored); use Text::Wrap qw(wrap); $Text::Wrap::columns = 20;
print colored(['red'], 'red'), "\n", wrap('', '', 'a b c d e f g h i j k l m n o p q r s t'), "\n";
