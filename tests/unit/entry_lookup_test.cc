// Looking entries up by path in an archive file, through the directory index.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "archive/directory.h"
#include "runtime/entry_lookup.h"
#include "archive/primitives.h"
#include "archive_test_support.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"
#include "runtime/configuration.h"
#include "tests/support/configure_runtime.h"

namespace {

using archive::ArchiveEntry;
using archive_test::ArchiveHead;
using archive_test::RawEntry;
using test_support::ScratchDir;

const char kOpenError[] = "Error: Can't open source file\n";

struct Result {
  int code;
  std::string data;
};

// Looks `path` up; out-arguments start as sentinels that must survive 0 and -2.
Result Lookup(const char* path) {
  char sentinel = 0;
  char* data = &sentinel;
  int32_t length = -77;
  Result result{FindStorageEntry(path, &data, &length), ""};
  if (result.code == 1) {
    result.data.assign(data, static_cast<size_t>(length));
    std::free(data);
  } else {
    EXPECT_EQ(data, &sentinel) << path;
    EXPECT_EQ(length, -77) << path;
  }
  return result;
}

class LookupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ResetConfigurationForTesting();
    ResetStorageIndexForTesting();
  }

  // Writes `archive` after a fake runtime image and configures storage on it.
  void UseArchive(const std::string& archive, const std::string& name = "app") {
    path_ = dir_.Path(name);
    ASSERT_TRUE(platform::WriteWholeFile(path_, runtime_ + archive));
    test_support::ConfigureArchive(path_, DirectoryOffsetOf(path_), 0, 0, 0, 0);
  }
  void UseEntries(const std::vector<ArchiveEntry>& entries) {
    UseArchive(archive::SerializeArchive("-s main.pl", entries));
  }
  static int64_t DirectoryOffsetOf(const std::string& path) {
    auto file = ArchiveFile::Open(path);
    const std::string signature = archive::JoinedSignature();
    EXPECT_GE(archive::FindSignature(*file, signature.data(), 22), 0);
    archive::ReadArchiveHeader(*file);
    return file->Position();
  }

  ScratchDir dir_;
  std::string path_;
  const std::string runtime_ = "fake runtime image\n" + std::string(3000, '\x01');
};

TEST_F(LookupTest, ServesEntriesByStorageKey) {
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('A' + i % 50);
  UseEntries({
      {"main.pl", "use Foo::Bar;\r\nprint 1;\r\n", true},
      {"Foo/Bar.pm", "package Foo::Bar;\n1;\n", false},
      {"dup.pm", "first", false},
      {"DUP.PM", "second", false},
      {"crs.txt", "a\r\nb\rc\r", true},
      {"empty.pm", "", false},
      {"empty-scrambled.pm", "", true},
      {"nul.bin", std::string("\0\r\0", 3), false},
      {"big.dat", big, true},
      {"back\\slash.pm", "never", false},
      {"protect.txt", "protected\r\n", false},
  });
  const struct {
    const char* path;
    int code;
    std::string data;
  } cases[] = {
      {"main.pl", 1, "use Foo::Bar;\nprint 1;\n"},
      {"TARVONIX_STORAGE/Foo/Bar.pm", 1, "package Foo::Bar;\n1;\n"},
      {"lib\\FOO\\bar.PM", 1, "package Foo::Bar;\n1;\n"},
      {"TARVONIX_STORAGE/dup.pm", 1, "first"},
      {"Dup.Pm", 1, "first"},
      {"crs.txt", 1, "a\nbc"},
      {"empty.pm", 1, ""},
      {"empty-scrambled.pm", 1, ""},
      {"nul.bin", 1, std::string("\0\0", 2)},
      {"big.dat", 1, big},
      {"protect.txt", 1, "protected\n"},
      {"back\\slash.pm", 0, ""},  // the key has "/" where the name has "\"
      {"missing.pm", 0, ""},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result result = Lookup(c.path);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.data, c.data);
  }
}

TEST_F(LookupTest, DirectoryEndsAtTheFirstUnreadableNameLine) {
  UseArchive(ArchiveHead() + RawEntry("a.pm", "1", "A") + "\r\n" + RawEntry("b.pm", "1", "B"));
  EXPECT_EQ(Lookup("a.pm").code, 1);
  EXPECT_EQ(Lookup("b.pm").code, 0);

  ResetStorageIndexForTesting();
  UseArchive(ArchiveHead() + RawEntry("a.pm", "1", "A") + std::string(300, 'x') + "\r\n" +
             RawEntry("b.pm", "1", "B"));
  EXPECT_EQ(Lookup("a.pm").code, 1);
  EXPECT_EQ(Lookup("b.pm").code, 0);
}

