// Windows executables, packed on this machine and run under wine, against
// the Windows perl.exe on the same script. The packaged program runs from a
// directory where no perl is: perl536.dll and the XS modules come out of its
// archive.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::RunOptions;
using e2e::RunResult;

std::string WindowsRuntime() { return TARVONIX_WINDOWS_RUNTIME; }
std::string WindowsPerl() { return TARVONIX_WINDOWS_PERL; }

// Why these tests cannot run here ("" when they can). In CI that fails them;
// elsewhere they are skipped, saying so.
std::string CannotRunReason() {
  if (WindowsRuntime().empty() || !platform::FileExists(WindowsRuntime()))
    return "no Windows runtime was built (configure with -DTARVONIX_WINDOWS_RUNTIME=PATH; "
           "scripts/test.sh does)";
  if (!platform::FileExists(WindowsPerl() + "/bin/perl.exe"))
    return "no Windows perl in " + WindowsPerl() + " (scripts/windows/build-perl.sh makes it)";
  if (e2e::Run({"sh", "-c", "command -v wine"}).status != 0) return "wine is not installed";
  return "";
}

#define REQUIRE_WINE()                                                              \
  do {                                                                              \
    const std::string reason = CannotRunReason();                                   \
    if (!reason.empty()) {                                                          \
      if (platform::GetEnvironment("CI")) FAIL() << reason;                         \
      GTEST_SKIP() << reason << " -- WINDOWS UNTESTED";                             \
    }                                                                               \
  } while (0)

// One wine prefix for the whole run, in the build tree: made on first use.
std::string WinePrefix() { return std::string(TARVONIX_BINARY_DIR) + "/wine-prefix"; }

RunResult Wine(const std::vector<std::string>& argv, RunOptions options = {});

// Makes the prefix (its first start says so on standard error, which the
// comparisons must not see).
void EnsureWinePrefix() {
  static const bool made = [] {
    Wine({"wineboot", "--init"});
    return true;
  }();
  (void)made;
}

RunResult Wine(const std::vector<std::string>& argv, RunOptions options) {
  if (argv.empty() || argv[0] != "wineboot") EnsureWinePrefix();
  std::vector<std::string> full{"wine"};
  full.insert(full.end(), argv.begin(), argv.end());
  options.env["WINEPREFIX"] = WinePrefix();
  options.env["WINEDEBUG"] = "-all";
  options.env["WINEDLLOVERRIDES"] = "mscoree,mshtml=";  // no Mono or Gecko dialogs
  RunResult r = e2e::Run(full, options);
  // Windows ends lines with CR LF on the console; perl.exe and the packaged
  // program alike.
  auto strip = [](std::string* text) { text->erase(std::remove(text->begin(), text->end(), '\r'), text->end()); };
  strip(&r.out);
  strip(&r.err);
  return r;
}

RunResult PerlExe(const std::string& script, const std::vector<std::string>& args,
                  const RunOptions& options) {
  std::vector<std::string> argv{WindowsPerl() + "/bin/perl.exe", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return Wine(argv, options);
}

// Packs `script` (in `dir`) for Windows; the executable's path.
std::string PackForWindows(const e2e::ScratchDir& dir, const std::string& script,
                           const std::vector<std::string>& extra = {}) {
  const std::string exe = dir.path() + "/" + script.substr(0, script.rfind('.')) + ".exe";
  std::vector<std::string> arguments{"pack", "--target", "windows", "--runtime", WindowsRuntime(),
                                     "--windows-perl", WindowsPerl(), "-o", exe};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(script);
  RunResult packed = e2e::Packer(arguments, dir.path());
  EXPECT_EQ(packed.status, 0) << packed.out << packed.err;
  return exe;
}

TEST(WindowsExecutable, BehavesLikePerlExe) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("lib/Greeting.pm",
            "package Greeting;\nuse strict;\nuse warnings;\n"
            "sub hello { return \"hello, $_[0]\" }\n1;\n");
  dir.Write("app.pl",
            "use strict;\nuse warnings;\nuse FindBin;\nuse lib \"$FindBin::Bin/lib\";\n"
            "use Greeting;\nuse File::Spec;\n"
            "print Greeting::hello('world'), \"\\n\";\n"
            "print \"args: @ARGV\\n\";\n"
            "print \"catfile: \", File::Spec->catfile('a', 'b'), \"\\n\";\n"
            "print while <DATA>;\n"
            "die \"dying on request\\n\" if grep { $_ eq 'die' } @ARGV;\n"
            "exit 7 if grep { $_ eq 'exit' } @ARGV;\n"
            "__DATA__\nfirst data line\nsecond data line\n");
  const std::string exe = PackForWindows(dir, "app.pl");

  // The packaged program runs in a directory of its own, away from lib/.
  e2e::ScratchDir run_dir;
  const std::string copy = run_dir.path() + "/app.exe";
  ASSERT_EQ(e2e::Run({"cp", exe, copy}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> perl_args;  // what perl.exe gets: no -tvx_ words
  } cases[] = {
      {{}, {}},
      {{"a b", "-tvx_hidden", "c"}, {"a b", "c"}},
      {{"die"}, {"die"}},
      {{"exit"}, {"exit"}},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.cwd = run_dir.path();
    RunResult expected = PerlExe(dir.path() + "/app.pl", c.perl_args, options);
    std::vector<std::string> argv{copy};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult got = Wine(argv, options);
    EXPECT_EQ(got.out, expected.out) << c.args.size();
    EXPECT_EQ(got.err, expected.err) << c.args.size();
    EXPECT_EQ(got.status, expected.status) << c.args.size();
  }
  // $0 is the executable.
  RunOptions options;
  options.cwd = run_dir.path();
  dir.Write("zero.pl", "print \"$0\\n\";\n");
  const std::string zero = PackForWindows(dir, "zero.pl");
  RunResult got = Wine({zero}, options);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("zero.exe"), std::string::npos) << got.out;
}

