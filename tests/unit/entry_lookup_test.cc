// Looking entries up by path in an archive file, through the directory index.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "archive/archive_writer.h"
#include "archive/directory.h"
#include "runtime/entry_lookup.h"
#include "archive/primitives.h"
#include "archive_test_support.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"
#include "runtime/configuration.h"
#include "runtime/opened_archive.h"
#include "tests/support/configure_runtime.h"

namespace {

using archive::ArchiveEntry;
using archive_test::ArchiveHead;
using archive_test::RawEntry;
using test_support::ScratchDir;

struct Result {
  ::LookupResult code;
  std::string data;
};

// Looks `path` up; the out-argument starts as a sentinel that must survive
// every result but kFound.
Result LookUp(const char* path) {
  const std::string sentinel = "sentinel";
  Result result{::LookupResult::kNotFound, sentinel};
  result.code = ReadStorageEntry(path, &result.data);
  if (result.code != ::LookupResult::kFound) {
    EXPECT_EQ(result.data, sentinel) << path;
    result.data.clear();
  }
  return result;
}

constexpr ::LookupResult kFound = ::LookupResult::kFound;
constexpr ::LookupResult kNotFound = ::LookupResult::kNotFound;

class LookupTest : public ::testing::Test {
 protected:
  void TearDown() override { test_support::ResetRuntime(); }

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
    ::LookupResult code;
    std::string data;
  } cases[] = {
      {"main.pl", kFound, "use Foo::Bar;\nprint 1;\n"},
      {"TARVONIX_STORAGE/Foo/Bar.pm", kFound, "package Foo::Bar;\n1;\n"},
      {"lib\\FOO\\bar.PM", kFound, "package Foo::Bar;\n1;\n"},
      {"TARVONIX_STORAGE/dup.pm", kFound, "first"},
      {"Dup.Pm", kFound, "first"},
      {"crs.txt", kFound, "a\nbc"},
      {"empty.pm", kFound, ""},
      {"empty-scrambled.pm", kFound, ""},
      {"nul.bin", kFound, std::string("\0\0", 2)},
      {"big.dat", kFound, big},
      {"protect.txt", kFound, "protected\n"},
      {"back\\slash.pm", kNotFound, ""},  // the key has "/" where the name has "\"
      {"missing.pm", kNotFound, ""},
      {"", kNotFound, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result result = LookUp(c.path);
    EXPECT_EQ(result.code, c.code);
    EXPECT_EQ(result.data, c.data);
  }
}

TEST_F(LookupTest, DirectoryEndsAtTheFirstUnreadableNameLine) {
  UseArchive(ArchiveHead() + RawEntry("a.pm", "1", "A") + "\r\n" + RawEntry("b.pm", "1", "B"));
  EXPECT_EQ(LookUp("a.pm").code, kFound);
  EXPECT_EQ(LookUp("b.pm").code, kNotFound);

  UseArchive(ArchiveHead() + RawEntry("a.pm", "1", "A") + std::string(300, 'x') + "\r\n" +
             RawEntry("b.pm", "1", "B"));
  EXPECT_EQ(LookUp("a.pm").code, kFound);
  EXPECT_EQ(LookUp("b.pm").code, kNotFound);
}

TEST_F(LookupTest, TruncatedEntryIsNotServed) {
  UseArchive(ArchiveHead() + RawEntry("whole.pm", "-4", "abcd") + RawEntry("cut.pm", "10", "12345"));
  const Result whole = LookUp("whole.pm");
  EXPECT_EQ(whole.code, kFound);
  EXPECT_EQ(whole.data.size(), 4u);
  EXPECT_EQ(LookUp("cut.pm").code, kNotFound);
}

TEST_F(LookupTest, LongPathIsNotFoundWithoutLookingForTheArchive) {
  // Without an archive any other path would be kNoArchive.
  EXPECT_EQ(LookUp(std::string(256, 'a').c_str()).code, kNotFound);
  EXPECT_EQ(LookUp("main.pl").code, ::LookupResult::kNoArchive);
}

// The archive is the file the program started from, kept open: what happens
// to its name later (moved, removed, replaced by an upgrade) changes nothing
// for the run, and nothing is printed.
TEST_F(LookupTest, KeptArchiveOutlivesItsName) {
  UseEntries({{"a.pm", "old a", false}, {"kept.pm", "x", false}});
  test_support::OutputCapture out(1), err(2);
  EXPECT_EQ(LookUp("a.pm").data, "old a");

  const std::string replacement = dir_.Path("new");
  ASSERT_TRUE(platform::WriteWholeFile(
      replacement, runtime_ + archive::SerializeArchive("-s main.pl", {{"pad.pm", "pad", false},
                                                                      {"a.pm", "new a", true}})));
  ASSERT_TRUE(platform::RenameFile(replacement, path_));
  EXPECT_EQ(LookUp("a.pm").data, "old a");
  EXPECT_EQ(LookUp("kept.pm").data, "x");
  EXPECT_EQ(LookUp("pad.pm").code, kNotFound);

  ASSERT_TRUE(platform::DeleteFile(path_));
  EXPECT_EQ(LookUp("a.pm").data, "old a");
  EXPECT_EQ(out.Text() + err.Text(), "");
}

// Lookups read the archive's bytes as they were at start, never a
// descriptor: a program that closes every descriptor (a daemon does) and
// opens files that take their numbers changes nothing for them; nor does a
// rewrite of the archive's name meanwhile.
TEST_F(LookupTest, LookupsReadNoDescriptor) {
  UseEntries({{"a.pm", "packed a", true}, {"b.pm", "packed b\r\n", false}});
  // The archive's descriptors closed, and their numbers taken by another file.
  struct stat archive;
  ASSERT_EQ(::stat(path_.c_str(), &archive), 0);
  std::vector<int> closed;
  for (int fd = 3; fd < 4096; ++fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_dev == archive.st_dev && st.st_ino == archive.st_ino) {
      platform::CloseFile(fd);
      closed.push_back(fd);
    }
  }
  ASSERT_FALSE(closed.empty());
  std::vector<platform::File> others;
  const std::string other = dir_.Path("other");
  ASSERT_TRUE(platform::WriteWholeFile(other, std::string(5000, 'x')));
  while (others.size() < 4096 && (others.empty() || others.back() < closed.back()))
    others.push_back(platform::OpenForReading(other));
  ASSERT_EQ(others.back(), closed.back());
  EXPECT_EQ(LookUp("a.pm").data, "packed a");
  EXPECT_EQ(LookUp("b.pm").data, "packed b\n");
  platform::File memory = platform::kNoFile;
  ASSERT_EQ(OpenStorageEntryFile("b.pm", true, &memory), kFound);
  char read[16] = {};
  EXPECT_EQ(platform::Read(memory, read, sizeof read), 9);
  EXPECT_EQ(std::string(read), "packed b\n");
  platform::CloseFile(memory);
  EntryText text;
  ASSERT_EQ(ViewStorageEntry("a.pm", &text), kFound);
  EXPECT_EQ(std::string(text.data, text.size), "packed a");
  std::free(text.owned);
  // The descriptor kept since start is gone: nothing hands out another file.
  EXPECT_EQ(CurrentArchive()->DuplicateFile(), platform::kNoFile);
  for (platform::File file : others) platform::CloseFile(file);
}

