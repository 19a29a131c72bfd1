// The launcher seen from outside: plain interpreter host without an archive,
// LOAD.INI switches and their lines, the interpreter's command line.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::RunOptions;

struct ScriptCase {
  const char* name;
  const char* script;  // nullptr: the script does not exist
  std::vector<std::string> args;
};

TEST(StandAlone, BehavesLikePerlOnTheSameScript) {
  const ScriptCase cases[] = {
      {"output", "print \"out @ARGV\\n\"; print STDERR \"err\\n\";", {"a", "b c"}},
      {"die", "print \"x\"; die \"boom\\n\";", {}},
      {"exit", "exit 3;", {}},
      {"syntax", "print 'a';\nmy $x = ;\n", {}},
      {"missing", nullptr, {}},
      {"xs", "use POSIX qw(floor); use List::Util qw(sum); print floor(2.7) + sum(1, 2), \"\\n\";", {}},
      {"end", "END { $? = 9 } print \"bye\\n\";", {}},
      {"begin_exit", "BEGIN { exit 0 } print \"never\\n\";", {}},
      {"stdin", "print scalar(<STDIN>);", {}},
  };
  e2e::ScratchDir dir;
  for (const ScriptCase& c : cases) {
    std::string script = dir.path() + "/" + c.name + ".pl";
    if (c.script != nullptr) dir.Write(std::string(c.name) + ".pl", c.script);
    std::vector<std::string> tail{script};
    tail.insert(tail.end(), c.args.begin(), c.args.end());
    RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = "typed\n";
    std::vector<std::string> perl_argv{"perl"}, ours{e2e::RuntimePath()};
    perl_argv.insert(perl_argv.end(), tail.begin(), tail.end());
    ours.insert(ours.end(), tail.begin(), tail.end());
    e2e::RunResult expected = e2e::Run(perl_argv, options);
    e2e::RunResult got = e2e::Run(ours, options);
    EXPECT_EQ(got.out, expected.out) << c.name;
    EXPECT_EQ(got.err, expected.err) << c.name;
    EXPECT_EQ(got.status, expected.status) << c.name;
  }
}

// Compiling grows the heap by a page fault per new page under plain perl;
// the runtime maps the allocator's slack ahead in one call per growth, as
// plain host and packaged alike: a module of 3,000 subs (about 6 MB of heap)
// compiles with far fewer faults.
TEST(StandAlone, CompilingTakesFewerPageFaultsThanPerl) {
  std::string module = "package Big;\n";
  for (int i = 0; i < 3000; ++i)
    module += "sub f" + std::to_string(i) +
              " { my ($a, $b) = @_; my %h = (x => $a, y => $b, z => [1 .. 3]);"
              " return join ',', map { $_ * 2 } sort keys %h; }\n";
  module += "1;\n";
  const std::string script = "use Big; print defined &Big::f2999 ? \"ok\\n\" : \"no\\n\";\n";
  e2e::ScratchDir dir;
  dir.Write("lib/Big.pm", module);
  dir.Write("main.pl", script);
  const std::string packed = e2e::BuildExecutable(
      dir.path() + "/packed", "main.pl", {{"main.pl", script, false}, {"Big.pm", module, false}});
  RunOptions options;
  options.cwd = dir.path();
  options.count_page_faults = true;
  auto faults = [&](const std::vector<std::string>& argv) {
    const e2e::RunResult result = e2e::Run(argv, options);
    EXPECT_EQ(result.out, "ok\n") << argv[0] << ": " << result.err;
    return result.page_faults;
  };
  const long perl = faults({"perl", "-Ilib", "main.pl"});
  const long host = faults({e2e::RuntimePath(), "-Ilib", "main.pl"});
  const long archive = faults({packed});
  ASSERT_GT(perl, 2000);
  EXPECT_LT(host, perl / 2);
  EXPECT_LT(archive, perl / 2);
}

// LOAD.INI in the current directory switches the start-up lines.
class LaunchOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = e2e::BuildExecutable(dir_.path() + "/app", "app.pl",
                                {{"app.pl", "print \"src=$ENV{sourceExe}\\n\";\n", false}});
    plain_ = dir_.path() + "/plain.pl";
    dir_.Write("plain.pl", "print \"src=$ENV{sourceExe}\\n\";\n");
  }
  e2e::RunResult RunIn(const std::string& ini, const std::vector<std::string>& argv) {
    if (!ini.empty()) work_.Write("LOAD.INI", ini);
    RunOptions options;
    options.cwd = work_.path();
    return e2e::Run(argv, options);
  }
  e2e::ScratchDir dir_, work_;
  std::string exe_, plain_;
};

