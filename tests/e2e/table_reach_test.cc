// A table of modules read at pack time (Encode's encodings) packs the
// entries the program can reach: those its code names by a literal, all of
// them when a name is computed or comes from outside. Each program runs with
// perl hidden as it runs under perl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

using e2e::Packer;

// Two bytes of euc-jp, shift_jis and euc-kr text, decoded and printed as UTF-8.
const char kJapanese[] = "\\xa4\\xb3\\xa4\\xf3";

TEST(TableReach, PacksTheEncodingsTheCodeNamesOrAllWhenNamesAreComputed) {
  E2E_REQUIRE_HIDDEN_PERL();
  E2E_REQUIRE_PERL_MODULES("Encode::JP", "Encode::KR");
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> arguments;
    bool japanese, korean;  // the tables packed
  };
  const std::string head = "use strict; use warnings; use Encode qw(decode encode);\n";
  const Case cases[] = {
      {"UTF-8 only", head + "print encode('UTF-8', lc decode('UTF-8', \"CAF\\xc3\\x89\")), \"\\n\";\n", {},
       false, false},
      {"a literal encoding", head + "print encode('UTF-8', decode('euc-jp', \"" + kJapanese + "\")), \"\\n\";\n",
       {}, true, false},
      {"a layer's literal encoding",
       "open(my $in, '<:encoding(EUC-JP)', \\\"" + std::string(kJapanese) +
           "\") or die; binmode STDOUT, ':encoding(UTF-8)'; print scalar <$in>, \"\\n\";\n",
       {}, true, false},
      {"an encoding from the command line",
       head + "my $e = shift; print encode('UTF-8', decode($e, \"" + kJapanese + "\")), \"\\n\";\n",
       {"euc-jp"}, true, true},
      {"a layer from the command line",
       "my $e = shift; open(my $in, \"<:encoding($e)\", \\\"" + std::string(kJapanese) +
           "\") or die; binmode STDOUT, ':encoding(UTF-8)'; print scalar <$in>, \"\\n\";\n",
       {"euc-kr"}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::ScratchDir dir;
    dir.Write("enc.pl", c.program);
    e2e::RunOptions in_dir;
    in_dir.cwd = dir.path();
    std::vector<std::string> perl_argv{"perl", "enc.pl"};
    perl_argv.insert(perl_argv.end(), c.arguments.begin(), c.arguments.end());
    const e2e::RunResult perl = e2e::Run(perl_argv, in_dir);
    ASSERT_EQ(perl.status, 0) << perl.err;
    ASSERT_EQ(Packer({"pack", "enc.pl"}, dir.path()).status, 0);
    const std::string listed = Packer({"list", "enc"}, dir.path()).out;
    EXPECT_EQ(listed.find(" auto/Encode/JP/JP.so\n") != std::string::npos, c.japanese) << listed;
    EXPECT_EQ(listed.find(" auto/Encode/KR/KR.so\n") != std::string::npos, c.korean) << listed;
    std::vector<std::string> argv{e2e::HidePerlPath(), "./enc"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const e2e::RunResult ran = e2e::Run(argv, in_dir);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, perl.out);
  }
}

}  // namespace
