// Programs that read their own files: data beside their modules, share
// directories, plugins found by listing a directory of @INC. Packed with one
// `tarvonix pack` command each and run where no perl is installed, from a
// directory that holds none of their sources, they print what perl prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

// Mojolicious::Lite: Mojo::Util reads its entity table beside itself at
// start, the not-found page comes from Mojolicious' own templates, the
// command list from listing the Mojolicious::Command namespace.
const char kMojoApp[] =
    "use Mojolicious::Lite -signatures;\n"
    "app->log->level('fatal');\n"
    "get '/hello' => sub ($c) {\n"
    "  $c->render(template => 'hello', name => 'tarvonix',\n"
    "             static => app->static->file('greeting.txt')->slurp) };\n"
    "app->start;\n"
    "__DATA__\n"
    "@@ hello.html.ep\n"
    "Hello <%= $name %>, <%= Mojo::Util::html_unescape('&eacute;&hearts;') %>: <%= $static %>\n";

// Plugins of its own lib/ and of a core namespace, found by Module::Pluggable
// (File::Find over every @INC directory); a data file with CR LF beside the
// module that reads it; glob and opendir over the packed namespace.
const char kPluggableApp[] =
    "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/lib\";\n"
    "use My::App;\n"
    "print join(',', My::App->plugins), \"\\n\";\n"
    "print join(',', map { $_->name } My::App->plugins), \"\\n\";\n"
    "print join(',', My::App->core), \"\\n\";\n"
    "print unpack('H*', My::App->resource), \"\\n\";\n"
    "(my $dir = $INC{'My/Plugin/Alpha.pm'}) =~ s{/Alpha\\.pm\\z}{};\n"
    "print join(',', map { m{([^/]+)\\z} } glob(\"$dir/*.pm\")), \"\\n\";\n"
    "opendir my $dh, $dir or die \"opendir: $!\";\n"
    "print join(',', sort readdir $dh), \"\\n\";\n"
    "rewinddir $dh; my $n = () = readdir $dh; closedir $dh; print \"$n entries\\n\";\n"
    "print -d $dir ? 'dir ' : 'nodir ', -f \"$dir/Beta.pm\" ? 'file ' : 'nofile ',\n"
    "      -s \"$dir/Beta.pm\", ' ', -e \"$dir/Zeta.pm\" ? 'zeta' : 'nozeta', \"\\n\";\n";
const char kPluggableModule[] =
    "package My::App;\nuse strict; use warnings; use File::Basename ();\n"
    "use Module::Pluggable search_path => ['My::Plugin'], require => 1;\n"
    "use Module::Pluggable sub_name => 'core', search_path => ['File::Spec'];\n"
    "sub resource {\n"
    "  my $file = File::Basename::dirname(__FILE__) . '/App/resources/crlf.txt';\n"
    "  open my $fh, '<', $file or die \"$file: $!\"; binmode $fh; local $/; <$fh> }\n"
    "1;\n";
std::string Plugin(const std::string& name) {
  return "package My::Plugin::" + name + ";\nsub name { '" + name + "' }\n1;\n";
}

// A program named like its own namespace ("app" beside "App/", as "mojo"
// beside "Mojo/"), whose module reads a file beside itself.
const char kNamedLikeItsNamespace[] =
    "use strict; use warnings; use FindBin; use lib \"$FindBin::Bin/lib\"; use App::Table;\n"
    "print App::Table::rows(), \"\\n\";\n";
const char kNamespaceModule[] =
    "package App::Table;\nuse File::Basename ();\n"
    "sub rows { my $f = File::Basename::dirname(__FILE__) . '/resources/rows.txt';\n"
    "  open my $fh, '<', $f or die \"$f: $!\"; local $/; <$fh> }\n1;\n";

// DBI lists the drivers it finds in the DBD directories of @INC.
const char kDbiDrivers[] =
    "use strict; use warnings; use DBI;\n"
    "print join(',', DBI->available_drivers(1)), \"\\n\";\n";

