// A packaged program runs from its executable: main script, modules, DATA,
// stat, trace and advice lines, as seen from outside.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/harness.h"
#include "util/strings.h"

namespace {

using archive::ArchiveEntry;

using e2e::RunOptions;

// The configured perl's own file of a module ("warnings/register.pm").
std::string InstalledFile(const std::string& relative) {
  return e2e::Run({"perl", "-e", "require $ARGV[0]; print $INC{$ARGV[0]}", relative}).out;
}

std::string StrictPm() { return InstalledFile("strict.pm"); }

// Everything loading `modules` reads from the installed perl, except the
// files named in `left_out` (storage keys).
std::vector<ArchiveEntry> ModulesWithout(const std::vector<std::string>& modules,
                                         const std::vector<std::string>& left_out) {
  std::vector<ArchiveEntry> entries;
  for (auto& e : e2e::InstalledModules(modules)) {
    // Entry names keep the file's letter case; lookups (and this) ignore it.
    if (std::find(left_out.begin(), left_out.end(), util::LowerCaseAscii(e.name)) == left_out.end())
      entries.push_back(e);
  }
  return entries;
}

class PackagedProgram : public ::testing::Test {
 protected:
  // Builds dir/app with the given main script (stored under "app.pl") and
  // further entries.
  std::string Build(const std::string& script, std::vector<ArchiveEntry> more = {},
                    const std::string& options = "app.pl") {
    more.insert(more.begin(), ArchiveEntry{"app.pl", script, false});
    return e2e::BuildExecutable(dir_.path() + "/app", options, more);
  }
  // Runs from a directory that holds nothing but what a test puts there.
  e2e::RunResult RunApp(const std::vector<std::string>& args = {}, RunOptions options = {}) {
    std::vector<std::string> argv{dir_.path() + "/app"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (options.cwd.empty()) options.cwd = work_.path();
    return e2e::Run(argv, options);
  }
  e2e::ScratchDir dir_;
  e2e::ScratchDir work_;
};

TEST_F(PackagedProgram, MainScriptAndModulesComeFromTheArchive) {
  std::string exe = Build(
      "use strict; use Foo::Bar;\n"
      "print Foo::Bar::hello(), \"\\n\";\n"
      "print \"file=\", __FILE__, \" inc=$INC{'Foo/Bar.pm'} first=$INC[0]\\n\";\n"
      "print \"args=@ARGV\\n\"; print \"zero_is_exe=\", ($0 eq $ENV{EXPECT} ? 1 : 0), \"\\n\";\n"
      "exit 7;\n",
      {{"foo/bar.pm", "package Foo::Bar;\r\nuse Foo::Baz;\r\nsub hello { Foo::Baz::name() }\r\n1;\r\n", true},
       {"Foo/Baz.pm", "package Foo::Baz; sub name { 'baz' } 1;\n", false},
       {"strict.pm", e2e::ReadFile(StrictPm()), false}});
  RunOptions options;
  options.env["EXPECT"] = exe;
  e2e::RunResult r = RunApp({"x", "-tvx_gone", "y z"}, options);
  EXPECT_EQ(r.out,
            "baz\nfile=app.pl inc=TARVONIX_STORAGE/Foo/Bar.pm first=TARVONIX_STORAGE\n"
            "args=x y z\nzero_is_exe=1\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 7);
}

// Started by a bare name through PATH: $0 is the executable's path from the
// first compile-time code on, and the process keeps the name and arguments
// the kernel gave it (ps, pgrep), as a script run by perl does. Under -T
// $0 is tainted, as perl's own is.
TEST_F(PackagedProgram, ProgramNameWithoutRetitlingTheProcess) {
  const std::string script =
      "BEGIN { print 'begin=', ($0 eq $ENV{EXPECT} ? 1 : 0), qq{\\n} }\n"
      "open my $c, '<', '/proc/self/comm' or die; print 'comm=', scalar <$c>;\n"
      "open my $l, '<', '/proc/self/cmdline' or die;\n"
      "my $line = do { local $/; <$l> }; $line =~ tr/\\0/|/; print qq{cmdline=$line\\n};\n"
      "print 'zero=', ($0 eq $ENV{EXPECT} ? 1 : 0), ' tainted=', (eval { eval '#' . substr($0, 0, 0); 1 } ? 0 : 1), qq{\\n};\n";
  const std::string exe = Build(script);
  RunOptions options;
  options.env["EXPECT"] = exe;
  options.env["PATH"] = dir_.path() + ":" + platform::GetEnvironment("PATH").value_or("/usr/bin:/bin");
  e2e::RunResult r = e2e::Run({"app", "a b", "c"}, options);
  EXPECT_EQ(r.out, "begin=1\ncomm=app\ncmdline=app|a b|c|\nzero=1 tainted=0\n") << r.err;
  Build(script, {}, "-T app.pl");
  r = e2e::Run({"app", "a b", "c"}, options);
  EXPECT_EQ(r.out, "begin=1\ncomm=app\ncmdline=app|a b|c|\nzero=1 tainted=1\n") << r.err;
}

TEST_F(PackagedProgram, MessagesNameTheScriptAndModuleAsPerlRecordsThem) {
  Build("use Bad;\n", {{"bad.pm", "package Bad;\n\nsub {\n1;\n", false}});
  e2e::RunResult r = RunApp();
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("at TARVONIX_STORAGE/Bad.pm line"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Compilation failed in require at app.pl line 1."), std::string::npos) << r.err;

  Build("print \"one\\n\";\n\ndie \"stop\";\n");
  r = RunApp();
  EXPECT_EQ(r.out, "one\n");
  EXPECT_EQ(r.err, "stop at app.pl line 3.\n");
  EXPECT_EQ(r.status, 255);
}

TEST_F(PackagedProgram, MissingModuleAndDo) {
  Build(
      "print defined(do 'Nope/Missing.pl') ? \"defined\\n\" : \"undef\\n\";\n"
      "print do 'conf.pl', \"\\n\";\n"
      "require Not::There;\n",
      {{"conf.pl", "40 + 2;\n", false}});
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "undef\n42\n");
  // perl's own message, up to where it lists @INC, which starts with the
  // archive's directory.
  const std::string perls = e2e::Run({"perl", "-e", "require Not::There"}).err;
  const size_t list = perls.find(": ", perls.find("(@INC "));
  ASSERT_NE(list, std::string::npos) << perls;
  EXPECT_NE(r.err.find(perls.substr(0, list + 2) + "TARVONIX_STORAGE "), std::string::npos) << r.err;
  EXPECT_NE(r.status, 0);
}

TEST_F(PackagedProgram, AbsoluteAndDotNamesNeverConsultTheArchive) {
  std::string abs_path = work_.Write("abs.pl", "'from disk';\n");
  Build("print do '" + abs_path + "', \"\\n\"; print do './rel.pl', \"\\n\";\n",
        {{abs_path.substr(1), "'from archive';\n", false}, {"rel.pl", "'rel archive';\n", false}});
  work_.Write("rel.pl", "'rel disk';\n");
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "from disk\nrel disk\n");
}

TEST_F(PackagedProgram, AdviceLinesNameWhatCameFromDisk) {
  // Local::Thing is only on disk under ./lib (the options add -Ilib); Carp is
  // left out of the archive and comes from the installed perl.
  work_.Write("lib/Local/Thing.pm", "package Local::Thing; 1;\n");
  work_.Write("data.pl", "1;\n");
  Build("$| = 1; print \"before\\n\"; require Local::Thing; require Carp; do './data.pl';"
        " print \"after\\n\";\n",
        ModulesWithout({"Carp"}, {"carp.pm"}), "-Ilib app.pl");
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out,
            "before\nuse Local::Thing;    #tarvonix\nuse Carp;    #tarvonix\nafter\n");
}

TEST_F(PackagedProgram, RuntimeLinesKeepTheirPlaceInPipedOutput) {
  // STDOUT is a pipe, so perl buffers the program's output; the advice line
  // must still come out between the two prints.
  work_.Write("lib/Late.pm", "package Late; 1;\n");
  Build("print \"first\\n\"; require Late; print \"second\\n\";\n", {}, "-Ilib app.pl");
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "first\nuse Late;    #tarvonix\nsecond\n");
}

