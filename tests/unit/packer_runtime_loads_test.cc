// What the packer reads from Perl source about loads that no literal
// use/require shows: names computed below a literal namespace, names kept
// in a package hash, class names handed around as strings, and constructs
// for which perl loads modules by itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/computed_loads.h"
#include "packer/perl_constructs.h"

namespace {

using Names = std::vector<std::string>;

// A module whose import loads what it is given (use My::Base 'My::Parent').
TEST(PackerComputedLoads, AnImportThatLoadsItsArguments) {
  // Each case pairs a source with whether FindComputedLoads sets import_loads. Only the first two
  // expect true: in each, a sub named exactly import reaches a require built from the names it is
  // given. Several sources expect false. These are a require in another sub beside an import that
  // loads only Carp, a sub named importer or import::helper, a forward declaration of import, and
  // a use if whose condition sits inside import.
  const struct {
    const char* source;
    bool import_loads;
  } cases[] = {
      {"sub import { my ($c, $p) = @_; require(My::Util::class_to_path($p)) }\n", true},
      {"sub import { my $c = shift; eval \"require $_\" for @_ }\n", true},
      {"sub import { require Carp; Carp->import }\nsub load { require $_[0] }\n", false},
      {"sub importer { require $_[0] }\n", false},
      {"sub import;\nsub other { require $_[0] }\n", false},
      {"sub import::helper { require $_[0] }\n", false},
      {"sub import { my $c = shift; use if (our $compiled), 'Foo' }\n", false},
  };
  // The cases carry no description, so the source text itself is streamed on failure to show which
  // one broke.
  for (const auto& c : cases) {
    EXPECT_EQ(packer::FindComputedLoads(packer::PerlCode(c.source)).import_loads, c.import_loads)
        << c.source;
  }
}

// Each case gives a description and the namespaces a computed name is built below, each ending in
// "::". It also gives the package hashes whose values are loaded, written as package and hash
// name. Last comes only_when_loaded, which the cases expect true only where every load sits at
// file level or in a use.
TEST(PackerComputedLoads, FindsTheNamespacesThatComputedNamesComeFrom) {
  struct Case {
    const char* what;
    const char* source;
    Names namespaces;
    Names tables;
    bool only_when_loaded;
  };
  // As worked examples, "My/Formats/$type.pm" yields My::Formats::, and
  // "Dpkg::Source::Package::V$major" yields Dpkg::Source::Package:: because the letter V before
  // the variable is dropped. $Ext{$name} under package Enc yields the table Enc::Ext, while with
  // no package statement $ExtModule{$n} becomes main::ExtModule. The lexical %m adds no table, so
  // only the File::Spec:: head of the path counts.
  const Case cases[] = {
      {"a file name built in the require",
       "sub load { my $type = shift; require \"My/Formats/$type.pm\" }\n", {"My::Formats::"}, {},
       false},
      {"a class built by concatenation, loaded in a string eval",
       "sub f { my $c = 'Text::' . $w; eval \"require $c\" or die }\n", {"Text::"}, {}, false},
      {"through a helper and a second variable",
       "sub e { my $pkg = \"Test2::Event::$event\"; my $file = pkg_to_file($pkg);\n"
       "  require $file; }\n",
       {"Test2::Event::"}, {}, false},
      {"a loader function with the name inline",
       "sub p { use_module(\"My::Plugin::$x\")->new }\n", {"My::Plugin::"}, {}, false},
      {"a loader called with &",
       "sub t { my $class = \"Moose::Exception::$n\"; &use_package_optimistically($class) }\n",
       {"Moose::Exception::"}, {}, false},
      {"a loop over candidate names",
       "sub h { for my $d (\"TAP::Parser::SourceHandler::$h\", $h) { eval \"use $d\"; } }\n",
       {"TAP::Parser::SourceHandler::"}, {}, false},
      {"a loop variable of another loop is not the loaded one",
       "sub a { for my $mod (map { \"Encode::$_\" } @_) { print $mod } }\n"
       "sub b { my $mod = $ExtModule{$n}; eval { require $mod } }\n",
       {}, {"main::ExtModule"}, false},
      {"a package hash, qualified by the package in force",
       "package Enc;\nour %Ext;\nsub get { my $mod = $Ext{$name} || $Ext{lc $name};\n"
       "  $mod =~ s,::,/,g; eval { require $mod } }\n",
       {}, {"Enc::Ext"}, false},
      {"a lexical hash cannot be read from outside",
       "my %m = (linux => 'Unix');\nmy $module = $m{$^O};\nrequire \"File/Spec/$module.pm\";\n",
       {"File::Spec::"}, {}, true},
      {"symbol-table names are no modules",
       "sub i { my $c = shift; no strict 'refs'; *{\"Foo::Bar::$c\"} = sub {}; require $c }\n",
       {}, {}, false},
      {"a head that does not reach the load",
       "sub j { my $n = \"Unrelated::$x\"; print $n; my $c = shift; require $c }\n", {}, {},
       false},
      {"the first letters of the name before the variable",
       "sub s { my $module = \"Dpkg::Source::Package::V$major\"; eval qq{ require $module; } }\n",
       {"Dpkg::Source::Package::"}, {}, false},
      {"a bare head in the code of a string eval",
       "sub v { my $o; eval qq{ require My::Vendor::$name; \\$o = My::Vendor::$name->new(); }; }\n",
       {"My::Vendor::"}, {}, false},
      {"literal loads compute nothing", "require Foo::Bar;\nuse_module('X::Y');\n", {}, {}, true},
      {"a condition of use if is no computed name",
       "sub f { use if (not our $compiled), 'Foo::Bar'; }\n", {}, {}, true},
  };
  // Every field is checked separately and tagged with the case's description, so a failure names
  // both the case and the field.
  for (const Case& c : cases) {
    const packer::ComputedLoads found = packer::FindComputedLoads(packer::PerlCode(c.source));
    EXPECT_EQ(found.namespaces, c.namespaces) << c.what;
    EXPECT_EQ(found.tables, c.tables) << c.what;
    EXPECT_EQ(found.only_when_loaded, c.only_when_loaded) << c.what;
  }
}

// The foreach list holds two class names and an empty string. Only the two names are expected as
// candidates: the empty string gives none. 'Not::Loaded' is also left out, because its variable is
// only printed and never reaches a load.
TEST(PackerComputedLoads, TakesTheWholeNamesALoopHandsToAComputedLoad) {
  const packer::ComputedLoads found = packer::FindComputedLoads(packer::PerlCode(
      "foreach my $class ('Pod::Simple::TranscodeSmart', 'Pod::Simple::TranscodeDumb', '') {\n"
      "  $class or die; eval \"require $class;\"; last unless $@;\n}\n"
      "my $other = 'Not::Loaded'; print $other;\n"));
  EXPECT_EQ(found.candidates, (Names{"Pod::Simple::TranscodeSmart", "Pod::Simple::TranscodeDumb"}));
}

TEST(PackerComputedLoads, TakesWholeClassNamesInStringsButNotHashKeys) {
  const packer::ComputedLoads found = packer::FindComputedLoads(packer::PerlCode(
      "my %d = (formatter_class => 'TAP::Formatter::Console', x => \"Plain\");\n"
      "my %versions = ('B::Op_private' => '5.036000');\n"
      "my $m = \"Not::A::$name\"; print 'a sentence, not::a name';\n"));
  EXPECT_EQ(found.class_names, Names{"TAP::Formatter::Console"});
  EXPECT_FALSE(found.computed);
}

// Each case lists, in the order found, the names FindPerlConstructs gives for constructs that make
// perl load a module by itself. One kind seen twice gives one entry, as $!{ENOENT} and keys %!
// give only "%!". The look-alikes give nothing: a file opened by path, a printf format, \N{U+...},
// the built-in :raw and :utf8 layers, the :lvalue and :method attributes, and print on an object.
TEST(PackerPerlConstructs, FindsWhatPerlLoadsModulesFor) {
  struct Case {
    const char* what;
    const char* source;
    Names constructs;
  };
  const Case cases[] = {
      {"in-memory files", "open(my $fh, '<', \\$text) or die;\nopen my $o, '>', \\ my $buf;\n",
       {"an in-memory file"}},
      {"a file opened by name is not", "open(my $fh, '<', $path);\n", {}},
      {"%! and $!{...}", "print 1 if $!{ENOENT};\nmy @k = keys %!;\n", {"%!"}},
      {"%+ and %-", "print $+{year};\nmy %all = %-;\n", {"%+ and %-"}},
      {"a printf format is no %-", "printf '%-10s|%+d', 'a', 1;\n", {}},
      {"\\N{NAME} but not \\N{U+...}", "my $a = \"\\N{GREEK SMALL LETTER ALPHA}\\N{U+263A}\";\n",
       {"\\N{NAME}"}},
      {"only \\N{U+...}", "my $a = \"\\N{U+263A}\";\n", {}},
      {"layers in strings", "binmode STDOUT, ':encoding(UTF-8)';\nopen my $f, '<:raw:mmap', $p;\n",
       {":encoding layer", ":mmap layer"}},
      {"built-in layers and sub attributes", "binmode STDOUT, ':raw:utf8';\nsub x :lvalue { $v }\n",
       {}},
      {"a sub attribute perl does not know", "sub handler :Local { 1 }\nsub p ($) :method { }\n",
       {"a sub attribute"}},
      {"methods on file handles", "STDOUT->autoflush(1);\n", {"a method called on a file handle"}},
      {"ordinary methods", "$obj->print('x');\n", {}},
  };
  // Only the names are compared, collected in the order FindPerlConstructs returns them.
  for (const Case& c : cases) {
    Names found;
    const packer::PerlCode code(c.source);
    for (const packer::PerlConstruct& construct : packer::FindPerlConstructs(code)) {
      found.push_back(construct.name);
    }
    EXPECT_EQ(found, c.constructs) << c.what;
  }
}

}  // namespace

