// What users of the packer choose: modules left out (-X), libraries added
// (-l), and why each file was packed (--why, and the namespace rule's own
// summary line).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Packer;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// The program's own text uses Text::Wrap; another module is only wanted
// when it is there.
const char kWraps[] =
    "use strict; use Text::Wrap qw(wrap);\n"
    "print eval { require Time::Local; 1 } ? \"time\\n\" : \"no time\\n\";\n"
    "print wrap('', '', 'a b'), \"\\n\";\n";

TEST(PackerChoices, ExcludedModulesAreReallyLeftOut) {
  E2E_REQUIRE_HIDDEN_PERL();
  struct Case {
    const char* what;
    const char* exclude;
    std::string warning;      // on the packer's standard error: who still uses it
    int status;               // of the packed program, perl hidden
    std::string out;          // its standard output
    std::string err_head;     // the start of its standard error
  };
  const Case cases[] = {
      // Perl without Time::Local: the eval fails and the program goes on.
      {"an optional module", "Time::Local",
       "tarvonix: warning: -X Time::Local: left out, but wraps.pl loads it", 0,
       "no time\na b\n", ""},
      // Perl without Text::Wrap: compiling fails, status 2.
      {"a module the program uses",
       "Text::Wrap",
       "tarvonix: warning: -X Text::Wrap: left out, but the program loads it while compiling",
       2, "", "Can't locate Text/Wrap.pm in @INC"},
      {"a whole namespace", "Text::",
       "tarvonix: warning: -X Text::Wrap: left out, but the program loads it while compiling",
       2, "", "Can't locate Text/Wrap.pm in @INC"},
  };
  for (const Case& c : cases) {
    e2e::ScratchDir dir;
    dir.Write("wraps.pl", kWraps);
    const e2e::RunResult packed = Packer({"pack", "-X", c.exclude, "wraps.pl"}, dir.path());
    ASSERT_EQ(packed.status, 0) << c.what << packed.err;
    EXPECT_TRUE(Contains(packed.err, c.warning)) << c.what << packed.err;
    const e2e::RunResult listed = Packer({"list", "wraps"}, dir.path());
    const std::string excluded = std::string(c.exclude) == "Time::Local" ? "time/local.pm" : "text/wrap.pm";
    EXPECT_FALSE(Contains(listed.out, " " + excluded + "\n")) << c.what << listed.out;

    e2e::RunOptions in_dir;
    in_dir.cwd = dir.path();
    const e2e::RunResult ran = e2e::Run({e2e::HidePerlPath(), "./wraps"}, in_dir);
    EXPECT_EQ(ran.status, c.status) << c.what << ran.err;
    EXPECT_EQ(ran.out, c.out) << c.what;
    EXPECT_EQ(ran.err.compare(0, c.err_head.size(), c.err_head), 0) << c.what << ran.err;
  }
}