TEST_F(PackagedProgram, DataHandleReadsLikeTheSameFileOnDisk) {
  // Every way of reading DATA, compared with perl running the same file.
  const std::string script =
      "binmode STDOUT; my $start = tell DATA;\n"
      "sub show { my $t = join '|', @_; $t =~ s/\\n/\\\\n/g; print scalar(@_), ':', $t, \"\\n\" }\n"
      "show(<DATA>);\n"
      "seek DATA, $start, 0; { local $/; show(<DATA>) }\n"
      "seek DATA, $start, 0; { local $/ = ''; show(<DATA>) }\n"
      "seek DATA, $start, 0; { local $/ = ','; show(<DATA>) }\n"
      "seek DATA, $start, 0; { local $/ = 'b,'; show(<DATA>) }\n"
      "seek DATA, $start, 0; { local $/ = \\3; show(<DATA>) }\n"
      "seek DATA, $start, 0; read(DATA, my $buf, 4); show($buf, eof(DATA) ? 'eof' : 'more');\n"
      "seek DATA, 0, 2; show(eof(DATA) ? 'eof' : 'more', tell(DATA) - $start);\n"
      "__DATA__\n";
  const std::string long_line(10000, 'x');
  const std::string data = "a,b,\n\nc\xff" "d\n\n\n" + long_line + "\nlast";
  Build(script + data);
  std::string on_disk = work_.Write("same.pl", script + data);
  e2e::RunResult perl = e2e::Run({"perl", on_disk});
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, perl.out);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(long_line), std::string::npos);
}

