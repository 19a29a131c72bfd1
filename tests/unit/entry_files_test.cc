// Writing native libraries out of the archive (where they cannot be loaded
// from memory) and removing them.
#include <dlfcn.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "archive/directory.h"
#include "archive/entry_files.h"
#include "launcher/launch_files.h"
#include "archive/primitives.h"
#include "archive_test_support.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"
#include "launcher/interpreter_argv.h"
#include "launcher/launch_directory.h"

namespace {

using archive::ArchiveEntry;
using archive_test::ArchiveHead;
using archive_test::MemoryArchive;
using archive_test::RawEntry;
using test_support::ScratchDir;

// A walk over `archive` that writes every library into `directory` and
// records it, as the launch does for each library loaded where memory files
// cannot serve. Returns the names the walk met, in order.
std::vector<std::string> ExtractAll(const std::string& archive, const std::string& directory) {
  // The archive is served from memory, and its signature must sit at offset 0 so that the archive
  // header is read right after it.
  auto file = MemoryArchive(archive);
  const std::string signature = archive::JoinedSignature();
  EXPECT_EQ(archive::FindSignature(*file, signature.data(), 22), 0);
  archive::ReadArchiveHeader(*file);
  std::vector<std::string> met;
  // The walk starts wherever reading the header left the position, and the callback runs once for
  // each entry header.
  archive::WalkDirectory(*file, file->Position(), [&](const archive::EntryHeader& entry) {
    // The name is kept before any filtering, so `met` lists non-library entries too and shows that
    // each entry was stepped over.
    met.push_back(entry.name);
    // Entries whose names are not libraries, or could leave the directory, are neither written nor
    // recorded, so clean-up has no path to act on for them.
    if (!archive::IsLibraryName(entry.name) || !archive::IsSafeRelativeName(entry.name))
      return;
    std::vector<std::string> made;
    // `made` is filled by the extraction and handed to the record, so clean-up can remove what the
    // extraction created as well as the file itself.
    archive::ExtractEntryToFile(*file, directory, entry.name, entry.size, &made);
    // The path is recorded whatever the extraction returned; the unwritable-target test relies on
    // this.
    RecordExtractedFile(platform::JoinPath(directory, entry.name), made);
  });
  return met;
}

std::string Contents(const std::string& path) {
  std::string text;
  EXPECT_TRUE(platform::ReadWholeFile(path, &text)) << path;
  return text;
}

class ExtractionTest : public ::testing::Test {
 protected:
  // Recorded files are process-wide state; resetting them keeps one test's records out of the next
  // test's ExtractedFiles and LaunchCleanup.
  void TearDown() override { ResetLaunchFilesForTesting(); }
  ScratchDir dir_;
};

// The cases fix two rules: matching is case-sensitive, and a version after ".so" still counts
// while "foo.sox" does not.
TEST(IsLibraryNameTest, ByNameWithExactCase) {
  const struct {
    const char* name;
    bool library;
  } cases[] = {
      {"auto/Foo/Foo.so", true},
      {"libfoo.so.1", true},
      {"perl.pll", true},
      {"x.dll", true},
      {"X.DLL", false},
      {"Foo.SO", false},
      {"foo.sox", false},
      {"sofa.pm", false},
      {"main.pl", false},
  };
  for (const auto& c : cases) EXPECT_EQ(archive::IsLibraryName(c.name), c.library) << c.name;
}

TEST(IsSafeRelativeNameTest, Cases) {
  // A leading ".." inside a component and a component of just ".so" are allowed, and backslashes
  // are not taken as separators.
  for (const char* safe : {"a.so", "auto/Foo/Foo.so", "..a/b.so", "a/.so", "a\\..\\b.so"}) {
    EXPECT_TRUE(archive::IsSafeRelativeName(safe)) << safe;
  }
  // Refused: empty names, absolute names, any "." or ".." component, empty components and a
  // trailing slash.
  for (const char* unsafe : {"", "/abs.so", "../up.so", "a/../../b.so", "./a.so", "a//b.so",
                             "a/", "a/./b.so", ".."}) {
    EXPECT_FALSE(archive::IsSafeRelativeName(unsafe)) << unsafe;
  }
}

TEST_F(ExtractionTest, WritesLibrariesOnly) {
  // The library holds NUL and CR bytes, so any line-ending translation or early stop on NUL would
  // change what is written.
  const std::string library = std::string("\x7f" "ELF\r\n\0\r", 8) + std::string(100000, '\r');
  const std::string archive = archive::SerializeArchive(
      "main.pl", {
                     {"main.pl", "print 1;\r\n", true},
                     {"auto/Foo/Foo.so", library, true},
                     {"empty.dll", "", false},
                     {"X.DLL", "upper case", false},
                     {"perlglob.exe", "glob\r\n", false},
                     {"Foo.pm", "package Foo;", false},
                 });
  const std::vector<std::string> met = ExtractAll(archive, dir_.path() + "/");
  EXPECT_EQ(met.size(), 6u);  // every entry is stepped over correctly

  EXPECT_EQ(Contents(dir_.Path("auto/Foo/Foo.so")), library);  // descrambled, CRs kept
  EXPECT_EQ(Contents(dir_.Path("empty.dll")), "");
  // Only `auto` (made for the nested library) and the empty library appear; "X.DLL" fails the case
  // rule, and the other entries are not libraries.
  EXPECT_EQ(platform::ListDirectory(dir_.path()), (std::vector<std::string>{"auto", "empty.dll"}));
  // Records keep walk order and carry full paths.
  EXPECT_EQ(ExtractedFiles(),
            (std::vector<std::string>{dir_.Path("auto/Foo/Foo.so"), dir_.Path("empty.dll")}));

  EXPECT_EQ(LaunchCleanup(), 0);
  // The `auto` directory made during extraction is removed too, not just the files.
  EXPECT_TRUE(platform::ListDirectory(dir_.path()).empty());  // files and made directories
  EXPECT_TRUE(platform::IsDirectory(dir_.path()));  // not ours to remove
  EXPECT_TRUE(ExtractedFiles().empty());
}

TEST_F(ExtractionTest, EmptyNameLineEndsTheWalk) {
  const std::vector<std::string> met = ExtractAll(
      ArchiveHead() + RawEntry("a.so", "1", "A") + "\r\n" + RawEntry("b.so", "1", "B"), dir_.path());
  EXPECT_EQ(met, (std::vector<std::string>{"a.so"}));
  EXPECT_EQ(platform::ListDirectory(dir_.path()), (std::vector<std::string>{"a.so"}));
}

TEST_F(ExtractionTest, UnwritableTargetIsRecordedAndSkipped) {
  // A plain file used as the target directory makes every write fail.
  const std::string not_a_directory = dir_.Path("file");
  ASSERT_TRUE(platform::WriteWholeFile(not_a_directory, "x"));
  const std::vector<std::string> met = ExtractAll(
      archive::SerializeArchive("", {{"a.so", "AAAA", true}, {"sub/b.so", "BB", false},
                                     {"c.pm", "C", false}}),
      not_a_directory);
  EXPECT_EQ(met, (std::vector<std::string>{"a.so", "sub/b.so", "c.pm"}));
  // Both libraries are recorded even though neither could be written, and c.pm is skipped as a
  // non-library.
  EXPECT_EQ(ExtractedFiles(),
            (std::vector<std::string>{not_a_directory + "/a.so", not_a_directory + "/sub/b.so"}));
  EXPECT_EQ(Contents(not_a_directory), "x");
}

TEST_F(ExtractionTest, NeverWritesOutsideTheDirectoryOrThroughLinks) {
  // One symlink points at a file outside and one at a directory outside, so a write through either
  // would touch `outside`.
  ScratchDir outside;
  const std::string target = dir_.Path("target");
  ASSERT_TRUE(platform::MakeDirectory(target));
  ASSERT_TRUE(platform::WriteWholeFile(target + "/existing.so", "keep me"));
  ASSERT_TRUE(platform::WriteWholeFile(outside.Path("victim.so"), "victim"));
  ASSERT_EQ(::symlink(outside.Path("victim.so").c_str(), (target + "/link.so").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), (target + "/linkdir").c_str()), 0);

