// Real programs packed with one `tarvonix pack` command each run where no
// perl is installed, with the same standard output and exit status as under
// perl itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

// Fixture files, written into each program's scratch directory.
const char kJson[] = "{\"b\":[1,2,{\"c\":null}],\"a\":\"x\",\"u\":\"\\u263a\"}\n";

const char kPod[] =
    "=head1 NAME\n\ndemo - a small document\n\n=head1 DESCRIPTION\n\n"
    "Some I<text> with B<bold> and C<code>.\n\n=over 4\n\n=item * one\n\n=item * two\n\n"
    "=back\n\n=cut\n";

const char kMessyPerl[] = "my $x=1;if($x){print \"y\\n\";}  my @l=(1,2,3);\nfor(@l){print;}\n";

const char kMoose[] =
    "use strict; use warnings;\n"
    "package Point { use Moose; has x => (is => 'rw', isa => 'Int', default => 0);\n"
    "  has y => (is => 'rw', isa => 'Int');\n"
    "  sub to_string { my $s = shift; sprintf '(%d, %d)', $s->x, $s->y }\n"
    "  __PACKAGE__->meta->make_immutable; }\n"
    "package Point3D { use Moose; extends 'Point'; has z => (is => 'ro', isa => 'Int', required => 1);\n"
    "  around to_string => sub { my ($orig, $s) = @_; my $b = $s->$orig(); $b =~ s/\\)$/, ${\\ $s->z})/; $b }; }\n"
    "package main;\n"
    "my $p = Point3D->new(x => 1, y => 2, z => 3);\n"
    "print $p->to_string, \"\\n\";\n"
    "print join(',', sort map { $_->name } Point3D->meta->get_all_attributes), \"\\n\";\n"
    "eval { Point->new(x => 'abc') }; print $@ =~ /Int/ ? \"type error caught\\n\" : \"no error\\n\";\n"
    "exit 3;\n";

const char kJsonXs[] =
    "use strict; use warnings; use JSON::XS;\n"
    "my $coder = JSON::XS->new->canonical->pretty;\n"
    "my $data = decode_json('{\"name\":\"tarvonix\",\"list\":[3,1,2],\"n\":{\"t\":true,\"z\":null}}');\n"
    "$data->{list} = [sort { $a <=> $b } @{$data->{list}}];\n"
    "print $coder->encode($data);\n";

// DBI finds its driver by the data source's name at connect time.
const char kSqlite[] =
    "use strict; use warnings; use DBI; use File::Temp qw(tempdir);\n"
    "my $dir = tempdir(CLEANUP => 1);\n"
    "my $dbh = DBI->connect(\"dbi:SQLite:dbname=$dir/t.db\", '', '', { RaiseError => 1 });\n"
    "$dbh->do('create table fruit (name text, qty integer)');\n"
    "my $ins = $dbh->prepare('insert into fruit values (?, ?)');\n"
    "$ins->execute(@$_) for ['apple', 3], ['pear', 5], ['fig', 1];\n"
    "print \"$_->[0]=$_->[1]\\n\" for @{ $dbh->selectall_arrayref('select * from fruit order by qty desc') };\n"
    "print 'total ', $dbh->selectrow_array('select sum(qty) from fruit'), \"\\n\";\n"
    "$dbh->disconnect;\n";

const char kFindBinScript[] =
    "#!/usr/bin/perl -w\n"
    "use strict;\nuse FindBin;\nuse lib \"$FindBin::Bin/../lib\";\n"
    "use My::Greeter;\nuse My::Util qw(total);\n"
    "print My::Greeter->new('world')->greet, \"\\n\";\n"
    "print 'total: ', total(1 .. 10), \"\\n\";\nprint \"args: @ARGV\\n\";\n";
const char kGreeter[] =
    "package My::Greeter;\nuse strict;\n"
    "sub new { my ($c, $n) = @_; bless { name => $n }, $c }\n"
    "sub greet { \"Hello, $_[0]{name}!\" }\n1;\n";
const char kUtil[] =
    "package My::Util;\nuse strict; use Exporter 'import'; our @EXPORT_OK = ('total');\n"
    "use List::Util ();\nsub total { List::Util::sum(@_) }\n1;\n";

