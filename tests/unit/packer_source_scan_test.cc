// The packer's static reading of Perl source: what it must find (the forms
// programs use to load modules, also at run time inside eval) and what it
// must not take for a load (prose, POD, methods, variables).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/source_scan.h"

namespace {

using Names = std::vector<std::string>;

// One ScanPerlSource case: the modules and searched file paths the scan must report, plus the
// #tarvonix_include paths, which are read off the PerlCode object rather than the scan's result.
struct ScanCase {
  const char* what;
  const char* source;
  Names modules;
  Names files;
  Names includes;
};

// Modules come out in source order and include the loaders themselves, such as strict, parent,
// base, if, constant and lib. Version statements and parent -norequire's list add nothing. Only
// relative paths go to files, while ./, absolute and interpolated paths are not searched. In the
// comment case, require D1 on a here-document line is found, while Not::This after <<EOT is a
// comment. The DBI data source "dbi:SQLite:..." yields DBD::SQLite.
TEST(PackerSourceScan, FindsLiteralLoadsAndNothingElse) {
  const ScanCase cases[] = {
      {"use and no", "use strict;\nuse Foo::Bar qw(x);\nno warnings 'once';\n",
       {"strict", "Foo::Bar", "warnings"}, {}, {}},
      {"a name part that starts with a digit", "use Encode::KR::2022_KR;\n", {"Encode::KR::2022_KR"},
       {}, {}},
      {"version statements", "use 5.010;\nuse v5.36;\nrequire 5.006;\n", {}, {}, {}},
      {"parent and base lists", "use parent qw(A::B C);\nuse base 'X::Y', \"Z\";\n",
       {"parent", "A::B", "C", "base", "X::Y", "Z"}, {}, {}},
      {"parent -norequire loads nothing", "use parent -norequire, 'Local::Base';\n",
       {"parent"}, {}, {}},
      {"string eval", "my $ok = eval \"require Digest::MD5; 1\";\n", {"Digest::MD5"}, {}, {}},
      {"block eval", "eval { require JSON::XS; JSON::XS->import; 1 } or warn;\n", {"JSON::XS"},
       {}, {}},
      {"single-quoted eval of use", "eval 'use Time::HiRes qw(time); 1';\n", {"Time::HiRes"},
       {}, {}},
      {"require and do of files", "require \"Foo/bar.pl\";\ndo 'conf.pl';\ndo { 1 };\n", {},
       {"Foo/bar.pl", "conf.pl"}, {}},
      {"files perl opens by path are not searched",
       "require './local.pl';\ndo '/etc/x.pl';\nrequire \"$dir/y.pl\";\n", {}, {}, {}},
      {"variables, methods, hash keys",
       "require $class;\n$obj->require;\nmy %h = (use => 1, require => 2);\n$x{use};\n", {},
       {}, {}},
      {"prose in strings", "print \"please use Moose instead\\n\";\nwarn 'no Moose here';\n",
       {}, {}, {}},
      {"single-quoted eval of require", "eval 'require Text::Wrap' or die;\n", {"Text::Wrap"},
       {}, {}},
      {"POD and __END__", "=head1 SYNOPSIS\n\n  use Hidden::InPod;\n\n=cut\nuse Shown;\n__END__\nuse After::End;\n",
       {"Shown"}, {}, {}},
      {"whole-line comments; include requests",
       "# use Commented::Out;\n  #tarvonix_include conf/settings.pl\nuse A; # use B::Trailing;\n",
       {"A"}, {}, {"conf/settings.pl"}},
      {"a # inside strings, patterns and here-documents is no comment",
       "my $s = \"a # b\"; use C1;\nmy $n = $#list; use C2;\nmy $t = qq{x # y}; use C3;\n"
       "$x =~ s#a#b#; use C4;\nmy @w = split /#/, $l; use C5;\n"
       "print <<EOT; # use Not::This\nline # with require D1\nEOT\nuse C6; # or Not::That\n",
       {"C1", "C2", "C3", "C4", "C5", "D1", "C6"}, {}, {}},
      {"use if", "use if $] < 5.010, 'MRO::Compat';\nuse if 1, Foo::Cond => qw(a);\n"
       "use if !$ENV{X}, 'Bang::Cond';\nuse if exists $INC{'a.pm'}, 'Word::Cond';\n",
       {"if", "MRO::Compat", "Foo::Cond", "Bang::Cond", "Word::Cond"}, {}, {}},
      {"bareword lists", "use constant PI => 3.14;\nuse lib \"$FindBin::Bin/../lib\";\n",
       {"constant", "lib"}, {}, {}},
      {"the runtime's advice line", "use File::Basename;    #tarvonix\n", {"File::Basename"},
       {}, {}},
      {"DBI data source names its driver",
       "my $dbh = DBI->connect(\"dbi:SQLite:dbname=$file\", '', '');\n", {"DBD::SQLite"}, {},
       {}},
      {"module-loading functions", "use_module('Foo::Plugin');\nrequire_module \"Bar\";\n",
       {"Foo::Plugin", "Bar"}, {}, {}},
      {"CR LF line ends", "use Win::Ends;\r\nrequire Other;\r\n", {"Win::Ends", "Other"}, {},
       {}},
  };
  // Each case builds its own PerlCode, so the include list checked below belongs to that source
  // alone.
  for (const ScanCase& c : cases) {
    const packer::PerlCode code(c.source);
    const packer::SourceNeeds needs = packer::ScanPerlSource(code);
    EXPECT_EQ(needs.modules, c.modules) << c.what;
    EXPECT_EQ(needs.files, c.files) << c.what;
    EXPECT_EQ(code.includes, c.includes) << c.what;
  }
}

// Literal words of a use list, kept for the used module's import to decide.
TEST(PackerSourceScan, KeepsTheNamesAUseListHandsToAnImport) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Each pair is a used module and one literal word of its list. The -strict option is not kept.
  // parent, base and if give no pairs because their list is already taken as modules. A plain use,
  // an empty () list and a variable argument give nothing.
  const struct {
    const char* source;
    Pairs arguments;
  } cases[] = {
      {"use Mojo::Base 'Mojolicious';\n", {{"Mojo::Base", "Mojolicious"}}},
      {"use My::Base qw(A::B -strict), \"C\";\n", {{"My::Base", "A::B"}, {"My::Base", "C"}}},
      {"use parent 'X::Y';\nuse base 'Z';\nuse if 1, 'W';\n", {}},  // loaded as modules already
      {"use Foo::Bar;\nuse Baz ();\nuse Q $x;\n", {}},
  };
  // The source text tags each failure, since these cases carry no description.
  for (const auto& c : cases) {
    EXPECT_EQ(packer::ScanPerlSource(packer::PerlCode(c.source)).import_arguments, c.arguments)
        << c.source;
  }
}