// A plain entry without CRs is read in place, in the archive's memory; one
// with CRs, or stored otherwise, gets a buffer of its own without them.
TEST_F(LookupTest, EntryTextIsInPlaceOnlyWhereItMayBe) {
  UseEntries({{"plain.pm", "plain\n", false},
              {"crs.pm", "a\r\nb\r\n", false},
              {"scrambled.pm", "s\r\n", true}});
  const struct {
    const char* path;
    bool in_place;
    std::string text;
  } cases[] = {{"plain.pm", true, "plain\n"}, {"crs.pm", false, "a\nb\n"}, {"scrambled.pm", false, "s\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EntryText text;
    ASSERT_EQ(ViewStorageEntry(c.path, &text), kFound);
    EXPECT_EQ(std::string(text.data, text.size), c.text);
    EXPECT_EQ(text.owned == nullptr, c.in_place);
    std::free(text.owned);
  }
  EntryText untouched;
  EXPECT_EQ(ViewStorageEntry("missing.pm", &untouched), kNotFound);
  EXPECT_EQ(untouched.data, nullptr);
}

TEST_F(LookupTest, ManyEntriesAllReachable) {
  std::vector<ArchiveEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"Mod/M" + std::to_string(i) + ".pm", "body " + std::to_string(i), i % 2 == 0});
  }
  UseEntries(entries);
  for (int i = 0; i < 3000; i += 7) {
    const std::string path = "TARVONIX_STORAGE/mod/m" + std::to_string(i) + ".pm";
    const Result result = LookUp(path.c_str());
    ASSERT_EQ(result.code, kFound) << path;
    EXPECT_EQ(result.data, "body " + std::to_string(i));
  }
}

}  // namespace