// The classic silent failure: an optional module loaded inside eval.
const char kOptionalMd5[] =
    "use strict; use warnings;\n"
    "my $md5 = eval { require Digest::MD5; Digest::MD5::md5_hex('tarvonix') } || '(no Digest::MD5)';\n"
    "print \"$md5\\n\";\n";

// A module named only at run time: no scan can see it, a run does.
const char kComputedModule[] =
    "use strict; use warnings;\n"
    "my $module = join '::', 'Text', 'Wrap';\n"
    "eval \"require $module; 1\" or die $@;\n"
    "{ no warnings 'once'; $Text::Wrap::columns = 30; }\n"
    "print Text::Wrap::wrap('', '  ', join ' ', ('word') x 12), \"\\n\";\n";

// A file loaded by a computed name, named for the packer by a comment.
const char kIncludeScript[] =
    "use strict; use warnings;\nuse FindBin;\nuse lib $FindBin::Bin;\n"
    "#tarvonix_include conf/settings.pl\n"
    "my $file = join '/', 'conf', 'settings.pl';\n"
    "my $settings = do $file or die \"no settings: $@ $!\";\n"
    "print \"colour=$settings->{colour}\\n\";\n";
const char kSettings[] = "{ colour => 'teal' };\n";

// Exception::Class records its own file in %INC under the name of every
// class it declares, here My::Err's: the file perl opened for My/Err.pm is
// the one to pack.
const char kErrMain[] =
    "use FindBin; use lib \"$FindBin::Bin/lib\"; use My::Err; print My::Err->hello, \"\\n\";\n"
    "eval { My::Err->throw(error => 'boom') }; print ref $@, ': ', $@->error, \"\\n\";\n";
const char kErrModule[] =
    "package My::Err; use Exception::Class ('My::Err' => {description => 'x'});\n"
    "sub hello { \"hello\" } 1;\n";

// The class comes from a configuration file; the program names only the
// namespace it lives in.
const char kShapesMain[] =
    "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/lib\";\n"
    "open my $conf, '<', 'shapes.conf' or die \"shapes.conf: $!\";\n"
    "while (my $line = <$conf>) {\n"
    "  next unless $line =~ /^shape\\s*=\\s*(\\w+)/;\n"
    "  my $class = 'My::Shape::' . $1;\n"
    "  eval \"require $class; 1\" or die $@;\n"
    "  printf \"%s %.2f\\n\", $class, $class->new(2)->area;\n"
    "}\n";
const char kCircle[] =
    "package My::Shape::Circle; use parent -norequire, 'My::Shape::Base';\n"
    "sub area { 3.14159265 * $_[0]{size} ** 2 }\n"
    "package My::Shape::Base; sub new { bless { size => $_[1] }, $_[0] }\n1;\n";
const char kSquare[] =
    "package My::Shape::Square; sub new { bless { size => $_[1] }, $_[0] }\n"
    "sub area { $_[0]{size} ** 2 }\n1;\n";

// Text::Wrap by a name put together from a literal namespace.
const char kComputedText[] =
    "use strict; use warnings;\n"
    "sub wrapper { my $which = shift; my $class = 'Text::' . $which;\n"
    "  eval \"require $class; 1\" or die $@; return $class }\n"
    "my $class = wrapper(join '', 'W', 'rap');\n"
    "{ no warnings 'once'; $Text::Wrap::columns = 20; }\n"
    "print Text::Wrap::wrap('', '  ', join ' ', ('word') x 8), \"\\n\";\n";

// Constructs perl loads modules for, in a module the program requires only
// when it runs (so that compiling the program shows none of them).
// (Its lib directory is found without FindBin, whose Cwd loads Errno.)
const char kConstructsMain[] =
    "use strict; use warnings; use lib ($0 =~ m{^(.*)/} ? $1 : '.') . '/lib';\n"
    "require My::Constructs; My::Constructs::run(@ARGV);\n";
const char kInMemory[] =
    "package My::Constructs; use strict; use warnings;\n"
    "sub run { my $text = \"one\\ntwo\\n\"; open(my $fh, '<', \\$text) or die;\n"
    "  my @lines = <$fh>; print scalar(@lines), \" lines, last: $lines[-1]\";\n"
    "  my $out = ''; open(my $o, '>', \\$out) or die; print $o 'x' x 3; close $o; print \"$out\\n\" }\n1;\n";