// The boot names the package in force when XSLoader::load has no argument. With a literal or
// __PACKAGE__ it names that module, even another one as with Moose under Class::MOP. bootstrap in
// DynaLoader or method form counts too. A sub named bootstrap, the word inside a string, and a
// goto to XSLoader::bootstrap_inherit give nothing. The word package inside a string leaves the
// package in force unchanged.
TEST(PackerSourceScan, FindsTheXsModulesATextBoots) {
  struct Case {
    const char* what;
    const char* source;
    Names modules;
  };
  const Case cases[] = {
      {"no argument: the package in force", "package POSIX;\nXSLoader::load();\n", {"POSIX"}},
      {"named", "package List::Util;\nXSLoader::load('List::Util', $XS_VERSION);\n",
       {"List::Util"}},
      {"another module's object", "package Class::MOP;\nXSLoader::load 'Moose', $VERSION;\n",
       {"Moose"}},
      {"__PACKAGE__", "package Foo::Bar 1.2 {\n XSLoader::load(__PACKAGE__, $VERSION) }\n",
       {"Foo::Bar"}},
      {"DynaLoader style", "package DBI;\nbootstrap DBI $XS_VERSION;\n", {"DBI"}},
      {"method style", "package Baz;\n__PACKAGE__->bootstrap($VERSION);\n", {"Baz"}},
      {"the word package in a string changes nothing",
       "package attributes;\ncarp \"$t package attribute$s \";\nXSLoader::load();\n",
       {"attributes"}},
      {"definitions and variables are no loads",
       "sub bootstrap { }\nmy $b = \"$module\\::bootstrap\";\ngoto &XSLoader::bootstrap_inherit;\n",
       {}},
      {"pure Perl", "package Plain;\nsub x { 1 }\n", {}},
  };
  for (const Case& c : cases) {
    Names found;
    for (const packer::XsLoad& load : packer::FindXsLoads(packer::PerlCode(c.source))) found.push_back(load.module);
    EXPECT_EQ(found, c.modules) << c.what;
  }
}