// The main script and the modules are compiled from the archive's memory:
// no file is made for each (the descriptors open while one compiles show
// none of its own), with perl's names, lines and %INC. A module whose text
// may start a DATA section is served as a file (DATA is the stream perl
// compiled it from): its DATA reads, seeks and stats as perl's own does.
TEST_F(PackagedProgram, ModulesCompileFromTheArchivesMemory) {
  const std::string memory_files =
      "sub memory_files { opendir my $d, '/proc/self/fd' or die;\n"
      "  scalar grep { (readlink \"/proc/self/fd/$_\" // '') =~ /memfd:/ } readdir $d }\n";
  const std::string data_module =
      "package With::Data;\nsub line { my $l = <DATA>; seek DATA, 0, 0; my @all = <DATA>;\n"
      "  ($l, scalar(@all), -s DATA, defined fileno DATA ? 'fileno' : 'none') }\n1;\n"
      "__DATA__\nfirst data line\nsecond\n";
  Build(memory_files +
            "BEGIN { print 'script ', memory_files(), \"\\n\" }\n"
            "use Plain::Mod; use Crlf::Mod; use With::Data;\n"
            "print Plain::Mod::where(), \"\\n\", Crlf::Mod::v(), \"\\n\", join('|', With::Data::line()), \"\\n\";\n"
            "print \"$INC{'Plain/Mod.pm'} $INC{'Crlf/Mod.pm'}\\n\";\n"
            "Plain::Mod::complain();\n",
        {{"plain/mod.pm",
          "package Plain::Mod;\nBEGIN { print 'module ', main::memory_files(), \"\\n\" }\n"
          "sub where { join ':', __FILE__, __LINE__, (caller 0)[3] }\n"
          "sub complain { warn \"complaint\\n\"; warn 'at' }\n1;\n",
          false},
         {"crlf/mod.pm", "package Crlf::Mod;\r\nsub v { \"crlf \" . __LINE__ }\r\n1;\r\n", false},
         {"with/data.pm", data_module, false}});
  const e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out,
            "script 0\nmodule 0\nTARVONIX_STORAGE/Plain/Mod.pm:3:Plain::Mod::where\ncrlf 2\n"
            "first data line\n|" +
                std::to_string(std::count(data_module.begin(), data_module.end(), '\n')) + "|" +
                std::to_string(data_module.size()) + "|fileno\n"
            "TARVONIX_STORAGE/Plain/Mod.pm TARVONIX_STORAGE/Crlf/Mod.pm\n");
  EXPECT_EQ(r.err, "complaint\nat at TARVONIX_STORAGE/Plain/Mod.pm line 4, <DATA> line 8.\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(PackagedProgram, SourceFiltersAndDashXSwitch) {
  // -x skips everything before the #!perl line; a source filter reads the
  // rest of its file through the interpreter's own stream routines.
  std::vector<ArchiveEntry> entries = ModulesWithout({"Filter::Util::Call", "DynaLoader"}, {});
  entries.push_back({"filter/simple/upper.pm",
                     "package Filter::Simple::Upper;\nuse Filter::Util::Call;\n"
                     "sub import { filter_add(sub { my $s = filter_read(); s/hello/HELLO/ if $s > 0; $s }) }\n"
                     "1;\n",
                     false});
  Build("garbage line\n#!perl -l\nuse Filter::Simple::Upper;\nprint 'hello';\n", entries, "-x app.pl");
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "HELLO\n") << r.err;
}