const char kErrnoCaptures[] =
    "package My::Constructs; use strict; use warnings;\n"
    "sub run { open(my $fh, '<', '/nonexistent/tarvonix') or print $!{ENOENT} ? \"ENOENT\\n\" : \"other\\n\";\n"
    "  print join(',', grep { $!{$_} } 'ENOENT', 'EACCES'), \"\\n\";\n"
    "  '2024-05' =~ /(?<y>\\d+)-(?<m>\\d+)/ or die; print \"$+{y}/$+{m} \", scalar(keys %-), \"\\n\"; }\n1;\n";
const char kCharName[] =
    "package My::Constructs; use strict; use warnings;\n"
    "sub run { binmode STDOUT, ':utf8'; my $a = \"\\N{GREEK SMALL LETTER ALPHA}\";\n"
    "  printf \"%s U+%04X %d\\n\", $a, ord $a, length $a }\n1;\n";

// A perl started through $^X runs a script the packer is not told about:
// only running the program (-x) shows what that child loads.
const char kParent[] =
    "use strict; use warnings;\n"
    "my $status = system($^X, 'helper.code', 'from the child');\n"
    "print \"child status: $status\\n\";\n";
const char kHelper[] =
    "use Text::Abbrev; my %a = abbrev(qw(list load)); print join(',', sort keys %a), \"\\n\";\n"
    "print \"@ARGV\\n\";\n";

// prove's tests use Test::More, which prove itself never loads.
const char kProveBasic[] = "use Test::More tests => 2;\nok(1, 'first');\nis(2, 2, 'second');\n";
const char kProveMore[] =
    "use strict; use Test::More; use List::Util qw(sum);\n"
    "is(sum(1, 2), 3, 'sum');\nTODO: { local $TODO = 'later'; ok(0, 'todo') }\n"
    "SKIP: { skip 'net', 1 }\nis_deeply([1, {a => 2}], [1, {a => 2}], 'deep');\ndone_testing;\n";

// A class loaded while the program runs names its base class to the import
// of a module of its own, which loads it (as Mojo::Base does): the base
// class is packed because that import is read to load what it is given.
const char kImportLoaderApp[] =
    "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/src\";\n"
    "sub run { require My::Cmd; My::Cmd->new->hello }\nrun();\n";
const char kImportLoader[] =
    "package My::Base;\nuse strict;\n"
    "sub path_of { (my $p = shift) =~ s{::}{/}g; \"$p.pm\" }\n"
    "sub import { my ($class, $parent) = @_; return unless $parent;\n"
    "  require(My::Base::path_of($parent)); no strict 'refs'; push @{caller() . '::ISA'}, $parent }\n1;\n";
// The base class is of another family than the class naming it: no other
// rule (class names in a module's own namespace) packs it.
const char kImportLoaderUser[] = "package My::Cmd;\nuse My::Base 'Shared::Parent';\n1;\n";
const char kImportLoaderParent[] =
    "package Shared::Parent;\nsub new { bless {}, shift }\nsub hello { print \"hello from the parent\\n\" }\n1;\n";

struct Program {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written before packing
  std::vector<std::string> pack;  // arguments of `tarvonix pack`, in the scratch directory
  std::string exe;                // the executable it writes there
  std::string script;             // what perl runs
  std::vector<std::string> args;
  std::string stdin_text;
  std::vector<std::string> hide;  // more files for hide-perl to hide
  std::vector<std::string> modules = {};  // beyond perl's own, that the program needs
};

std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }

// prove prints its own CPU times; everything else must match byte for byte.
std::string WithoutTimings(std::string text) {
  const size_t tests = text.find("Tests=");
  const size_t at = tests == std::string::npos ? tests : text.find(',', tests);
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at);
  return text.erase(at, end - at);
}

class PackedProgram : public ::testing::TestWithParam<Program> {};

