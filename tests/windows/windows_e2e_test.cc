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
  // cmd ends its lines with CR LF: the name stops before either.
  const std::string windows_temp = temp.out.substr(0, temp.out.find_first_of("\r\n"));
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

// Signing appends a certificate table after the archive: the signed program
// still runs, and list, verify and extract still read it. The certificate
// is made here, for this test alone.
TEST(WindowsExecutable, SignedExecutableRunsAndReads) {
  REQUIRE_WINE();
  for (const char* tool : {"openssl", "osslsigncode"}) {
    if (e2e::Run({"sh", "-c", std::string("command -v ") + tool}).status != 0) {
      const std::string reason = std::string(tool) + " is not installed (scripts/setup.sh installs it)";
      if (platform::GetEnvironment("CI")) FAIL() << reason;
      GTEST_SKIP() << reason << " -- WINDOWS UNTESTED";
    }
  }
  e2e::ScratchDir dir;
  dir.Write("lib/Signed.pm", "package Signed;\nsub word { 'signed' }\n1;\n");
  dir.Write("app.pl", "use lib 'lib';\nuse Signed;\nuse List::Util qw(sum);\n"
                      "print Signed::word(), ' ', sum(1, 2, 3), \"\\n\";\nprint while <DATA>;\n"
                      "__DATA__\nthe last line of the archive\n");
  const std::string exe = PackForWindows(dir, "app.pl");
  ASSERT_EQ(e2e::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                      "-subj", "/CN=tarvonix test signer", "-keyout", dir.path() + "/key.pem",
                      "-out", dir.path() + "/cert.pem"})
                .status,
            0);
  const std::string signed_exe = dir.path() + "/signed.exe";
  RunResult sign = e2e::Run({"osslsigncode", "sign", "-certs", dir.path() + "/cert.pem", "-key",
                             dir.path() + "/key.pem", "-n", "tarvonix test", "-in", exe, "-out",
                             signed_exe});
  ASSERT_EQ(sign.status, 0) << sign.out << sign.err;
  std::string unsigned_bytes, signed_bytes;
  ASSERT_TRUE(platform::ReadWholeFile(exe, &unsigned_bytes));
  ASSERT_TRUE(platform::ReadWholeFile(signed_exe, &signed_bytes));
  ASSERT_GT(signed_bytes.size(), unsigned_bytes.size());
  // The signature is good: the archive is part of what it covers.
  RunResult check = e2e::Run({"osslsigncode", "verify", "-CAfile", dir.path() + "/cert.pem", "-in", signed_exe});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  e2e::ScratchDir elsewhere;
  RunOptions options;
  options.cwd = elsewhere.path();
  RunResult got = Wine({signed_exe}, options);
  EXPECT_EQ(got.out, "signed 6\nthe last line of the archive\n") << got.err;
  EXPECT_EQ(got.status, 0);

  RunResult listed = e2e::Packer({"list", signed_exe}, dir.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("Signed.pm"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out, e2e::Packer({"list", exe}, dir.path()).out);
  RunResult verified = e2e::Packer({"verify", signed_exe}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_NE(verified.out.find("signed: a certificate table of"), std::string::npos) << verified.out;
  const std::string out = elsewhere.path() + "/extracted";
  RunResult extracted = e2e::Packer({"extract", signed_exe, "-C", out}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.out << extracted.err;
  std::string module;
  EXPECT_TRUE(platform::ReadWholeFile(out + "/lib/Signed.pm", &module) ||
              platform::ReadWholeFile(out + "/Signed.pm", &module))
      << extracted.out;
  EXPECT_EQ(module, "package Signed;\nsub word { 'signed' }\n1;\n");
}

// Windows programs name the packed files with either separator, in any
// letter case, and through File::Spec and Cwd: each names the same file as
// it would in a directory of the disk, where perl.exe runs the same script.
TEST(WindowsExecutable, PackedFilesByWindowsPaths) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("app.pl",
            "use strict; use warnings; use File::Spec; use Cwd ();\n"
            "my $root = 'TARVONIX_STORAGE';\n"
            "sub first_line { open(my $f, '<', $_[0]) or return \"$!\\n\"; scalar <$f> }\n"
            "sub shown { my $p = shift; my $cwd = Cwd::getcwd(); tr{\\\\}{/} for $p, $cwd;\n"
            "  $p =~ s/^\\Q$cwd\\E/CWD/i; $p }\n"
            "print 'backslashes: ', first_line(\"$root\\\\Data\\\\x.txt\");\n"
            "print 'catfile: ', first_line(File::Spec->catfile($root, 'Data', 'x.txt'));\n"
            "print 'letter case: ', first_line('tarvonix_storage/data/X.TXT');\n"
            "my $rel = File::Spec->rel2abs(\"$root\\\\Data\\\\x.txt\");\n"
            "print 'rel2abs: ', shown($rel), ' ', first_line($rel);\n"
            "my $abs = Cwd::abs_path(\"$root/Data/x.txt\");\n"
            "print 'abs_path: ', shown($abs), ' ', first_line($abs);\n"
            "print 'stat: ', (-f \"$root\\\\Foo\\\\Bar.pm\" ? 'file' : 'none'), ' ', (-d \"$root\\\\DATA\" ? 'dir' : 'none'), \"\\n\";\n"
            "opendir(my $d, \"$root\\\\Data\") or die \"opendir: $!\";\n"
            "print 'opendir: ', join(' ', sort grep { !/^\\.\\.?$/ } readdir $d), \"\\n\";\n"
            "print 'glob: ', join(' ', map { (split m{[\\\\/]})[-1] } glob(\"$root/Data/*.txt\"), glob(\"$root\\\\data\\\\Y.*\")), \"\\n\";\n"
            "print 'cwd after: ', shown(Cwd::getcwd()), \"\\n\";\n");
  dir.Write("TARVONIX_STORAGE/Data/x.txt", "first x\n");
  dir.Write("TARVONIX_STORAGE/Data/y.txt", "first y\n");
  dir.Write("TARVONIX_STORAGE/Foo/Bar.pm", "package Foo::Bar;\n1;\n");
  const std::string exe = PackForWindows(
      dir, "app.pl",
      {"-a", "TARVONIX_STORAGE/Data/x.txt=Data/x.txt", "-a", "TARVONIX_STORAGE/Data/y.txt=Data/y.txt",
       "-a", "TARVONIX_STORAGE/Foo/Bar.pm=Foo/Bar.pm"});
  RunOptions in_source;
  in_source.cwd = dir.path();
  RunResult expected = PerlExe(dir.path() + "/app.pl", {}, in_source);
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_NE(expected.out.find("abs_path: CWD/TARVONIX_STORAGE/Data/x.txt first x\n"), std::string::npos)
      << expected.out;
  e2e::ScratchDir elsewhere;
  RunOptions options;
  options.cwd = elsewhere.path();
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, expected.out) << got.err;
  EXPECT_EQ(got.status, 0);

  // The tree is read-only by either separator: nothing changes its files,
  // nor the disk's files that a directory of its name in the current
  // directory would hold.
  dir.Write("change.pl",
            "my $root = 'TARVONIX_STORAGE';\n"
            "print 'unlink: ', (unlink(\"$root\\\\Data\\\\x.txt\") ? 'done' : 'refused'), \"\\n\";\n"
            "print 'rename: ', (rename(\"$root/data/x.txt\", 'x.txt') ? 'done' : 'refused'), \"\\n\";\n"
            "print 'mkdir: ', (mkdir(\"$root\\\\Data\\\\new\") ? 'done' : 'refused'), \"\\n\";\n"
            "print 'chmod: ', (chmod(0644, \"$root\\\\Data\\\\x.txt\") ? 'done' : 'refused'), \"\\n\";\n"
            "open my $f, '<', \"$root/Data/x.txt\" or die \"$!\\n\"; print scalar <$f>;\n");
  const std::string change = PackForWindows(dir, "change.pl", {"-a", "TARVONIX_STORAGE/Data/x.txt=Data/x.txt"});
  ASSERT_TRUE(platform::WriteWholeFile(elsewhere.path() + "/TARVONIX_STORAGE/Data/x.txt", "disk x\n") ||
              (e2e::Run({"mkdir", "-p", elsewhere.path() + "/TARVONIX_STORAGE/Data"}).status == 0 &&
               platform::WriteWholeFile(elsewhere.path() + "/TARVONIX_STORAGE/Data/x.txt", "disk x\n")));
  got = Wine({change}, options);
  EXPECT_EQ(got.out, "unlink: refused\nrename: refused\nmkdir: refused\nchmod: refused\nfirst x\n") << got.err;
  EXPECT_FALSE(platform::FileExists(elsewhere.path() + "/x.txt"));
  EXPECT_TRUE(platform::FileExists(elsewhere.path() + "/TARVONIX_STORAGE/Data/x.txt"));
  EXPECT_FALSE(platform::FileExists(elsewhere.path() + "/TARVONIX_STORAGE/Data/new"));
}