// A distribution of our own with a share directory, installed in a -I tree.
const char kShareDirApp[] =
    "use strict; use warnings; use Foo::Bar; use File::ShareDir qw(dist_file module_file);\n"
    "open my $fh, '<', dist_file('Foo-Bar', 'data/table.txt') or die $!; print <$fh>;\n"
    "print -s dist_file('Foo-Bar', 'logo.bin'), \"\\n\";\n"
    "print Foo::Bar::greeting(), \"\\n\";\n";

struct Program {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // written before packing
  std::vector<std::string> pack;           // `tarvonix pack` arguments (writes out/app)
  std::vector<std::string> perl_switches;  // for the run under perl
  std::string script;
  std::vector<std::string> args;
  std::vector<std::string> modules = {};  // beyond perl's own, that the program needs
};

std::ostream& operator<<(std::ostream& out, const Program& p) { return out << p.name; }

class ProgramReadingItsFiles : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramReadingItsFiles, RunsWithoutPerlLikePerl) {
  E2E_REQUIRE_HIDDEN_PERL();
  const Program& program = GetParam();
  E2E_REQUIRE_PERL_MODULES(program.modules);
  e2e::ScratchDir dir;
  for (const auto& [name, text] : program.files) dir.Write(name, text);
  dir.Write("out/.keep", "");