TEST_P(PackedProgram, RunsWithoutPerlLikePerl) {
  E2E_REQUIRE_HIDDEN_PERL();
  const Program& program = GetParam();
  E2E_REQUIRE_PERL_MODULES(program.modules);
  e2e::ScratchDir dir;
  for (const auto& [name, text] : program.files) dir.Write(name, text);

  std::vector<std::string> pack{e2e::PackerPath(), "pack"};
  pack.insert(pack.end(), program.pack.begin(), program.pack.end());
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult packed = e2e::Run(pack, in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_NE(packed.out.find("tarvonix: packed "), std::string::npos) << packed.out;
  EXPECT_EQ(packed.err, "");

  e2e::RunOptions run = in_dir;
  run.stdin_text = program.stdin_text;
  std::vector<std::string> perl{"perl", program.script};
  perl.insert(perl.end(), program.args.begin(), program.args.end());
  const e2e::RunResult expected = e2e::Run(perl, run);

  std::vector<std::string> hidden{e2e::HidePerlPath()};
  for (const std::string& path : program.hide) {
    hidden.push_back("--hide");
    hidden.push_back(path);
  }
  hidden.push_back("./" + program.exe);
  hidden.insert(hidden.end(), program.args.begin(), program.args.end());
  const e2e::RunResult actual = e2e::Run(hidden, run);

  EXPECT_FALSE(expected.out.empty()) << expected.err;
  EXPECT_EQ(WithoutTimings(actual.out), WithoutTimings(expected.out)) << actual.err;
  EXPECT_EQ(actual.status, expected.status) << actual.err;

  const e2e::RunResult verified = e2e::Run({e2e::PackerPath(), "verify", program.exe}, in_dir);
  EXPECT_EQ(verified.status, 0) << verified.err;
}

const char kSystemSqlite[] = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";

INSTANTIATE_TEST_SUITE_P(
    Programs, PackedProgram,
    ::testing::Values(
        // The README's demo, as scripts/demo.sh packs it.
        Program{"demo", {{"out/.keep", ""}},
                {"-o", "out/demo", TARVONIX_SOURCE_DIR "/examples/demo/demo.pl"}, "out/demo",
                TARVONIX_SOURCE_DIR "/examples/demo/demo.pl", {"3", "1", "4", "1", "5"}, "", {}},
        Program{"json_pp", {}, {"/usr/bin/json_pp"}, "json_pp", "/usr/bin/json_pp", {}, kJson, {}},
        Program{"pod2text", {{"doc.pod", kPod}}, {"/usr/bin/pod2text"}, "pod2text",
                "/usr/bin/pod2text", {"doc.pod"}, "", {}},
        // prove runs each .t file with $^X, which in a packaged program is
        // the program itself acting as perl; -M packs what the tests (not
        // prove) load.
        Program{"prove",
                {{"t/basic.t", "use Test::More tests => 2;\nok(1, 'first');\nis(2, 2, 'second');\n"},
                 {"t/more.t", "use strict; use Test::More; use List::Util qw(sum);\n"
                              "is(sum(1, 2), 3, 'sum');\nTODO: { local $TODO = 'later'; ok(0, 'todo') }\n"
                              "SKIP: { skip 'net', 1 }\ndone_testing;\n"}},
                {"-M", "Test::More", "-M", "List::Util", "/usr/bin/prove"}, "prove",
                "/usr/bin/prove", {"t"}, "", {}},
        Program{"ack", {{"src/doc.pod", kPod}, {"src/a/notes.txt", "more text\nnothing\nTEXT\n"}},
                {"/usr/bin/ack"}, "ack", "/usr/bin/ack",
                {"--noenv", "--nofilter", "--sort-files", "-i", "text", "src"}, "", {}, {"App::Ack"}},
        Program{"perltidy", {{"messy.pl", kMessyPerl}}, {"/usr/bin/perltidy"}, "perltidy",
                "/usr/bin/perltidy", {"-st", "-npro", "messy.pl"}, "", {}, {"Perl::Tidy"}},
        Program{"moose", {{"moose.pl", kMoose}}, {"moose.pl"}, "moose", "moose.pl", {}, "", {},
                {"Moose"}},
        Program{"base_class_named_to_an_import",
                {{"out/.keep", ""}, {"app.pl", kImportLoaderApp}, {"src/My/Base.pm", kImportLoader},
                 {"src/My/Cmd.pm", kImportLoaderUser}, {"src/Shared/Parent.pm", kImportLoaderParent}},
                {"-o", "out/app", "app.pl"}, "out/app", "app.pl", {}, "", {}},
        Program{"json_xs", {{"jx.pl", kJsonXs}}, {"jx.pl"}, "jx", "jx.pl", {}, "", {}, {"JSON::XS"}},
        Program{"dbd_sqlite", {{"db.pl", kSqlite}}, {"db.pl"}, "db", "db.pl", {}, "", {},
                {"DBD::SQLite"}},
        Program{"dbd_sqlite_without_libsqlite", {{"db.pl", kSqlite}}, {"db.pl"}, "db", "db.pl",
                {}, "", {kSystemSqlite}, {"DBD::SQLite"}},
        Program{"findbin_lib",
                {{"app/bin/report.pl", kFindBinScript},
                 {"app/lib/My/Greeter.pm", kGreeter},
                 {"app/lib/My/Util.pm", kUtil}},
                {"app/bin/report.pl"}, "report", "app/bin/report.pl", {"a", "b"}, "", {}},
        Program{"optional_module_in_eval", {{"md5.pl", kOptionalMd5}}, {"md5.pl"}, "md5",
                "md5.pl", {}, "", {}},
        // The module's name is put together at run time: -x runs the program
        // once, or -M names the module.
        Program{"computed_module_name_with_run", {{"dyn.pl", kComputedModule}},
                {"-x", "dyn.pl"}, "dyn", "dyn.pl", {}, "", {}},
        Program{"computed_module_name_with_M", {{"dyn.pl", kComputedModule}},
                {"-M", "Text::Wrap", "dyn.pl"}, "dyn", "dyn.pl", {}, "", {}},
        // Packed to another directory, so the file can only come from the archive.
        Program{"include_comment",
                {{"conf.pl", kIncludeScript}, {"conf/settings.pl", kSettings}, {"out/.keep", ""}},
                {"-o", "out/conf", "conf.pl"}, "out/conf", "conf.pl", {}, "", {}},
        // Discovery, first try, no -x or -M. Programs with a lib directory
        // are packed into another directory, where that lib does not exist:
        // their modules can only come from the archive.
        Program{"exception_class_names_its_classes",
                {{"main.pl", kErrMain}, {"lib/My/Err.pm", kErrModule}, {"out/.keep", ""}},
                {"-o", "out/main", "main.pl"}, "out/main", "main.pl", {}, "", {},
                {"Exception::Class"}},
        // Encode finds UTF-16's module through its table of encodings.
        Program{"json_pp_utf16", {}, {"/usr/bin/json_pp"}, "json_pp", "/usr/bin/json_pp", {},
                std::string("{\0\"\0a\0\"\0:\0\"\0\xe9\0\"\0}\0", 18), {}},
        Program{"piconv_euc_jp", {}, {"/usr/bin/piconv"}, "piconv", "/usr/bin/piconv",
                {"-f", "utf8", "-t", "euc-jp"}, "h\xc3\xa9llo \xe6\x97\xa5\xe6\x9c\xac\n", {}},
        Program{"prove_test_more_without_M",
                {{"t/basic.t", kProveBasic}, {"t/more.t", kProveMore}},
                {"/usr/bin/prove", "--", "t"}, "prove", "/usr/bin/prove", {"t"}, "", {}},
        Program{"class_named_in_a_configuration_file",
                {{"shapes.pl", kShapesMain}, {"shapes.conf", "shape = Square\nshape = Circle\n"},
                 {"lib/My/Shape/Circle.pm", kCircle}, {"lib/My/Shape/Square.pm", kSquare},
                 {"out/.keep", ""}},
                {"-o", "out/shapes", "shapes.pl"}, "out/shapes", "shapes.pl", {}, "", {}},
        Program{"child_perl_traced_with_run",
                {{"parent.pl", kParent}, {"helper.code", kHelper}}, {"-x", "parent.pl"},
                "parent", "parent.pl", {}, "", {}},
        Program{"computed_text_module", {{"text.pl", kComputedText}}, {"text.pl"}, "text",
                "text.pl", {}, "", {}},
        Program{"in_memory_file",
                {{"c.pl", kConstructsMain}, {"lib/My/Constructs.pm", kInMemory}, {"out/.keep", ""}},
                {"-o", "out/c", "c.pl"}, "out/c", "c.pl", {}, "", {}},
        Program{"errno_and_named_captures",
                {{"c.pl", kConstructsMain}, {"lib/My/Constructs.pm", kErrnoCaptures},
                 {"out/.keep", ""}},
                {"-o", "out/c", "c.pl"}, "out/c", "c.pl", {}, "", {}},
        Program{"character_name",
                {{"c.pl", kConstructsMain}, {"lib/My/Constructs.pm", kCharName}, {"out/.keep", ""}},
                {"-o", "out/c", "c.pl"}, "out/c", "c.pl", {}, "", {}}),
    [](const ::testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