// A file below perl's own library directory that a module reads through
// %Config (diagnostics reads perldiag.pod there) is packed when used and
// served from the archive, not from a perl the machine may have: its time is
// the executable's, as for every file of the archive.
TEST(WindowsExecutable, PerlsOwnLibraryFilesServed) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("app.pl",
            "use diagnostics; use Config;\n"
            "my ($f) = grep { -e } map { \"$Config{privlibexp}/$_/perldiag.pod\" } qw(pod pods);\n"
            "print 'pod: ', ($f ? 'yes' : 'no'), ' served: ', ($f && (stat $f)[9] == (stat $0)[9] ? 'yes' : 'no'), \"\\n\";\n"
            "use warnings; my $x; my $y = $x + 1;\n");
  const std::string exe = PackForWindows(dir, "app.pl");
  RunResult listed = e2e::Packer({"list", exe}, dir.path());
  EXPECT_NE(listed.out.find("/perldiag.pod\n"), std::string::npos) << listed.out;
  RunOptions options;
  options.cwd = dir.path();
  RunResult expected = Wine({WindowsPerl() + "/bin/perl.exe", "app.pl"}, options);
  ASSERT_EQ(expected.out, "pod: yes served: no\n") << expected.err;
  ASSERT_NE(expected.err.find("(W uninitialized)"), std::string::npos) << expected.err;
  RunResult got = Wine({exe}, options);
  EXPECT_EQ(got.out, "pod: yes served: yes\n") << got.err;
  EXPECT_EQ(got.err, expected.err);
  EXPECT_EQ(got.status, 0);
}

// The runtime's application manifest asks for the UTF-8 code page: arguments
// in any script reach the program as UTF-8 bytes, where perl.exe, without
// one, gets "?" for what the ANSI code page lacks.
TEST(WindowsExecutable, ArgumentsArriveAsUtf8) {
  REQUIRE_WINE();
  e2e::ScratchDir dir;
  dir.Write("args.pl", "use Win32;\nprint Win32::GetACP(), \"\\n\", join(',', map { length } @ARGV), \"\\n\", \"@ARGV\\n\";\n");
  const std::string exe = PackForWindows(dir, "args.pl");
  RunOptions options;
  options.cwd = dir.path();
  const std::string japan = "\xe6\x97\xa5\xe6\x9c\xac";
  RunResult got = Wine({exe, japan, "plain"}, options);
  EXPECT_EQ(got.out, "65001\n6,5\n" + japan + " plain\n") << got.err;
  EXPECT_EQ(got.status, 0);
}

}  // namespace