namespace {

// Names built on a head that is no literal, in another sub, or handed to a
// file's own loaders: what the file shows about them.
TEST(PackerComputedLoads, NamesBuiltIndirectly) {
  // Here the head of a computed name is no literal beside the load, and loader_subs names the sub
  // holding that load. The head may come from the file's own class names, as 'My::Plugin' gives
  // My::Plugin::, or from a constant, as NS => 'My::Cmd' gives My::Cmd::. It may also come from
  // __PACKAGE__ or a literal inside a sub the load calls. In the last case the ${p}::VERSION
  // symbol-table read adds no namespace, yet g is still a loader sub.
  struct Case {
    const char* what;
    const char* source;
    Names namespaces;
    Names loader_subs;
  };
  const Case cases[] = {
      {"a variable head: the file's class names are the namespaces",
       "has namespaces => sub { ['My::Plugin'] };\n"
       "sub load { my ($s, $n) = @_; for my $ns (@{$s->namespaces}) { my $c = \"${ns}::$n\"; eval \"require $c\" } }\n",
       {"My::Plugin::"}, {"load"}},
      {"a constant head", "use constant NS => 'My::Cmd';\nsub run { my $c = NS . '::' . $_[0]; eval \"require $c\" }\n",
       {"My::Cmd::"}, {"run"}},
      {"__PACKAGE__ in a sub the load calls",
       "package My::App;\nsub class_for { __PACKAGE__ . \"::$_[0]\" }\n"
       "sub run { my $c = class_for($_[1]); eval \"require $c\" }\n",
       {"My::App::"}, {"run"}},
      {"a literal head built in another sub",
       "sub class_for { return 'My::Shape::' . ucfirst shift }\nsub make { my $c = class_for(@_); require_module($c) }\n",
       {"My::Shape::"}, {"make"}},
      {"a symbol-table name beside a load is no namespace",
       "sub f { my $p = shift; no strict 'refs'; my $v = ${\"${p}::VERSION\"}; }\n"
       "sub g { my $m = shift; eval \"require $m\" }\n",
       {}, {"g"}},
  };
  // Namespaces and loader subs are both tagged with the case's description, as in the table above.
  for (const Case& c : cases) {
    const packer::ComputedLoads found = packer::FindComputedLoads(packer::PerlCode(c.source));
    EXPECT_EQ(found.namespaces, c.namespaces) << c.what;
    EXPECT_EQ(found.loader_subs, c.loader_subs) << c.what;
  }
}

// named_calls keeps one entry per call that hands a name to a sub, in source order, under the
// sub's name without its package prefix. _use with only the literal 'Text::Wrap' is not computed,
// while load_class, which also gets $name, is computed. The import case further down shows
// import_loads set through a second sub, _make, whose string eval runs use base with its argument.
TEST(PackerComputedLoads, NamesHandedToSubsAndImportsThroughTheirSubs) {
  const packer::ComputedLoads calls = packer::FindComputedLoads(packer::PerlCode(
      "_use('Text::Wrap');\nMy::Loader::load_class($name, 'My::Middleware');\n"));
  // The assertion stops the test before indexing below could run past a shorter vector.
  ASSERT_EQ(calls.named_calls.size(), 2u);
  EXPECT_EQ(calls.named_calls[0].sub, "_use");
  EXPECT_EQ(calls.named_calls[0].names, Names{"Text::Wrap"});
  EXPECT_FALSE(calls.named_calls[0].computed);
  EXPECT_EQ(calls.named_calls[1].sub, "load_class");
  EXPECT_TRUE(calls.named_calls[1].computed);
  // An import that builds classes through a sub running "use base qw($isa)".
  EXPECT_TRUE(packer::FindComputedLoads(
                  packer::PerlCode("sub import { shift; _make(@_) }\n"
                                   "sub _make { my ($n, $isa) = @_; eval \"package $n; use base qw($isa); 1\" }\n"))
                  .import_loads);
}

}  // namespace