// XS modules: their DLLs are written to a private directory in the temporary
// directory when perl loads them, and are gone when the program has ended.
TEST(WindowsExecutable, XsModulesLoadFromThePrivateDirectoryAndGo) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("xs.pl",
            "use strict;\nuse warnings;\nuse List::Util qw(sum max);\nuse POSIX qw(floor);\n"
            "use Data::Dumper;\nuse Storable qw(dclone);\n"
            "$Data::Dumper::Sortkeys = 1;\n$Data::Dumper::Indent = 1;\n"
            "my $copy = dclone({a => [1, 2, 3], b => 'text'});\n"
            "print sum(1 .. 10), ' ', max(3, 9, 4), ' ', floor(-2.5), \"\\n\";\n"
            "print Dumper($copy);\n"
            "opendir(my $temp, $ENV{TEMP}) or die \"TEMP: $!\";\n"
            "my ($dll) = grep { -f } map { \"$ENV{TEMP}/$_/auto/List/Util/Util.dll\" } "
            "readdir $temp;\n"
            "print STDERR \"loaded from: $dll\\n\";\n");
  const std::string exe = PackForWindows(dir, "xs.pl");
  RunOptions options;
  options.cwd = dir.path();
  RunResult expected = PerlExe(dir.path() + "/xs.pl", {}, options);
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, expected.out);
  EXPECT_EQ(got.status, 0) << got.err;
  // The library came from a directory of the temporary directory, which is
  // gone now.
  const std::string marker = "loaded from: ";
  const size_t at = got.err.find(marker);
  ASSERT_NE(at, std::string::npos) << got.err;
  std::string windows_path = got.err.substr(at + marker.size());
  windows_path = windows_path.substr(0, windows_path.find('\n'));
  EXPECT_NE(windows_path.find("Temp"), std::string::npos) << windows_path;
  RunResult unix_path = Wine({"winepath", "-u", windows_path});
  std::string library = unix_path.out.substr(0, unix_path.out.find('\n'));
  ASSERT_FALSE(library.empty());
  EXPECT_FALSE(platform::FileExists(library)) << library;
  // Its launch directory too.
  const std::string launch_dir = library.substr(0, library.find("/auto/"));
  EXPECT_FALSE(platform::FileExists(launch_dir)) << launch_dir;
}