  std::vector<std::string> pack{e2e::PackerPath(), "pack", "-o", "out/app"};
  pack.insert(pack.end(), program.pack.begin(), program.pack.end());
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult packed = e2e::Run(pack, in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;

  std::vector<std::string> perl{"perl"};
  perl.insert(perl.end(), program.perl_switches.begin(), program.perl_switches.end());
  perl.push_back(program.script);
  perl.insert(perl.end(), program.args.begin(), program.args.end());
  const e2e::RunResult expected = e2e::Run(perl, in_dir);

  // Run from out/, where none of the program's sources are.
  e2e::RunOptions in_out = in_dir;
  in_out.cwd = dir.path() + "/out";
  std::vector<std::string> hidden{e2e::HidePerlPath(), "./app"};
  hidden.insert(hidden.end(), program.args.begin(), program.args.end());
  const e2e::RunResult actual = e2e::Run(hidden, in_out);

  EXPECT_FALSE(expected.out.empty()) << expected.err;
  EXPECT_EQ(actual.out, expected.out) << actual.err;
  EXPECT_EQ(actual.status, expected.status) << actual.err;

  const e2e::RunResult verified = e2e::Run({e2e::PackerPath(), "verify", "out/app"}, in_dir);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ProgramReadingItsFiles,
    ::testing::Values(
        Program{"mojolicious_lite",
                {{"app.pl", kMojoApp}, {"out/public/greeting.txt", "static hello\n"},
                 {"public/greeting.txt", "static hello\n"}},
                {"-x", "app.pl", "--", "get", "/hello"}, {}, "app.pl", {"get", "/hello"}, {"Mojolicious"}},
        // One of Mojolicious' own static files, bytes as packed.
        Program{"mojolicious_own_static_file",
                {{"app.pl", kMojoApp}, {"out/public/greeting.txt", "static hello\n"},
                 {"public/greeting.txt", "static hello\n"}},
                {"-x", "app.pl", "--", "get", "/hello"}, {}, "app.pl", {"get", "/mojo/noraptor.png"},
                {"Mojolicious"}},
        // The command list: Mojolicious lists its command namespace in every
        // directory of @INC (the run while packing listed it too).
        Program{"mojolicious_command_list", {{"app.pl", kMojoApp}}, {"-x", "app.pl"}, {},
                "app.pl", {}, {"Mojolicious"}},
        Program{"module_pluggable",
                {{"app.pl", kPluggableApp}, {"lib/My/App.pm", kPluggableModule},
                 {"lib/My/App/resources/crlf.txt", "one\r\ntwo\r\n\r\nend"},
                 {"lib/My/Plugin/Alpha.pm", Plugin("Alpha")},
                 {"lib/My/Plugin/Beta.pm", Plugin("Beta")},
                 {"lib/My/Plugin/Gamma.pm", Plugin("Gamma")}},
                {"-x", "-M", "File::Spec::", "app.pl"}, {}, "app.pl", {}, {"Module::Pluggable"}},
        Program{"program_named_like_its_namespace",
                {{"app", kNamedLikeItsNamespace}, {"lib/App/Table.pm", kNamespaceModule},
                 {"lib/App/resources/rows.txt", "a,b,c"}},
                {"app"}, {}, "app", {}},
        Program{"dbi_available_drivers", {{"app.pl", kDbiDrivers}},
                {"-M", "DBD::", "app.pl"}, {}, "app.pl", {}, {"DBI"}},
        Program{"file_sharedir",
                {{"app.pl", kShareDirApp},
                 {"inst/lib/Foo/Bar.pm",
                  "package Foo::Bar;\nsub greeting { 'hello from Foo::Bar' }\n1;\n"},
                 {"inst/lib/auto/share/dist/Foo-Bar/data/table.txt", "a\t1\nb\t2\n"},
                 {"inst/lib/auto/share/dist/Foo-Bar/logo.bin", std::string(3000, '\x89')}},
                {"-I", "inst/lib", "app.pl"}, {"-Iinst/lib"}, "app.pl", {}, {"File::ShareDir"}}));

// The tree's answers, against the values a read-only tree must give (perl
// on an installed tree answers with the installed files' modes and times,
// so these are checked as such, not compared).
const char kStatTable[] =
    "use strict; use warnings; use Cwd (); use POSIX ();\n"
    "my $exe_mtime = (stat $0)[9];\n"
    "my $root = 'TARVONIX_STORAGE';\n"
    "my $abs = Cwd::getcwd() . \"/$root\";\n"
    "for my $p (\"$root/Foo/Bar.pm\", \"$root/Foo\", $root, \"$root/\", \"$root/Foo/\",\n"
    "           \"$root/Foo/Missing.pm\", \"$root/Foo/Bar.pm/\", \"$root/Foo/../Foo/Bar.pm\",\n"
    "           \"$root/..\", \"$abs/Foo/Bar.pm\", \"$abs/foo/bar.PM\", \"$abs/Foo/Data/x.txt\") {\n"
    "  my @s = stat $p; (my $shown = $p) =~ s/^\\Q$abs\\E/ABS/;\n"
    "  if (!@s) { print \"$shown: \", ($!{ENOENT} ? 'ENOENT' : $!{ENOTDIR} ? 'ENOTDIR' : \"$!\"), \"\\n\"; next }\n"
    "  printf \"%s: %s %04o size=%s mtime=%s\\n\", $shown, -d _ ? 'dir' : -f _ ? 'file' : '?',\n"
    "         $s[2] & 07777, -d _ ? '-' : $s[7], $s[9] == $exe_mtime ? 'exe' : $s[9];\n"
    "}\n"
    "my @a = stat \"$root/Foo/Bar.pm\"; my @b = lstat \"$abs/Foo/Bar.pm\";\n"
    "print 'same inode: ', ($a[1] == $b[1] ? 'yes' : 'no'), \"\\n\";\n"
    "print open(my $w, '>', \"$root/Foo/New.txt\") ? \"write opened\\n\" : ($!{EROFS} ? \"EROFS\\n\" : \"$!\\n\");\n"
    "print open(my $a, '>>', \"$root/Foo/Data/x.txt\") ? \"append opened\\n\" : ($!{EROFS} ? \"EROFS\\n\" : \"$!\\n\");\n"
    "open my $r, '<', \"$root/Foo/Data/x.txt\" or die $!; binmode $r; local $/; print unpack('H*', <$r>), \"\\n\";\n"
    "(my $real = Cwd::abs_path(\"$root/Foo/../Foo/Bar.pm\")) =~ s/^\\Q$abs\\E/ABS/; print \"abs_path $real\\n\";\n"
    "print 'access r=', (POSIX::access(\"$abs/Foo/Bar.pm\", POSIX::R_OK()) ? 1 : 0),\n"
    "      ' w=', (POSIX::access(\"$root/Foo/Bar.pm\", POSIX::W_OK()) ? 1 : $!{EROFS} ? 'EROFS' : $!), \"\\n\";\n"
    "print eval { require Planted; 1 } ? \"planted loaded\\n\" : \"planted not loaded\\n\";\n"
    "print -e \"$root/Planted.pm\" ? \"planted seen\\n\" : \"planted not seen\\n\";\n";

TEST(StorageTreeTest, AnswersStatOpenAndNeverTheDisk) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir;
  dir.Write("app.pl", kStatTable);
  dir.Write("lib/Foo/Bar.pm", "package Foo::Bar;\n1;\n");
  dir.Write("lib/Foo/Data/x.txt", "x\r\ny\r\n");
  dir.Write("out/.keep", "");
  // A module planted where the storage directory's name stands on disk.
  dir.Write("out/TARVONIX_STORAGE/Planted.pm", "print \"PLANTED CODE RAN\\n\"; 1;\n");
  dir.Write("out/TARVONIX_STORAGE/Foo/Missing.pm", "1;\n");
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult packed =
      e2e::Run({e2e::PackerPath(), "pack", "-o", "out/app", "-I", "lib", "-M", "Foo::Bar",
                "-a", "lib/Foo/Data/x.txt=Foo/Data/x.txt", "app.pl"},
               in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;

  e2e::RunOptions in_out = in_dir;
  in_out.cwd = dir.path() + "/out";
  const e2e::RunResult run = e2e::Run({e2e::HidePerlPath(), "./app"}, in_out);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "TARVONIX_STORAGE/Foo/Bar.pm: file 0444 size=21 mtime=exe\n"
            "TARVONIX_STORAGE/Foo: dir 0555 size=- mtime=exe\n"
            "TARVONIX_STORAGE: dir 0555 size=- mtime=exe\n"
            "TARVONIX_STORAGE/: dir 0555 size=- mtime=exe\n"
            "TARVONIX_STORAGE/Foo/: dir 0555 size=- mtime=exe\n"
            "TARVONIX_STORAGE/Foo/Missing.pm: ENOENT\n"
            "TARVONIX_STORAGE/Foo/Bar.pm/: ENOTDIR\n"
            "TARVONIX_STORAGE/Foo/../Foo/Bar.pm: file 0444 size=21 mtime=exe\n"
            "TARVONIX_STORAGE/..: ENOENT\n"
            "ABS/Foo/Bar.pm: file 0444 size=21 mtime=exe\n"
            "ABS/foo/bar.PM: file 0444 size=21 mtime=exe\n"
            "ABS/Foo/Data/x.txt: file 0444 size=6 mtime=exe\n"
            "same inode: yes\n"
            "EROFS\n"
            "EROFS\n"
            "780d0a790d0a\n"
            "abs_path ABS/Foo/Bar.pm\n"
            "access r=1 w=EROFS\n"
            "planted not loaded\n"
            "planted not seen\n")
      << run.err;
}

}  // namespace

namespace {

// use diagnostics reads perl's own perldiag.pod through %Config at load
// time: the packer takes it from what the program opened while compiled,
// and the runtime serves it at its place below perl's library directory.
TEST(StorageTreeTest, DiagnosticsExplainsAWarningWithoutPerl) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir;
  dir.Write("diag.pl",
            "use strict; use warnings; use diagnostics;\n"
            "my $x; my $y = 'a' . $x;\nprint \"done\\n\";\n");
  dir.Write("out/.keep", "");
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult packed =
      e2e::Run({e2e::PackerPath(), "pack", "-o", "out/diag", "diag.pl"}, in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;
  const e2e::RunResult expected = e2e::Run({"perl", "diag.pl"}, in_dir);
  e2e::RunOptions in_out = in_dir;
  in_out.cwd = dir.path() + "/out";
  const e2e::RunResult actual = e2e::Run({e2e::HidePerlPath(), "./diag"}, in_out);
  EXPECT_NE(expected.err.find("(W uninitialized)"), std::string::npos) << expected.err;
  EXPECT_EQ(actual.err, expected.err);
  EXPECT_EQ(actual.out, expected.out);
  EXPECT_EQ(actual.status, expected.status);
}

}  // namespace
