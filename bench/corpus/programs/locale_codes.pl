use strict; use warnings; use I18N::LangTags qw(is_dialect_of); use I18N::LangTags::List; print is_dialect_of('en-US', 'en') ? 1 : 0, ' ', I18N::LangTags::List::name('fr'), "\n";
