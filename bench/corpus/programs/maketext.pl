package My::L10N; use parent 'Locale::Maketext'; our %Lexicon = (_AUTO => 1);
package My::L10N::en; use parent -norequire, 'My::L10N'; our %Lexicon = (_AUTO => 1);
package main; my $lh = My::L10N->get_handle('en') or die; print $lh->maketext('You have [quant,_1,file,files].', 3), "\n";