  const std::string data = "evil";
  const auto archive = ArchiveHead() + RawEntry("../escape.so", "4", data) +
                       RawEntry("/tmp/absolute.so", "4", data) +
                       RawEntry("existing.so", "4", data) + RawEntry("link.so", "4", data) +
                       RawEntry("linkdir/planted.so", "4", data) + RawEntry("ok.so", "2", "ok");
  auto file = MemoryArchive(archive);
  const std::string signature = archive::JoinedSignature();
  ASSERT_EQ(archive::FindSignature(*file, signature.data(), 22), 0);
  archive::ReadArchiveHeader(*file);
  std::vector<int> results;
  archive::WalkDirectory(*file, file->Position(), [&](const archive::EntryHeader& entry) {
    // Even for refused entries the position must end just past the entry's data; otherwise the
    // walk would read data as the next header.
    const int64_t data_start = file->Position();
    results.push_back(archive::ExtractEntryToFile(*file, target, entry.name, entry.size));
    EXPECT_EQ(file->Position(), data_start + entry.length()) << entry.name;
  });

  // Every refused name yields -2, the same result the truncated case below gives, and only ok.so
  // is written.
  EXPECT_EQ(results, (std::vector<int>{-2, -2, -2, -2, -2, 0}));
  EXPECT_EQ(Contents(target + "/existing.so"), "keep me");
  EXPECT_EQ(Contents(outside.Path("victim.so")), "victim");
  EXPECT_EQ(platform::ListDirectory(outside.path()), (std::vector<std::string>{"victim.so"}));
  EXPECT_FALSE(platform::FileExists(dir_.Path("escape.so")));
  EXPECT_FALSE(platform::FileExists("/tmp/absolute.so"));
  EXPECT_EQ(Contents(target + "/ok.so"), "ok");