// Every scanner reads the code through the same words: what counts as a
// word, and what stands before it, decided once.
TEST(PackerPerlWords, ReadsTheWordsOfCodeWithWhatStandsBeforeThem) {
  // Traced, each word comes with the character just before it and whether it stands alone. "use"
  // follows $ and "bar" follows ':', so neither stands alone. "require" follows '>' and "do"
  // follows '&', and neither stands alone either. "Foo" and "x" stand alone, although "x" follows
  // the digit 2.
  const std::string code = "$use Foo::bar 2x->require &do;\n";
  struct Word {
    std::string text;
    char before;
    bool alone;
  };
  const std::vector<Word> expected = {{"use", '$', false}, {"Foo", ' ', true},
                                      {"bar", ':', false}, {"x", '2', true},
                                      {"require", '>', false}, {"do", '&', false}};
  // Each span from gap_begin to begin is the text since the previous word. Joining the spans with
  // '|' must give "$| |::| 2|->| &|;\n", which shows no character is skipped and the 2 of 2x is
  // gap, not word.
  packer::PerlWords words(code);
  std::vector<Word> found;
  std::string gaps;
  while (words.Next()) {
    found.push_back({words.text(), words.before(), words.StandsAlone()});
    gaps += code.substr(words.gap_begin(), words.begin() - words.gap_begin()) + "|";
  }
  // Once Next returns false, gap_begin marks the end of the last word, so the tail ";\n" closes
  // the rebuilt text.
  gaps += code.substr(words.gap_begin());
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].text, expected[i].text) << i;
    EXPECT_EQ(found[i].before, expected[i].before) << i;
    EXPECT_EQ(found[i].alone, expected[i].alone) << i;
  }
  EXPECT_EQ(gaps, "$| |::| 2|->| &|;\n");
}

// Switches come only from a #! line naming perl itself, with each switch as a separate entry.
// /usr/bin/env perl gives none. "--" ends the switches, so the editor comment after it is dropped.
// A /bin/sh line gives none even though a later line runs perl -x.
TEST(PackerSourceScan, TakesThePerlSwitchesOfTheHashBangLine) {
  struct Case {
    const char* source;
    Names switches;
  };
  const Case cases[] = {
      {"#!/usr/bin/perl -w\nprint 1;\n", {"-w"}},
      {"#!/usr/bin/perl -T -CSD\n", {"-T", "-CSD"}},
      {"#!/usr/bin/env perl\n", {}},
      {"#!/usr/bin/perl5.36 -w -- # -*- perl -*-\n", {"-w"}},
      {"#!/bin/sh\nexec perl -x \"$0\"\n", {}},
      {"use strict;\n", {}},
  };
  // ShebangSwitches takes the raw text, not a PerlCode.
  for (const Case& c : cases) EXPECT_EQ(packer::ShebangSwitches(c.source), c.switches) << c.source;
}

}  // namespace