// A temporary directory named in another script (a profile such as
// C:\Users\José, or 日本): XS modules are written below it and load from
// there, and their launch directory goes at the end, as in any other.
TEST(WindowsExecutable, TemporaryDirectoryWithNonAsciiName) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("xs.pl",
            "use strict; use warnings; use List::Util qw(sum); use POSIX qw(floor); use Storable qw(dclone);\n"
            "print sum(1 .. 4), ' ', floor(-1.5), ' ', dclone([7])->[0], \"\\n\";\n");
  const std::string exe = PackForWindows(dir, "xs.pl");
  RunOptions options;
  options.cwd = dir.path();
  // wine reads the command line as the locale spells it.
  options.env["LANG"] = "C.UTF-8";
  RunResult expected = PerlExe(dir.path() + "/xs.pl", {}, options);
  ASSERT_EQ(expected.out, "10 -2 7\n") << expected.err;
  RunResult temp = Wine({"cmd", "/c", "echo %TEMP%"}, options);
  const std::string windows_temp = temp.out.substr(0, temp.out.find('\n'));
  RunResult unix_temp = Wine({"winepath", "-u", windows_temp}, options);
  const std::string temp_dir = unix_temp.out.substr(0, unix_temp.out.find('\n'));
  RunResult windows_exe = Wine({"winepath", "-w", exe}, options);
  const std::string exe_path = windows_exe.out.substr(0, windows_exe.out.find('\n'));
  for (const std::string name : {"Jos\u00e9", "\u65e5\u672c"}) {
    const std::string place = temp_dir + "/" + name;
    ASSERT_EQ(e2e::Run({"mkdir", "-p", place}).status, 0);
    const std::string windows_place = windows_temp + "\\" + name;
    RunResult got = Wine({"cmd", "/c", "set TEMP=" + windows_place + "&& set TMP=" + windows_place + "&& " + exe_path},
                         options);
    EXPECT_EQ(got.out, expected.out) << name << ": " << got.err;
    EXPECT_EQ(got.status, 0) << name;
    RunResult left = e2e::Run({"find", place, "-mindepth", "1"});
    EXPECT_EQ(left.out, "") << name;
    platform::RemoveTree(place);
  }
}

// The program's own file calls are perl.exe's: relative paths after chdir
// (perl's lstat asks the system with the process's directory), trees made
// and removed, files written and read back.
TEST(WindowsExecutable, FileCallsLikePerlExe) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("files.pl",
            "use strict; use warnings;\n"
            "use File::Path qw(make_path remove_tree); use File::Find; use Storable qw(store retrieve);\n"
            "make_path('d/e/f');\n"
            "store({x => [1, 2, 3]}, 'd/s.bin'); print 'retrieved: @{retrieve(\"d/s.bin\")->{x}}\n';\n"
            "my @found; find(sub { push @found, $File::Find::name }, 'd');\n"
            "print 'found: ', join(' ', sort @found), \"\\n\";\n"
            "chdir 'd/e' or die; my @s = lstat 'f'; print 'lstat: ', (-d _ ? 'dir' : 'none'), \"\\n\";\n"
            "chdir '../..' or die;\n"
            "remove_tree('d', {error => \\my $errors});\n"
            "print 'removed: ', scalar(@$errors), ' errors, ', (-e 'd' ? 'still there' : 'gone'), \"\\n\";\n");
  const std::string exe = PackForWindows(dir, "files.pl");
  e2e::ScratchDir run_perl, run_exe;
  RunOptions perl_options, exe_options;
  perl_options.cwd = run_perl.path();
  exe_options.cwd = run_exe.path();
  RunResult expected = PerlExe(dir.path() + "/files.pl", {}, perl_options);
  ASSERT_NE(expected.out.find("removed: 0 errors, gone"), std::string::npos) << expected.out << expected.err;
  RunResult got = Wine({exe}, exe_options);
  EXPECT_EQ(got.out, expected.out) << got.err;
  EXPECT_EQ(got.status, 0);
}

// perl's fork on Windows clones the interpreter in a thread, with a host of
// its own: the child is served from the archive too (its modules, DATA),
// never from a TARVONIX_STORAGE directory someone put in the current one.
TEST(WindowsExecutable, ForkedChildIsServedFromTheArchive) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("lib/Late.pm", "package Late; sub v { 'late' } 1;\n");
  dir.Write("f.pl",
            "use strict; use warnings; use lib 'lib';\n$| = 1;\n"
            "my $pid = fork();\n"
            "if ($pid == 0) {\n"
            "  require Late; print 'child: ', Late::v(), \"\\n\";\n"
            "  my $line = <DATA>; print \"child data: $line\";\n"
            "  exit 3;\n"
            "}\n"
            "waitpid($pid, 0); print 'parent: ', $? >> 8, \"\\n\";\n"
            "__DATA__\nfirst\n");
  const std::string exe = PackForWindows(dir, "f.pl");
  RunOptions in_source;
  in_source.cwd = dir.path();
  RunResult expected = PerlExe("f.pl", {}, in_source);
  ASSERT_EQ(expected.out, "child: late\nchild data: first\nparent: 3\n") << expected.err;
  e2e::ScratchDir elsewhere;
  elsewhere.Write("TARVONIX_STORAGE/Late.pm", "package Late; sub v { 'PLANTED' } 1;\n");
  RunOptions options;
  options.cwd = elsewhere.path();
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, expected.out) << got.err;
}