TEST_F(LaunchOptionsTest, StartUpLinesTable) {
  const std::string runtime = e2e::RuntimePath();
  std::string no_archive = dir_.path() + "/data.bin";
  dir_.Write("data.bin", "no signature in here\n");
  struct Case {
    std::string ini;
    std::vector<std::string> argv;
    std::string out;
  } cases[] = {
      {"", {exe_}, "src=" + exe_ + "\n"},
      {"[OPTIONS]\ndebug=1\n", {exe_},
       "Debug mode enabled\nModule filename = " + exe_ + "\nsrc=" + exe_ + "\n"},
      {"[options]\n  DEBUG = 2 \n", {exe_},
       "Debug mode enabled\nModule filename = " + exe_ + "\nsrc=" + exe_ + "\n"},
      {"[OPTIONS]\ndebug=1\n", {runtime, plain_},
       "Debug mode enabled\nModule filename = " + runtime + "\nStand Alone Mode\nsrc=" + runtime + "\n"},
      {"[OPTIONS]\ndebug=abc\n", {exe_}, "src=" + exe_ + "\n"},
      {"[OPTIONS]\n;debug=1\ndebug=0\ndebug=1\n", {exe_}, "src=" + exe_ + "\n"},
      {"[OTHER]\ndebug=1\n", {exe_}, "src=" + exe_ + "\n"},
      // sourceFile names another archive: the line is printed even with
      // debug off, and sourceExe holds the configured value.
      {"[OPTIONS]\nsourceFile=" + exe_ + "\n", {runtime, "app.pl"},
       "Debug module filename = " + exe_ + "\nsrc=" + exe_ + "\n"},
  };
  for (const Case& c : cases) {
    platform::DeleteFile(work_.path() + "/LOAD.INI");
    e2e::RunResult r = RunIn(c.ini, c.argv);
    EXPECT_EQ(r.out, c.out) << c.ini;
    EXPECT_EQ(r.status, 0) << c.ini << r.err;
  }
  // A sourceFile without an archive, or none at all: the launch stops with
  // one line (run as a plain perl it would take the first argument for its
  // program).
  const struct {
    std::string source;
    std::string error;
  } refused[] = {
      {no_archive, "tarvonix: " + no_archive + " holds no readable archive"},
      {"/nonexistent/x", "tarvonix: cannot open /nonexistent/x: No such file or directory"},
  };
  for (const auto& c : refused) {
    platform::DeleteFile(work_.path() + "/LOAD.INI");
    e2e::RunResult r = RunIn("[OPTIONS]\nsourceFile=" + c.source + "\n", {runtime, plain_});
    EXPECT_EQ(r.out, "Debug module filename = " + c.source + "\n") << c.source;
    EXPECT_EQ(r.err, c.error + "\n") << c.source;
    EXPECT_EQ(r.status, 1) << c.source;
  }
}

TEST_F(LaunchOptionsTest, LoadIniThatOthersCouldWriteIsIgnored) {
  // sourceFile would run another archive's code: only a LOAD.INI of the
  // user (or root) that nobody else may write is honoured.
  const std::string ini = "[OPTIONS]\ndebug=1\nsourceFile=/nonexistent/other\n";
  const std::string path = work_.Write("LOAD.INI", ini, 0666);
  chmod(path.c_str(), 0666);
  EXPECT_EQ(RunIn("", {exe_}).out, "src=" + exe_ + "\n");
  if (getuid() == 0) {
    chmod(path.c_str(), 0644);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(RunIn("", {exe_}).out, "src=" + exe_ + "\n");
    ASSERT_EQ(chown(path.c_str(), 0, 0), 0);
    EXPECT_NE(RunIn("", {exe_}).out.find("Debug mode enabled\n"), std::string::npos);
  }
}

