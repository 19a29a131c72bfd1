// Programs of our own, one for each way a program may load what no literal
// `use` names, packed with one plain `tarvonix pack` and run with perl hidden:
// the same output and status as under perl. Their modules stand in a
// directory beside the program that the executable (written to out/) cannot
// see, so that they can only come from its archive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

struct DiscoveryCase {
  const char* name;
  // Written into the scratch directory; "@DIR@" in a text stands for the
  // scratch directory's path (a program naming an absolute directory).
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> pack;  // tarvonix pack's arguments before the script
  std::string script = "app.pl";
  std::vector<std::string> args = {};
  // Moved away after packing and after perl ran: what the target machine
  // does not have (a program's absolute library directory).
  std::string move_away = "";
  // Run from this subdirectory ("" for the scratch directory), perl with
  // the script's absolute path and the executable by its absolute path.
  std::string run_from = "";
  // Built in the scratch directory before packing (sh -c), with @PERL@
  // standing for the configured perl.
  std::string build = "";
};

std::ostream& operator<<(std::ostream& out, const DiscoveryCase& c) { return out << c.name; }

std::string Substitute(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The lib directory of a program that finds it through FindBin.
const char kFindBinLib[] = "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/lib\";\n";

// A class whose namespaces are an attribute's default, a command class
// built by __PACKAGE__ in one sub and loaded in another.
const char kPluginApp[] =
    "package My::App;\nuse strict;\n"
    "sub new { bless { namespaces => ['My::Plugin'] }, shift }\n"
    "sub namespaces { $_[0]{namespaces} }\n"
    "sub plugin { my ($self, $name) = @_;\n"
    "  for my $ns (@{ $self->namespaces }) { my $class = \"${ns}::$name\";\n"
    "    return $class->new if eval \"require $class; 1\" }\n"
    "  die \"no plugin $name\" }\n1;\n";
const char kCommands[] =
    "package My::App::Cmd;\nuse strict;\n"
    "sub class_for { my $n = shift; return __PACKAGE__ . '::' . ucfirst $n }\n"
    "sub run { my $class = class_for($_[1]); eval \"require $class; 1\" or die $@; $class->go }\n1;\n";

// A loader taking the namespace as a separate argument, a module's own
// loader, and an import that makes classes through `use base` in a sub.
const char kLoader[] =
    "package My::Loader;\nuse strict;\n"
    "sub load_class { my ($class, $prefix) = @_; $class = \"${prefix}::$class\" if $prefix;\n"
    "  eval \"require $class; 1\" or die $@; $class }\n"
    "sub _use { my $m = shift; eval \"use $m (); 1\" or die $@ }\n1;\n";
const char kDeclare[] =
    "package My::Declare;\n"
    "sub import { my $class = shift; while (my ($name, $def) = splice @_, 0, 2) { _make($name, $def->{isa}) } }\n"
    "sub _make { my ($name, $isa) = @_; eval \"package $name; use base qw($isa); 1\" or die $@ }\n1;\n";

// An XS module whose boot code loads a module of its own.
const char kXsBoot[] =
    "#define PERL_NO_GET_CONTEXT\n#define XS_VERSION \"0.01\"\n"
    "#include \"EXTERN.h\"\n#include \"perl.h\"\n#include \"XSUB.h\"\n"
    "XS_EXTERNAL(boot_My__Kw);\nXS_EXTERNAL(boot_My__Kw) {\n  dVAR; dXSBOOTARGSXSAPIVERCHK;\n"
    "  load_module(PERL_LOADMOD_NOIMPORT, newSVpvs(\"My::Kw::Parser\"), NULL);\n"
    "  Perl_xs_boot_epilog(aTHX_ ax);\n}\n";

const char kParsers[] =
    "package My::Parsers;\nuse strict; use File::Basename qw(dirname);\n"
    "sub all { open my $fh, '<', dirname(__FILE__) . '/Parsers/parsers.ini' or die \"parsers.ini: $!\";\n"
    "  map { /^\\s*class\\s*=\\s*(\\S+)/ ? do { my $c = $1; eval \"require $c; 1\" or die $@; $c } : () } <$fh> }\n1;\n";

// Found along @INC, as perl's own modules find their data.
const char kBlocks[] =
    "package My::Blocks;\nuse strict;\n"
    "sub first { my ($file) = grep { -f } map { \"$_/unicore/Blocks.txt\" } @INC;\n"
    "  open my $fh, '<', $file or die 'no Blocks.txt'; while (<$fh>) { return $1 if /^0000\\.\\.007F; (.*)/ } }\n1;\n";

// A module of an absolute library directory that hard-codes its data's
// place there.
const char kWidget[] =
    "package My::Widget;\nuse strict; use File::Basename qw(basename);\n"
    "sub scripts { map { basename($_) } glob '@DIR@/share/app/assets/js/*.js' }\n1;\n";

const char kChildPerl[] =
    "use strict; use warnings;\n"
    "# A build step in a child perl writes its $^X for a later step, as\n"
    "# Makefile.PL writes PERL into a Makefile.\n"
    "system($^X, '-e', 'open my $fh, \">\", \"perl.path\" or die; print $fh $^X') == 0 or die 'child failed';\n"
    "open my $fh, '<', 'perl.path' or die; my $perl = <$fh>;\n"
    "print system($perl, '-e', 'print qq{later step ran\\n}') == 0 ? \"done\\n\" : \"later step failed: $?\\n\";\n";

const char kDataIdioms[] =
    "use strict; use warnings; use FindBin; use File::Basename qw(dirname);\n"
    "sub first_line { open my $fh, '<', $_[0] or return \"cannot open $_[0]: $!\"; my $l = <$fh>; chomp $l; $l }\n"
    "print first_line(\"$FindBin::Bin/data.json\"), \"\\n\";\n"
    "print first_line(dirname(__FILE__) . '/data.json'), \"\\n\";\n"
    "print first_line(dirname($0) . '/conf/app.ini'), \"\\n\";\n"
    "print -e \"$FindBin::Bin/missing.txt\" ? \"odd\\n\" : \"no missing.txt\\n\";\n";

// Class names in a comment and in POD are not loaded by the program, even
// where it loads names it computes.
const char kPrecision[] =
    "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/lib\";\n"
    "my $class = 'My::Shape::' . (shift || 'Square');  # or 'My::Heavy::Thing'\n"
    "eval \"require $class; 1\" or die $@; print $class->area(3), \"\\n\";\n"
    "__END__\n=head1 SEE ALSO\n\nC<'My::Heavy::Other'>\n";

const DiscoveryCase kCases[] = {
    {"names_in_an_attribute_and_built_by_package",
     {{"app.pl", std::string(kFindBinLib) + "require My::App; require My::App::Cmd;\n"
                 "print My::App->new->plugin('Hello')->run, \"\\n\", My::App::Cmd->run('list'), \"\\n\";\n"},
      {"lib/My/App.pm", kPluginApp},
      {"lib/My/Plugin/Hello.pm", "package My::Plugin::Hello; sub new { bless {}, shift } sub run { 'plugin' } 1;\n"},
      {"lib/My/App/Cmd.pm", kCommands},
      {"lib/My/App/Cmd/List.pm", "package My::App::Cmd::List; sub go { 'listing' } 1;\n"}},
     {}},
    {"names_handed_to_loaders_and_imports",
     {{"app.pl", std::string(kFindBinLib) + "require My::Loader;\n"
                 "print My::Loader::load_class('Gzip', 'My::Middleware')->wrap('body'), \"\\n\";\n"
                 "My::Loader::_use('Text::Abbrev'); print join(',', sort keys %{ Text::Abbrev::abbrev('ab') }), \"\\n\";\n"
                 "require My::Errors; print ref(My::Err::NotFound->new), ' ', My::Err::NotFound->kind, \"\\n\";\n"},
      {"lib/My/Loader.pm", kLoader},
      {"lib/My/Middleware/Gzip.pm", "package My::Middleware::Gzip; sub wrap { \"gzip($_[1])\" } 1;\n"},
      {"lib/My/Declare.pm", kDeclare},
      {"lib/My/Errors.pm", "package My::Errors;\nuse My::Declare ('My::Err::NotFound' => { isa => 'My::Err::Base' });\n1;\n"},
      {"lib/My/Err/Base.pm", "package My::Err::Base; sub new { bless {}, shift } sub kind { 'base' } 1;\n"}},
     {}},
    {"module_loaded_by_xs_boot_code",
     {{"app.pl", std::string(kFindBinLib) + "sub later { require My::Kw; print My::Kw::Parser->parse, \"\\n\" } later();\n"},
      {"kw.c", kXsBoot},
      {"lib/My/Kw.pm", "package My::Kw; our $VERSION = '0.01'; require XSLoader; XSLoader::load('My::Kw', $VERSION); 1;\n"},
      {"lib/My/Kw/Parser.pm", "package My::Kw::Parser; sub parse { 'parsed' } 1;\n"},
      {"lib/auto/My/Kw/.keep", ""}},
     {}, "app.pl", {}, "", "",
     "cc -shared -fPIC $(@PERL@ -MExtUtils::Embed -e ccopts) -o lib/auto/My/Kw/Kw.so kw.c"},
    {"modules_named_in_a_data_file",
     {{"app.pl", std::string(kFindBinLib) + "use My::Parsers; print join(' ', map { \"$_=\" . $_->sep } My::Parsers::all()), \"\\n\";\n"},
      {"lib/My/Parsers.pm", kParsers},
      {"lib/My/Parsers/parsers.ini", "[csv]\nclass = My::Parser::CSV\n[tsv]\nclass = My::Parser::TSV\n"},
      {"lib/My/Parser/CSV.pm", "package My::Parser::CSV; sub sep { ',' } 1;\n"},
      {"lib/My/Parser/TSV.pm", "package My::Parser::TSV; sub sep { 'tab' } 1;\n"}},
     {}},
    {"data_file_found_along_inc",
     {{"app.pl", std::string(kFindBinLib) + "sub later { require My::Blocks; print My::Blocks::first(), \"\\n\" } later();\n"},
      {"lib/My/Blocks.pm", kBlocks}},
     {}},
    {"absolute_library_directory_and_its_data",
     {{"app.pl", "use strict; use warnings; use lib '@DIR@/share/app'; use My::Widget;\n"
                 "print join(',', My::Widget::scripts()), ' ', $INC{'My/Widget.pm'} =~ m{/My/Widget\\.pm$} ? 'found' : 'lost', \"\\n\";\n"},
      {"share/app/My/Widget.pm", kWidget},
      {"share/app/assets/js/app.js", "var a = 1;\n"},
      {"share/app/assets/js/util.js", "var b = 2;\n"}},
     {}, "app.pl", {}, "share"},
    {"use_if_with_any_condition",
     {{"app.pl", std::string(kFindBinLib) + "sub later { require My::Cond; print My::Cond::words(), \"\\n\" } later();\n"},
      {"lib/My/Cond.pm", "package My::Cond;\nuse if !$ENV{TARVONIX_NO_SUCH_VARIABLE}, 'Text::Abbrev';\n"
                         "sub words { join ',', sort keys %{ Text::Abbrev::abbrev('go') } }\n1;\n"}},
     {}},
    {"child_perl_keeps_the_programs_perl", {{"app.pl", kChildPerl}}, {}},
    {"data_files_below_the_programs_directory",
     {{"app.pl", kDataIdioms}, {"data.json", "{\"n\":1}\n"}, {"conf/app.ini", "x=2\n"}, {"elsewhere/.keep", ""}},
     {"-a", "data.json", "-a", "conf/app.ini=conf/app.ini"}, "app.pl", {}, "", "elsewhere"},
    {"class_names_in_comments_and_pod_are_not_loads",
     {{"app.pl", kPrecision},
      {"lib/My/Shape/Square.pm", "package My::Shape::Square; sub area { $_[1] ** 2 } 1;\n"},
      {"lib/My/Heavy/Thing.pm", "package My::Heavy::Thing; 1;\n"},
      {"lib/My/Heavy/Other.pm", "package My::Heavy::Other; 1;\n"}},
     {}},
};

class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, PackedPlainlyRunsWithoutPerlLikePerl) {
  E2E_REQUIRE_HIDDEN_PERL();
  const DiscoveryCase& c = GetParam();
  e2e::ScratchDir dir;
  for (const auto& [name, text] : c.files) dir.Write(name, Substitute(text, "@DIR@", dir.path()));
  dir.Write("out/.keep", "");
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  if (!c.build.empty()) {
    const e2e::RunResult built = e2e::Run({"sh", "-c", Substitute(c.build, "@PERL@", e2e::PerlPath())}, in_dir);
    ASSERT_EQ(built.status, 0) << built.out << built.err;
  }

