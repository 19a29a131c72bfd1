// Compressed entries: by default what the program does not read while it
// starts, with --compress everything; the same program, smaller, run with
// perl hidden; list, extract and verify see through the compression; an
// executable packed with --no-compress keeps the plain format.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"
#include "util/strings.h"

namespace {

// Modules, XS objects (and their start-up extraction) and DATA: every kind
// of reader meets compressed entries.
const char kProgram[] =
    "use strict; use warnings; use POSIX qw(floor); use List::Util qw(sum);\n"
    "use Data::Dumper; use Storable qw(dclone); use Digest::MD5 qw(md5_hex);\n"
    "$Data::Dumper::Terse = 1; $Data::Dumper::Indent = 0;\n"
    "print floor(sum(1, 2, 3.5)), ' ', md5_hex('x'), ' ', Dumper(dclone([1, {a => 2}])), \"\\n\";\n"
    "print while <DATA>;\n"
    "__DATA__\n"
    "one\ntwo\n";

using e2e::Packer;

int64_t FileSize(const std::string& path) { return static_cast<int64_t>(e2e::ReadFile(path).size()); }

TEST(Compressed, RunsLikePerlSmallerAndInspectable) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir;
  dir.Write("app.pl", kProgram);
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult perl = e2e::Run({"perl", "app.pl"}, in_dir);
  ASSERT_EQ(perl.status, 0) << perl.err;

  for (const std::vector<std::string>& flags :
       std::vector<std::vector<std::string>>{{"--compress"}, {"--compress", "--scramble"}}) {
    std::vector<std::string> args{"pack", "-o", "small"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back("app.pl");
    ASSERT_EQ(Packer(args, dir.path()).status, 0);
    ASSERT_EQ(Packer({"pack", "--no-compress", "-o", "plain", "app.pl"}, dir.path()).status, 0);
    EXPECT_LT(FileSize(dir.path() + "/small") - FileSize(e2e::RuntimePath()),
              (FileSize(dir.path() + "/plain") - FileSize(e2e::RuntimePath())) / 2);

    const e2e::RunResult ran = e2e::Run({e2e::HidePerlPath(), "./small"}, in_dir);
    EXPECT_EQ(ran.status, perl.status) << ran.err;
    EXPECT_EQ(ran.out, perl.out);
    EXPECT_EQ(ran.err, perl.err);

    const e2e::RunResult listed = Packer({"list", "small"}, dir.path());
    EXPECT_NE(listed.out.find(flags.size() == 1 ? "  zstd " : "  zstd+scr "), std::string::npos)
        << listed.out;
    const e2e::RunResult verified = Packer({"verify", "small"}, dir.path());
    EXPECT_EQ(verified.status, 0) << verified.err;

    // Extracted entries are the files as they were packed: the same as
    // those of the executable packed without compression.
    for (const char* name : {"small", "plain"}) {
      platform::RemoveTree(dir.path() + "/out-" + name);
      ASSERT_EQ(Packer({"extract", name, "-C", std::string("out-") + name}, dir.path()).status, 0);
    }
    const std::vector<std::string> files = e2e::ListDir(dir.path() + "/out-plain");
    EXPECT_EQ(files, e2e::ListDir(dir.path() + "/out-small"));
    EXPECT_EQ(e2e::ReadFile(dir.path() + "/out-small/app.pl"), kProgram);
    for (const std::string& path : {std::string("/auto/POSIX/POSIX.so"), std::string("/POSIX.pm")}) {
      const std::string unpacked = e2e::ReadFile(dir.path() + "/out-small" + path);
      EXPECT_TRUE(unpacked.size() > 1000 && unpacked == e2e::ReadFile(dir.path() + "/out-plain" + path))
          << path;
    }
  }

  // With --no-compress no size line carries the extension.
  const e2e::RunResult plain_list = Packer({"list", "plain"}, dir.path());
  EXPECT_EQ(plain_list.out.find("zstd"), std::string::npos);
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/plain").find(" zstd "), std::string::npos);
}

// By default the files a start reads are stored as they are and the others
// compressed; a module the program loads later is decoded when it does.
TEST(Compressed, ByDefaultWhatTheStartDoesNotRead) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir;
  dir.Write("lib/Later.pm", "package Later;\nsub words { join ' ', map { \"w$_\" } 1 .. 5 }\n1;\n");
  dir.Write("app.pl",
            "use strict; use lib 'lib'; use POSIX qw(floor);\n"
            "sub later { require Later; Later::words() }\n"
            "print floor(2.5), ' ', later(), \"\\n\";\n");
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  const e2e::RunResult perl = e2e::Run({"perl", "app.pl"}, in_dir);
  ASSERT_EQ(perl.status, 0) << perl.err;
  ASSERT_EQ(Packer({"pack", "app.pl"}, dir.path()).status, 0);
  const e2e::RunResult listed = Packer({"list", "app"}, dir.path());
  // How an entry is stored: the second word of its line (the last word
  // is its name).
  auto storage_of = [&listed](const std::string& name) {
    for (const std::string& line : util::SplitWords(listed.out, "\n")) {
      const std::vector<std::string> words = util::SplitWords(line, " ");
      if (words.size() > 2 && words.back() == name) return words[1];
    }
    return std::string("missing");
  };
  for (const char* start : {"app.pl", "strict.pm", "POSIX.pm", "auto/POSIX/POSIX.so"})
    EXPECT_EQ(storage_of(start), "plain") << start << "\n" << listed.out;
  EXPECT_EQ(storage_of("Later.pm"), "zstd") << listed.out;
  platform::RemoveTree(dir.path() + "/lib");  // only the archive can serve it now
  const e2e::RunResult ran = e2e::Run({e2e::HidePerlPath(), "./app"}, in_dir);
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, perl.out);
  EXPECT_EQ(Packer({"verify", "app"}, dir.path()).status, 0);
}