TEST(PackerChoices, SaysWhyEachFileIsPackedAndWhatTheNamespaceRuleAdded) {
  e2e::ScratchDir dir;
  dir.Write("app.pl",
            "use strict; use lib 'lib';\n"
            "sub load { my $class = 'My::Plugin::' . shift; eval \"require $class\" or die $@; $class }\n"
            "print load($ARGV[0])->name, \"\\n\";\n");
  dir.Write("lib/My/Plugin/One.pm", "package My::Plugin::One; sub name { 'one' } 1;\n");
  dir.Write("lib/My/Plugin/Two.pm", "package My::Plugin::Two; sub name { 'two' } 1;\n");
  const e2e::RunResult packed = Packer({"pack", "--why", "app.pl"}, dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(Contains(packed.out, "  strict.pm ")) << packed.out;
  EXPECT_TRUE(Contains(packed.out, "[traced]")) << packed.out;
  EXPECT_TRUE(Contains(packed.out, "[namespace My::Plugin:: (a computed name in app.pl)]"))
      << packed.out;
  EXPECT_EQ(LastLine(packed.out),
            "tarvonix: 2 modules (94 bytes) found only by the namespace rule (a name computed "
            "below a literal namespace)");

  // A program with no such name: the namespace rule adds nothing.
  dir.Write("hello.pl", "print \"hello\\n\";\n");
  const e2e::RunResult hello = Packer({"pack", "hello.pl"}, dir.path());
  ASSERT_EQ(hello.status, 0) << hello.err;
  EXPECT_TRUE(Contains(hello.out, "tarvonix: packed 1 file ")) << hello.out;
  EXPECT_EQ(LastLine(hello.out),
            "tarvonix: 0 modules (0 bytes) found only by the namespace rule (a name computed "
            "below a literal namespace)");
}

TEST(PackerChoices, AddsSharedLibrariesBesideTheXsObjects) {
  e2e::ScratchDir dir;
  dir.Write("posix.pl", "use POSIX (); print POSIX::floor(2.5), \"\\n\";\n");
  dir.Write("plain.pl", "print 1;\n");
  const std::string library = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";

  const e2e::RunResult packed = Packer({"pack", "-l", library, "posix.pl"}, dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  const e2e::RunResult listed = Packer({"list", "posix"}, dir.path());
  EXPECT_TRUE(Contains(listed.out, " auto/POSIX/libsqlite3.so.0\n")) << listed.out;
  // By file name, as the dynamic loader finds it.
  EXPECT_EQ(Packer({"pack", "-l", "libsqlite3.so.0", "posix.pl"}, dir.path()).status, 0);

  const e2e::RunResult nothing_loads_it = Packer({"pack", "-l", library, "plain.pl"}, dir.path());
  EXPECT_EQ(nothing_loads_it.status, 0);
  EXPECT_TRUE(Contains(nothing_loads_it.err, "nothing would load libsqlite3.so.0"))
      << nothing_loads_it.err;

  const e2e::RunResult missing = Packer({"pack", "-l", "libnothere.so.9", "posix.pl"}, dir.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "tarvonix: error: cannot find the shared library libnothere.so.9\n");
}

}  // namespace

namespace {

// The configured perl as the runtime's identity names it.
std::string ConfiguredPerl() {
  return e2e::Run({"perl", "-MConfig", "-e",
                   "print qq(perl $Config{version}, $Config{archname}, ),"
                   " $Config{useithreads} ? q(threaded) : q(not threaded)"})
      .out;
}

// A shared object of the configured perl's own, with one of its strings
// replaced by another of the same length.
std::string PatchedXsObject(const std::string& from, const std::string& to) {
  const std::string path =
      e2e::Run({"perl", "-MList::Util", "-e",
                "print $INC{'List/Util.pm'} =~ s{List/Util\\.pm$}{auto/List/Util/Util.so}r"})
          .out;
  std::string bytes = e2e::ReadFile(path);
  const size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from << " not in " << path;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

}  // namespace

// The executable names the perl it embeds (pack, list, verify), and an XS
// object built for another perl is refused when packing, also one that the
// program loads only late in its run, and reported by verify.
TEST(PackerChoices, XsObjectsOfAnotherPerlAreRefused) {
  const std::string perl = ConfiguredPerl();
  ASSERT_FALSE(perl.empty());
  const std::string api = "v" + e2e::Run({"perl", "-MConfig", "-e", "print $Config{api_versionstring}"}).out;
  e2e::ScratchDir dir;
  dir.Write("app.pl", "use lib 'lib'; sub later { require Mixed } print qq(ok\\n);\n");
  dir.Write("lib/Mixed.pm", "package Mixed; require XSLoader; XSLoader::load('Mixed'); 1;\n");

  dir.Write("good.pl", "use List::Util qw(sum); print sum(1, 2), qq(\\n);\n");
  const e2e::RunResult good = Packer({"pack", "good.pl"}, dir.path());
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_TRUE(Contains(good.out, "\ntarvonix: the executable embeds " + perl + "\n")) << good.out;
  EXPECT_TRUE(Contains(Packer({"list", "good"}, dir.path()).out, "\nperl: " + perl + "\n"));
  EXPECT_TRUE(Contains(Packer({"verify", "good"}, dir.path()).out, "good: embeds " + perl + "\n"));

  const struct {
    const char* what;
    std::string object;
    std::string reported;
  } cases[] = {
      {"another API version", PatchedXsObject(api + std::string(1, '\0'), std::string("v5.98.0\0", 8)),
       "is built for perl v5.98.0, but the runtime embeds " + perl},
      {"a symbol the runtime's perl lacks", PatchedXsObject("Perl_xs_handshake", "Perl_xs_handshakX"),
       "(it needs Perl_xs_handshakX, which that perl lacks)"},
  };
  for (const auto& c : cases) {
    dir.Write("lib/auto/Mixed/Mixed.so", c.object);
    const e2e::RunResult packed = Packer({"pack", "app.pl"}, dir.path());
    EXPECT_EQ(packed.status, 1) << c.what;
    EXPECT_TRUE(Contains(packed.err, "auto/Mixed/Mixed.so (")) << c.what << "\n" << packed.err;
    EXPECT_TRUE(Contains(packed.err, c.reported)) << c.what << "\n" << packed.err;
    EXPECT_FALSE(platform::FileExists(dir.path() + "/app")) << c.what;

    // An executable made without the packer's check: verify finds it.
    e2e::BuildExecutable(dir.path() + "/mixed", "main.pl",
                         {{"main.pl", "1;\n", false}, {"auto/Mixed/Mixed.so", c.object, false}});
    const e2e::RunResult verified = Packer({"verify", "mixed"}, dir.path());
    EXPECT_NE(verified.status, 0) << c.what;
    EXPECT_TRUE(Contains(verified.err, c.reported)) << c.what << "\n" << verified.err;
  }
}