  std::vector<std::string> pack{e2e::PackerPath(), "pack", "-o", "out/app"};
  pack.insert(pack.end(), c.pack.begin(), c.pack.end());
  pack.push_back(c.script);
  const e2e::RunResult packed = e2e::Run(pack, in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(packed.err, "");
  // Nothing is left for the check to find.
  EXPECT_EQ(packed.out.find("tarvonix: check:"), std::string::npos) << packed.out;

  e2e::RunOptions run;
  run.cwd = c.run_from.empty() ? dir.path() : dir.Path(c.run_from);
  std::vector<std::string> perl{e2e::PerlPath(), dir.Path(c.script)};
  perl.insert(perl.end(), c.args.begin(), c.args.end());
  const e2e::RunResult expected = e2e::Run(perl, run);
  ASSERT_FALSE(expected.out.empty()) << expected.err;

  std::vector<std::string> exe{dir.Path("out/app")};
  exe.insert(exe.end(), c.args.begin(), c.args.end());
  // Where perl is installed, nothing comes from its directories: no advice
  // line is printed.
  const e2e::RunResult beside_perl = e2e::Run(exe, run);
  EXPECT_EQ(beside_perl.out, expected.out) << beside_perl.err;

  if (!c.move_away.empty()) {
    ASSERT_TRUE(platform::RenameFile(dir.Path(c.move_away), dir.Path(c.move_away + ".away")));
  }
  std::vector<std::string> hidden{e2e::HidePerlPath()};
  hidden.insert(hidden.end(), exe.begin(), exe.end());
  const e2e::RunResult actual = e2e::Run(hidden, run);
  EXPECT_EQ(actual.out, expected.out) << actual.err;
  EXPECT_EQ(actual.status, expected.status) << actual.err;

  if (std::string(c.name) == "class_names_in_comments_and_pod_are_not_loads") {
    const e2e::RunResult listed = e2e::Run({e2e::PackerPath(), "list", "out/app"}, in_dir);
    EXPECT_NE(listed.out.find("My/Shape/Square.pm"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find("My/Heavy"), std::string::npos) << listed.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, Discovery, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DiscoveryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The check after packing names what the executable would take from the
// disk once perl is gone, with the option that packs it.
TEST(PackCheck, NamesWhatComesFromTheDiskWithTheOptionThatAddsIt) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir;
  dir.Write("app.pl", "use strict; use Text::Abbrev;\nprint join(',', sort keys %{ abbrev('ab') }), \"\\n\";\n");
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult left_out =
      e2e::Run({e2e::PackerPath(), "pack", "-X", "Text::Abbrev", "app.pl"}, in_dir);
  ASSERT_EQ(left_out.status, 0) << left_out.err;
  EXPECT_NE(left_out.out.find("tarvonix: check: Text/Abbrev.pm is missing: add it with -M Text::Abbrev\n"),
            std::string::npos)
      << left_out.out;
  const e2e::RunResult whole = e2e::Run({e2e::PackerPath(), "pack", "app.pl"}, in_dir);
  ASSERT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.out.find("tarvonix: check"), std::string::npos) << whole.out;
  const e2e::RunResult unchecked =
      e2e::Run({e2e::PackerPath(), "pack", "--no-check", "-X", "Text::Abbrev", "app.pl"}, in_dir);
  EXPECT_EQ(unchecked.out.find("tarvonix: check"), std::string::npos) << unchecked.out;
}

}  // namespace