TEST_F(PackagedProgram, StatAnswersForTheStorageDirectory) {
  // The storage directory is the root of the archive's tree and never the
  // disk's; "/Tk/." paths keep their empty record; a name that is not the
  // storage directory's is the disk's.
  Build(
      "for my $p ('TARVONIX_STORAGE', 'TARVONIX_STORAGE/app.pl', 'TARVONIX_STORAGE/Foo/Bar.pm', 'x/Tk/./y', 'tarvonix_storage') {\n"
      "  my @s = stat $p; my $e = -e $p ? 1 : 0; my $d = -d _ ? 1 : 0; my $f = -f _ ? 1 : 0;\n"
      "  printf \"%s e=%d d=%d f=%d mode=%o\\n\", $p, $e, $d, $f, @s ? $s[2] & 07777 : 0;\n"
      "}\n"
      "opendir(my $dh, 'TARVONIX_STORAGE') or die \"opendir: $!\";\n"
      "print join(',', grep { /^(\\.|\\.\\.|app\\.pl|keep)$/ } readdir $dh), \"\\n\";\n");
  const std::string expected =
      "TARVONIX_STORAGE e=1 d=1 f=0 mode=555\n"
      "TARVONIX_STORAGE/app.pl e=1 d=0 f=1 mode=444\n"
      "TARVONIX_STORAGE/Foo/Bar.pm e=0 d=0 f=0 mode=0\n"
      "x/Tk/./y e=1 d=0 f=0 mode=0\n"
      "tarvonix_storage e=0 d=0 f=0 mode=0\n"
      ".,..,app.pl\n";
  EXPECT_EQ(RunApp().out, expected);
  work_.Write("TARVONIX_STORAGE/keep", "");
  work_.Write("TARVONIX_STORAGE/Foo/Bar.pm", "1;\n");
  EXPECT_EQ(RunApp().out, expected);
}

TEST_F(PackagedProgram, Win32TraceLinesFollowTheirSwitch) {
  work_.Write("here.txt", "x\n");
  const std::string script =
      "$| = 1; opendir(my $d, 'nodir'); open(my $a, '<', 'here.txt'); open(my $b, '<', 'missing.txt');\n"
      "my $t = -T 'here.txt'; sysopen(my $c, 'here.txt', 0); require Foo; truncate 'trunc.txt', 0;\n"
      "do $ENV{ABS}; do '/nonexistent/x.pl'; print \"done\\n\";\n";
  Build(script, {{"foo.pm", "1;\n", false}});
  work_.Write("trunc.txt", "abc");
  std::string abs = work_.Write("abs.pl", "1;\n");
  RunOptions options;
  options.env["ABS"] = abs;
  work_.Write("LOAD.INI", "[OPTIONS]\ndebug_win32=1\n");
  e2e::RunResult r = RunApp({}, options);
  EXPECT_EQ(r.out,
            "DBG: win32_opendir: nodir\n"
            "DBG: win32_fopen: here.txt FOUND\n"
            "DBG: win32_fopen: missing.txt NOT FOUND\n"
            "DBG: win32_open: here.txt\n"
            "DBG: win32_open: trunc.txt\n"
            "DBG: win32_fopen: " + abs + " FOUND\n"
            "DBG: win32_fopen: /nonexistent/x.pl NOT FOUND\n"
            "done\n");
  work_.Write("LOAD.INI", "[OPTIONS]\ndebug_win32=0\n");
  EXPECT_EQ(RunApp({}, options).out, "done\n");
}