// $^X is a perl that knows the packaged modules, as perl.exe's $^X is
// perl.exe: started with a list, through backticks, and looked at as a
// file, in the form the shell reads (one kind of separator). The program
// runs away from its lib/; its launch directory, $^X's file in it, is gone
// once it has ended.
TEST(WindowsExecutable, ChildPerlsThroughTheProgramsPerl) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("lib/Shared.pm", "package Shared; sub v { 'shared' } 1;\n");
  dir.Write("kids.pl",
            "use strict; use warnings; use lib 'lib'; use Shared;\n$| = 1;\n"
            "my $status = system($^X, '-MShared', '-e', 'print qq{system: }, Shared::v(), qq{\\n}; exit 3');\n"
            "print 'status: ', $status >> 8, \"\\n\";\n"
            "print `\"$^X\" -MShared -e \"print qq{backticks: }, Shared::v()\"`, \"\\n\";\n"
            "print 'file: ', (-f $^X ? 'yes' : 'no'), ', separators: ', ($^X =~ m{/} ? 'mixed' : 'one'), \"\\n\";\n"
            "print STDERR \"perl: $^X\\n\";\n");
  const std::string exe = PackForWindows(dir, "kids.pl");
  e2e::ScratchDir elsewhere;
  RunOptions options;
  options.cwd = elsewhere.path();
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, "system: shared\nstatus: 3\nbackticks: shared\nfile: yes, separators: one\n") << got.err;
  EXPECT_EQ(got.status, 0) << got.err;
  const std::string marker = "perl: ";
  const size_t at = got.err.find(marker);
  ASSERT_NE(at, std::string::npos) << got.err;
  std::string windows_path = got.err.substr(at + marker.size());
  windows_path = windows_path.substr(0, windows_path.find('\n'));
  EXPECT_EQ(windows_path.substr(windows_path.find_last_of("\\/") + 1), "perl.exe") << windows_path;
  RunResult unix_path = Wine({"winepath", "-u", windows_path});
  const std::string file = unix_path.out.substr(0, unix_path.out.find('\n'));
  ASSERT_FALSE(file.empty());
  EXPECT_FALSE(platform::FileExists(platform::DirectoryOf(file))) << file;
}

// A program that loads modules only Windows has does not compile on this
// machine: what it loads is found by scanning its source in the Windows tree.
TEST(WindowsExecutable, WindowsOnlyModulesArePackedFromTheSource) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("w.pl",
            "use strict;\nuse Win32;\nuse Win32API::File qw(GetLogicalDrives);\n"
            "print 'login: ', (Win32::LoginName() ? 'yes' : 'no'), \"\\n\";\n"
            "print 'drives: ', (GetLogicalDrives() ? 'yes' : 'no'), \"\\n\";\n");
  const std::string exe = PackForWindows(dir, "w.pl");
  RunOptions options;
  options.cwd = dir.path();
  RunResult expected = PerlExe(dir.path() + "/w.pl", {}, options);
  ASSERT_EQ(expected.out, "login: yes\ndrives: yes\n") << expected.err;
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, expected.out) << got.err;
  EXPECT_EQ(got.status, 0);
}