TEST_F(LookupTest, TruncatedEntryIsNotServed) {
  UseArchive(ArchiveHead() + RawEntry("whole.pm", "-4", "abcd") + RawEntry("cut.pm", "10", "12345"));
  const Result whole = Lookup("whole.pm");
  EXPECT_EQ(whole.code, 1);
  EXPECT_EQ(whole.data.size(), 4u);
  EXPECT_EQ(Lookup("cut.pm").code, 0);
}

TEST_F(LookupTest, LongPathIsNotFoundWithoutOpeningTheArchive) {
  // Unconfigured storage would print the open error if the file were opened.
  test_support::OutputCapture capture(1);
  EXPECT_EQ(Lookup(std::string(256, 'a').c_str()).code, 0);
  EXPECT_EQ(capture.Text(), "");
}

TEST_F(LookupTest, UnopenableArchiveReportsAndReturnsMinusTwo) {
  {
    test_support::OutputCapture capture(1);  // never configured: empty path
    EXPECT_EQ(Lookup("main.pl").code, -2);
    EXPECT_EQ(capture.Text(), kOpenError);
  }
  UseEntries({{"main.pl", "1;", false}});
  EXPECT_EQ(Lookup("main.pl").code, 1);
  ASSERT_TRUE(platform::DeleteFile(path_));
  test_support::OutputCapture capture(1);
  EXPECT_EQ(Lookup("main.pl").code, -2);
  EXPECT_EQ(Lookup("other.pm").code, -2);
  EXPECT_EQ(capture.Text(), std::string(kOpenError) + kOpenError);
}

TEST_F(LookupTest, ChangedArchiveIsIndexedAgain) {
  UseEntries({{"a.pm", "old a", false}, {"gone.pm", "x", false}});
  EXPECT_EQ(Lookup("a.pm").data, "old a");

  // Replaced by another file under the same name (the usual way to update).
  const std::string replacement = dir_.Path("new");
  ASSERT_TRUE(platform::WriteWholeFile(
      replacement, runtime_ + archive::SerializeArchive("-s main.pl", {{"pad.pm", "pad", false},
                                                                      {"a.pm", "new a", true}})));
  ASSERT_TRUE(platform::RenameFile(replacement, path_));
  EXPECT_EQ(Lookup("a.pm").data, "new a");
  EXPECT_EQ(Lookup("gone.pm").code, 0);

  // Rewritten in place with other contents.
  ASSERT_TRUE(platform::WriteWholeFile(
      path_, runtime_ + archive::SerializeArchive("-s main.pl", {{"a.pm", "third version", false}})));
  EXPECT_EQ(Lookup("a.pm").data, "third version");
  EXPECT_EQ(Lookup("pad.pm").code, 0);
}

TEST_F(LookupTest, HandedOverIndexIsUsedOnlyForItsFile) {
  UseEntries({{"a.pm", "from the archive", false}});
  {
    auto file = ArchiveFile::Open(path_);
    SetStorageIndex(archive::BuildDirectoryIndex(*file, CurrentConfiguration().directory_offset));
  }
  EXPECT_EQ(Lookup("a.pm").data, "from the archive");

  // An index of another version of the file (here: one that never had a.pm)
  // is not trusted.
  archive::DirectoryIndex stale;
  stale.directory_offset = CurrentConfiguration().directory_offset;
  SetStorageIndex(std::move(stale));
  EXPECT_EQ(Lookup("a.pm").data, "from the archive");
}

TEST_F(LookupTest, ManyEntriesAllReachable) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"Mod/M" + std::to_string(i) + ".pm", "body " + std::to_string(i), i % 2 == 0});
  }
  UseEntries(entries);
  for (int i = 0; i < 3000; i += 7) {
    const std::string path = "TARVONIX_STORAGE/mod/m" + std::to_string(i) + ".pm";
    const Result result = Lookup(path.c_str());
    ASSERT_EQ(result.code, 1) << path;
    EXPECT_EQ(result.data, "body " + std::to_string(i));
  }
}

}  // namespace