TEST_F(PackagedProgram, ServedFilesAreReleasedOnce) {
  // 10,000 compiles of a served file (one of them failing) keep neither a
  // descriptor nor a copy of the file.
  const std::string big_comment = "# " + std::string(20000, 'x') + "\n";
  Build(
      "sub fds { opendir my $d, '/proc/self/fd' or die; scalar(grep { /^\\d+$/ } readdir $d) }\n"
      "sub rss { open my $f, '<', '/proc/self/status' or die; while (<$f>) { return $1 if /^VmRSS:\\s+(\\d+)/ } }\n"
      "do 'conf.pl' for 1 .. 100; eval { require Broken }; my ($f0, $r0) = (fds(), rss());\n"
      "my $sum = 0; $sum += do 'conf.pl' for 1 .. 10000;\n"
      "print $sum, ' ', fds() - $f0, ' ', (rss() - $r0 < 20000 ? 'steady' : 'grew ' . (rss() - $r0)), \"\\n\";\n",
      {{"conf.pl", big_comment + "1;\n", false}, {"broken.pm", "sub {\n", false}});
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "10000 0 steady\n") << r.err;
}

// A program that closes every descriptor (a daemon does) and then opens
// files, which take the closed numbers, still loads its own modules, and
// never another file's bytes as one.
TEST_F(PackagedProgram, ModulesLoadAfterEveryDescriptorWasClosedAndReused) {
  std::vector<ArchiveEntry> entries = ModulesWithout({"POSIX", "DynaLoader"}, {});
  entries.push_back({"late/plain.pm", "package Late::Plain; sub v { 'plain' } 1;\n", false});
  entries.push_back({"late/data.pm",
                     "package Late::Data; sub v { scalar <DATA> } 1;\n__DATA__\nfrom data\n", false});
  Build("use POSIX ();\n"
        "POSIX::close($_) for 3 .. 1023;\n"
        "my @held;\n"
        "for (1 .. 1021) { open my $h, '<', $ENV{OTHER} or die \"open: $!\"; push @held, $h }\n"
        "print 'reused up to ', fileno($held[-1]) >= 1023 ? 'the end' : fileno($held[-1]), \"\\n\";\n"
        "require Late::Plain; require Late::Data;\n"
        "print Late::Plain::v(), ' ', Late::Data::v();\n",
        entries);
  // Another file at least as long as the executable, of code that shows.
  std::string other;
  const std::string line = "print \"READ ANOTHER FILE\\n\"; exit 3;\n";
  while (other.size() < 12 * 1024 * 1024) other += line;
  RunOptions options;
  options.env["OTHER"] = work_.Write("other.pl", other);
  const e2e::RunResult r = RunApp({}, options);
  EXPECT_EQ(r.out, "reused up to the end\nplain from data\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(PackagedProgram, ThreadsRequireFromTheArchive) {
  E2E_REQUIRE_PERL_MODULES("threads");
  std::vector<ArchiveEntry> entries = ModulesWithout({"threads", "DynaLoader"}, {});
  entries.push_back({"in/thread.pm", "package In::Thread; sub v { 'from thread' } 1;\n", false});
  Build("use threads; my $t = threads->create(sub { require In::Thread; In::Thread::v() });\n"
        "print $t->join, \"\\n\";\n",
        entries);
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "from thread\n");
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PackagedProgram, GlobWorks) {
  work_.Write("b.txt", "");
  work_.Write("a.txt", "");
  work_.Write("c.dat", "");
  Build("print join(',', glob('*.txt')), ' ', join(',', <*.dat>), \"\\n\";\n",
        ModulesWithout({"File::Glob", "DynaLoader"}, {}));
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "a.txt,b.txt c.dat\n");
}