TEST_F(LaunchOptionsTest, TraceSwitchesEachOnlyTheirOwnLines) {
  // Stand-alone: FOUND / NOT FOUND / every open, each under its own key.
  std::string script = dir_.Write("t.pl", "eval { require Not::Here }; print \"end\\n\";\n");
  const std::string runtime = e2e::RuntimePath();
  auto lines = [&](const std::string& key) {
    e2e::RunResult r = RunIn("[OPTIONS]\n" + key + "=1\n", {runtime, script});
    return r.out;
  };
  std::string every = lines("debug2");
  EXPECT_EQ(every.find("OpenScript: " + script + "\n"), 0u) << every;
  EXPECT_EQ(every.find("FOUND"), std::string::npos) << every;
  EXPECT_EQ(every.find("OpenScript: TARVONIX_STORAGE"), std::string::npos) << every;

  std::string found = lines("debug_found");
  EXPECT_EQ(found, "OpenScript: " + script + " FOUND\nend\n");

  std::string not_found = lines("debug_notfound");
  EXPECT_EQ(not_found.find("OpenScript: " + script), std::string::npos) << not_found;
  EXPECT_NE(not_found.find("/Not/Here.pm NOT FOUND\n"), std::string::npos) << not_found;
  EXPECT_EQ(not_found.find(script + " FOUND"), std::string::npos);

  EXPECT_EQ(lines("debug"), "Debug mode enabled\nModule filename = " + runtime +
                                "\nStand Alone Mode\nend\n");
}

TEST_F(LaunchOptionsTest, CommandLineSeenByTheScript) {
  std::string script =
      "print join('|', @INC[0..2]), \"\\n\", join('|', @ARGV), \"\\n\";"
      "print -d $INC[1] ? \"private\\n\" : \"none\\n\";"
      // $^X is a perl: starting it makes the private directory and its link.
      "print $^X eq \"$INC[1]/perl\" ? \"link\\n\" : \"$^X\\n\"; $| = 1;"
      "system $^X, '-e', 'print qq{child @ARGV\\n}', 'arg';"
      "print -d $INC[1] ? \"private\\n\" : \"none\\n\"; print((stat $INC[1])[2] & 0777, \"\\n\");"
      "print \"$main::flag $main::TVX_keep\\n\";";
  std::string twenty;
  for (int i = 0; i < 18; ++i) twenty += "-w  ";
  std::string exe = e2e::BuildExecutable(dir_.path() + "/cmd", " " + twenty + " -s  app.pl ",
                                         {{"app.pl", script, false}});
  RunOptions options;
  options.cwd = work_.path();
  options.env["TEMP"] = work_.path();
  e2e::RunResult r =
      e2e::Run({exe, "-tvx_", "-flag=1", "-TVX_keep", "x-tvx_y", "-tvx_drop", "last word"}, options);
  ASSERT_EQ(r.status, 0) << r.err;
  // -s turned "-flag=1" and "-TVX_keep" into variables; the rest reach @ARGV
  // in order, without the "-tvx_" ones.
  std::string prefix = "TARVONIX_STORAGE|" + work_.path() + "/tarvonix-";
  EXPECT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
  EXPECT_NE(r.out.find("|" + dir_.path() + "/lib/site\nx-tvx_y|last word\nnone\nlink\nchild arg\nprivate\n448\n1 1\n"),
            std::string::npos)
      << r.out;
  // The private directory (made with the link) is gone after the run.
  EXPECT_TRUE(e2e::EmptiesSoon(work_.path()));
}

TEST_F(LaunchOptionsTest, TempDirectoryComesFromTempThenTmp) {
  std::string exe = e2e::BuildExecutable(dir_.path() + "/tmpd", "app.pl",
                                         {{"app.pl", "print $INC[1], \"\\n\";", false}});
  e2e::ScratchDir a, b;
  RunOptions options;
  options.env["TMP"] = b.path();
  options.unset_env = {"TEMP"};
  EXPECT_EQ(e2e::Run({exe}, options).out.rfind(b.path() + "/tarvonix-", 0), 0u);
  options.env["TEMP"] = a.path();
  EXPECT_EQ(e2e::Run({exe}, options).out.rfind(a.path() + "/tarvonix-", 0), 0u);
  options.unset_env = {"TEMP", "TMP", "TMPDIR"};
  options.env.clear();
  EXPECT_EQ(e2e::Run({exe}, options).out.rfind("/tmp/tarvonix-", 0), 0u);
}

}  // namespace