// A flipped byte inside a compressed module: verify names the entry, and the
// program does not run half a module.
TEST(Compressed, DamagedEntryIsReportedNotServed) {
  e2e::ScratchDir dir;
  std::string module = "package Big; our @words = (\n";
  for (int i = 0; i < 2000; ++i) module += "  'word" + std::to_string(i * 7919 % 10007) + "',\n";
  module += ");\nsub count { scalar @words } 1;\n";
  dir.Write("lib/Big.pm", module);
  dir.Write("app.pl", "use lib 'lib'; use Big; print Big::count(), qq{\\n};\n");
  ASSERT_EQ(Packer({"pack", "--compress", "app.pl"}, dir.path()).status, 0);
  std::string image = e2e::ReadFile(dir.path() + "/app");
  // The name line (data run straight into the next name line), then the
  // size line with its decoded length.
  size_t name_line = image.rfind("big.pm\r\n");
  if (name_line == std::string::npos) name_line = image.rfind("Big.pm\r\n");
  ASSERT_NE(name_line, std::string::npos);
  const size_t size_line = name_line + 8;
  const size_t data = image.find("\r\n", size_line) + 2;
  ASSERT_NE(image.substr(size_line, data - size_line).find(" zstd "), std::string::npos);
  image[data + 40] ^= 0x5a;
  dir.Write("damaged", image);
  const e2e::RunResult verified = Packer({"verify", "damaged"}, dir.path());
  EXPECT_NE(verified.status, 0);
  EXPECT_NE(verified.err.find("ig.pm\": damaged compressed data"), std::string::npos) << verified.err;
  // Run where lib/Big.pm is not on the disk, so that only the archive could
  // have served it: the program stops with one line naming the entry.
  dir.Write("run/damaged", image);
  platform::SetMode(platform::OpenForReading(dir.path() + "/run/damaged"), 0755);
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path() + "/run";
  const e2e::RunResult ran = e2e::Run({"./damaged"}, in_dir);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out.find("2000"), std::string::npos);
  EXPECT_NE(ran.err.find("damaged: the entry \"Big.pm\" cannot be decoded"), std::string::npos) << ran.err;
}

// A flipped byte inside a compressed shared object: its frame's checksum
// refuses it before the loader maps a byte of it (no crash, no other code).
TEST(Compressed, DamagedSharedObjectIsRefusedNotLoaded) {
  e2e::ScratchDir dir;
  dir.Write("app.pl", "use List::Util qw(sum); print sum(1, 2), qq{\\n};\n");
  ASSERT_EQ(Packer({"pack", "--compress", "app.pl"}, dir.path()).status, 0);
  std::string image = e2e::ReadFile(dir.path() + "/app");
  const size_t name_line = image.rfind("auto/List/Util/Util.so\r\n");
  ASSERT_NE(name_line, std::string::npos);
  const size_t data = image.find("\r\n", image.find("\r\n", name_line) + 2) + 2;
  image[data + 5000] ^= 0x01;
  dir.Write("damaged", image);
  platform::SetMode(platform::OpenForReading(dir.path() + "/damaged"), 0755);
  const e2e::RunResult ran = e2e::Run({dir.path() + "/damaged"});
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find("\"auto/List/Util/Util.so\" cannot be decoded"), std::string::npos) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
}

}  // namespace