TEST_F(PackagedProgram, RequireAndDoSeeTheValuePerlSees) {
  // An object that stringifies to an absolute path, a tied scalar: perl
  // opens the disk file the value names, and fetches the tie once.
  std::string conf = work_.Write("lib/conf.pl", "'disk conf';\n");
  Build("package P; use overload '\"\"' => sub { ${$_[0]} }; package T;"
        " sub TIESCALAR { my $v = $_[1]; bless \\$v } sub FETCH { $main::fetches++; ${$_[0]} }\n"
        "package main; my $p = bless \\(my $s = $ENV{CONF}), 'P'; print do($p), \"\\n\";\n"
        "tie my $t, 'T', 'Tied/Mod.pm'; require $t; print \"fetches=$main::fetches\\n\";\n"
        // A require that dies must not leak what the hooks noted for it.
        "sub rss { open my $f, '<', '/proc/self/status'; for (<$f>) { return $1 if /^VmRSS:\\s+(\\d+)/ } }\n"
        "sub fail { eval { require Some::Quite::Long::Missing::Module::Name } for 1 .. $_[0] }\n"
        "fail(2000); my $before = rss(); fail(40000);\n"
        "print rss() - $before < 1000 ? \"steady\\n\" : 'grew ' . (rss() - $before) . \"\\n\";\n",
        {{"conf.pl", "'archive conf';\n", false},
         {"tied/mod.pm", "print \"tied module\\n\"; 1;\n", false},
         {"overload.pm", e2e::ReadFile(InstalledFile("overload.pm")), false},
         {"overloading.pm", e2e::ReadFile(InstalledFile("overloading.pm")), false},
         {"warnings/register.pm", e2e::ReadFile(InstalledFile("warnings/register.pm")), false},
         {"warnings.pm", e2e::ReadFile(InstalledFile("warnings.pm")), false},
         {"strict.pm", e2e::ReadFile(StrictPm()), false}});
  RunOptions options;
  options.env["CONF"] = conf;
  e2e::RunResult r = RunApp({}, options);
  EXPECT_EQ(r.out, "disk conf\ntied module\nfetches=1\nsteady\n") << r.err;
}

TEST_F(PackagedProgram, AutoLoaderFindsSplitSubroutines) {
  // AutoLoader asks -r of the storage path (true for root, who may read
  // anything) and then requires "./TARVONIX_STORAGE/auto/...": both ways
  // must reach the archive.
  std::vector<ArchiveEntry> entries = ModulesWithout({"AutoLoader"}, {});
  entries.push_back({"splitmod.pm", "package SplitMod; use AutoLoader 'AUTOLOAD'; 1;\n__END__\n", false});
  entries.push_back({"splitmod/hello.al",
                     "package SplitMod; sub hello { \"split hello\" } 1;\n", false});
  entries.push_back({"splitmod/autosplit.ix", "package SplitMod; sub hello; 1;\n", false});
  Build("use SplitMod; print SplitMod::hello(), \"\\n\";\n", entries);
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "split hello\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST_F(PackagedProgram, ScriptsStartedThroughDollarXPrintOnlyTheirOwnOutput) {
  work_.Write("helper.pl", "print 'helper says ', 6 * 7;\n");
  Build("my $out = `$^X helper.pl`; print \"[$out]\\n\"; exit $? >> 8;\n");
  e2e::RunResult r = RunApp();
  EXPECT_EQ(r.out, "[helper says 42]\n");
}

TEST_F(PackagedProgram, RelativeTempDirectoryAndChdir) {
  e2e::ScratchDir temp;
  work_.Write("tmp/.keep", "");
  std::vector<ArchiveEntry> entries = ModulesWithout({"List::Util", "DynaLoader"}, {});
  Build("chdir '/'; require List::Util; print List::Util::sum(1, 2), \"\\n\";\n", entries);
  RunOptions options;
  options.env["TEMP"] = "tmp";
  e2e::RunResult r = RunApp({}, options);
  EXPECT_EQ(r.out, "3\n") << r.err;
  EXPECT_EQ(e2e::ListDir(work_.path() + "/tmp"), std::vector<std::string>{".keep"});
}

}  // namespace