  // Names that could leave the directory are not even recorded, so clean-up
  // cannot delete anything through them.
  ResetLaunchFilesForTesting();
  ExtractAll(ArchiveHead() + RawEntry("../escape.so", "1", "x") + RawEntry("a/../b.dll", "1", "x"),
             target);
  EXPECT_TRUE(ExtractedFiles().empty());
}

TEST_F(ExtractionTest, TruncatedArchiveWritesWhatIsThere) {
  auto file = MemoryArchive("12345");
  // A negative size marks scrambled data; the entry declares 100 bytes, but only 5 exist.
  EXPECT_EQ(archive::ExtractEntryToFile(*file, dir_.path(), "cut.so", -100), -2);
  // The position still moves past the whole declared length, although the extraction returns -2.
  EXPECT_EQ(file->Position(), 100);
  std::string expected = "12345";
  // The five bytes present are written, passed through the same XorScramble as the expected value.
  archive::XorScramble(expected.data(), 5, archive::kScrambleKey, 46, expected.data());
  EXPECT_EQ(Contents(dir_.Path("cut.so")), expected);
}

// The whole life of a launch: a private directory inside the temporary one,
// a library written into it and loaded, everything gone after clean-up.
TEST_F(ExtractionTest, CleanupUnloadsLibrariesAndRemovesThePrivateDirectory) {
  std::string library;
  // This needs a real shared object that dlopen can load; the test is skipped where that file is
  // absent.
  if (!platform::ReadWholeFile("/usr/lib/x86_64-linux-gnu/gconv/IBM037.so", &library)) {
    GTEST_SKIP() << "no small self-contained shared object on this system";
  }
  const char* old_temp = std::getenv("TEMP");
  const std::string saved_temp = old_temp != nullptr ? old_temp : "";
  ::setenv("TEMP", dir_.path().c_str(), 1);
  ResetInterpreterArgvForTesting();
  // This file shows that clean-up removes only the private directory, not its neighbours.
  ASSERT_TRUE(platform::WriteWholeFile(dir_.Path("neighbour"), "not ours"));

  const std::string private_dir = LaunchDirectory();
  // LaunchDirectory only names the path; EnsureLaunchDirectory must create it before anything is
  // extracted there.
  ASSERT_TRUE(EnsureLaunchDirectory());
  ExtractAll(archive::SerializeArchive("main.pl", {{"auto/Ibm/Ibm.so", library, true}}),
             private_dir);
  const std::string path = private_dir + "/auto/Ibm/Ibm.so";
  ASSERT_EQ(Contents(path), library);
  ASSERT_NE(platform::LoadLibrary(path, RTLD_NOW), nullptr);
  // This file is never recorded, yet it must go as well, because clean-up removes the whole
  // private directory.
  ASSERT_TRUE(platform::WriteWholeFile(private_dir + "/left-by-the-program", "tmp"));

  EXPECT_EQ(LaunchCleanup(), 0);
  // Once clean-up has unloaded the library, looking up the loaded path returns null.
  EXPECT_EQ(platform::ReferenceLoadedLibrary(path), nullptr);  // unloaded
  EXPECT_FALSE(platform::FileExists(private_dir));
  EXPECT_EQ(platform::ListDirectory(dir_.path()), (std::vector<std::string>{"neighbour"}));

  ResetInterpreterArgvForTesting();
  // TEMP is put back as it was, or unset if it was absent, so later tests see the original
  // environment.
  if (old_temp != nullptr) {
    ::setenv("TEMP", saved_temp.c_str(), 1);
  } else {
    ::unsetenv("TEMP");
  }
}

}  // namespace