// The packed modules' directories list like directories of the disk:
// readdir and glob over a namespace find the packed plugins, and a listing
// open across a fork (perl copies it for the pseudo-process) reads on there.
TEST(WindowsExecutable, PackedDirectoriesList) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("lib/My/Plugins/A.pm", "package My::Plugins::A; 1;\n");
  dir.Write("lib/My/Plugins/B.pm", "package My::Plugins::B; 1;\n");
  dir.Write("plug.pl",
            "use strict; use warnings;\n"
            "for my $dir (grep { !ref && -d \"$_/My/Plugins\" } @INC) {\n"
            "  opendir(my $dh, \"$dir/My/Plugins\") or die \"opendir: $!\";\n"
            "  print 'readdir: ', join(' ', sort grep { !/^\\.\\.?$/ } readdir $dh), \"\\n\";\n"
            "  print 'glob: ', join(' ', map { (split m{/})[-1] } glob(\"$dir/My/Plugins/*.pm\")), \"\\n\";\n"
            "  $| = 1;\n"
            "  opendir(my $kept, \"$dir/My/Plugins\") or die \"opendir: $!\";\n"
            "  readdir $kept;\n"
            "  my $pid = fork() // die \"fork: $!\";\n"
            "  if (!$pid) { print 'child: ', join(' ', sort grep { !/^\\.\\.?$/ } readdir $kept), \"\\n\"; exit 0 }\n"
            "  waitpid($pid, 0);\n"
            "  last;\n"
            "}\n");
  const std::string exe = PackForWindows(dir, "plug.pl", {"-I", "lib", "-M", "My::Plugins::"});
  RunOptions in_source;
  in_source.cwd = dir.path();
  RunResult expected = Wine({WindowsPerl() + "/bin/perl.exe", "-Ilib", "plug.pl"}, in_source);
  ASSERT_EQ(expected.out, "readdir: A.pm B.pm\nglob: A.pm B.pm\nchild: A.pm B.pm\n") << expected.err;
  e2e::ScratchDir elsewhere;
  RunOptions options;
  options.cwd = elsewhere.path();
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, expected.out) << got.err;
  EXPECT_EQ(got.status, 0);
}

// perl takes its library directories from its DLL's place (lib/ and
// site/lib/ beside it, or beside its bin/), and the runtime writes the DLL
// into a private directory of the shared temporary directory: a module
// someone put in lib/ or site/lib/ of the temporary directory itself must not
// load.
TEST(WindowsExecutable, ModulesPlantedInTheTemporaryDirectoryDoNotLoad) {
  REQUIRE_WINE();
  RunResult temp = Wine({"cmd", "/c", "echo %TEMP%"});
  std::string windows_temp = temp.out.substr(0, temp.out.find('\n'));
  RunResult unix_temp = Wine({"winepath", "-u", windows_temp});
  const std::string temp_dir = unix_temp.out.substr(0, unix_temp.out.find('\n'));
  ASSERT_TRUE(platform::IsDirectory(temp_dir)) << temp_dir;
  e2e::ScratchDir dir;
  const std::string planted = "package Planted; print \"PLANTED CODE RAN\\n\"; 1;\n";
  // The directories are made here, and go again at the end.
  ASSERT_FALSE(platform::FileExists(temp_dir + "/lib") || platform::FileExists(temp_dir + "/site"));
  for (const char* place : {"/lib", "/site/lib", "/site", ""}) {
    const std::string where = temp_dir + place;
    ASSERT_EQ(e2e::Run({"mkdir", "-p", where}).status, 0);
    ASSERT_TRUE(platform::WriteWholeFile(where + "/Planted.pm", planted));
  }
  dir.Write("app.pl", "print eval { require Planted; 1 } ? \"loaded\\n\" : \"not loaded\\n\";\n");
  const std::string exe = PackForWindows(dir, "app.pl");
  RunOptions options;
  options.cwd = dir.path();
  RunResult got = Wine({exe}, options);
  platform::DeleteFile(temp_dir + "/Planted.pm");
  platform::RemoveTree(temp_dir + "/lib");
  platform::RemoveTree(temp_dir + "/site");
  EXPECT_EQ(got.out, "not loaded\n") << got.err;
}

// A module that is not packed but stands in lib/site beside the executable
// loads from there, with an advice line; LOAD.INI switches the trace lines.
TEST(WindowsExecutable, AdviceAndTraceLines) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("app.pl", "use strict;\nrequire Late;\nprint Late::v(), \"\\n\";\n");
  const std::string exe = PackForWindows(dir, "app.pl", {"-X", "Late"});
  dir.Write("lib/site/Late.pm", "package Late;\nsub v { 'late' }\n1;\n");
  RunOptions options;
  options.cwd = dir.path();
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "use Late;    #tarvonix\nlate\n");

  dir.Write("LOAD.INI", "[OPTIONS]\ndebug_found=1\ndebug_notfound=1\n");
  got = Wine({exe}, options);
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("OpenScript: TARVONIX_STORAGE/strict.pm FOUND IN TARVONIX_STORAGE\n"),
            std::string::npos)
      << got.out;
  EXPECT_NE(got.out.find("OpenScript: TARVONIX_STORAGE/Late.pm NOT FOUND\n"), std::string::npos)
      << got.out;
}

}  // namespace
