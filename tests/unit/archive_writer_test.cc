// Writing archives and executables, read back with the runtime's own reader.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archive/archive_writer.h"
#include "archive/directory.h"
#include "archive/manifest.h"
#include "archive/primitives.h"
#include "archive_test_support.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"
#include "util/sha256.h"

namespace {

using archive::ArchiveEntry;
using archive_test::MemoryArchive;
using test_support::ScratchDir;

// Holds the options line, the headers in walk order, and each entry's data as the reader returns
// them.
struct ReadBack {
  std::string options;
  std::vector<archive::EntryHeader> headers;
  std::vector<std::string> bytes;  // descrambled
};

// Follows the reader's own path: signature at 0, header, then WalkDirectory from the handle's
// position. The callback reads each entry's length in bytes from wherever the walk left the
// handle.
ReadBack ReadArchive(const std::string& archive_bytes) {
  ReadBack result;
  auto file = MemoryArchive(archive_bytes);
  const std::string signature = archive::JoinedSignature();
  EXPECT_EQ(archive::FindSignature(*file, signature.data(), 22), 0);
  result.options = archive::ReadArchiveHeader(*file);
  archive::WalkDirectory(*file, file->Position(), [&](const archive::EntryHeader& entry) {
    std::string data(static_cast<size_t>(entry.length()), '\0');
    EXPECT_EQ(file->Read(data.data(), entry.length()), entry.length());
    if (entry.scrambled()) {
      // Descrambles in place with the same key and 46-byte length the writer uses.
      archive::XorScramble(data.data(), entry.length(), archive::kScrambleKey, 46, data.data());
    }
    result.headers.push_back(entry);
    result.bytes.push_back(data);
  });
  return result;
}

TEST(ArchiveWriterTest, ExactLayout) {
  // The scrambled entry gets a negative size line (-2 for 2 bytes). The plain one's size of 11
  // counts its own trailing CR LF.
  const std::vector<ArchiveEntry> entries = {{"main.pl", "ab", true},
                                             {"protect.txt", "protected\r\n", false}};
  // Each data byte is XORed with the key byte at the same index.
  const std::string expected_main = std::string(1, 'a' ^ archive::kScrambleKey[0]) +
                                    std::string(1, 'b' ^ archive::kScrambleKey[1]);
  EXPECT_EQ(archive::SerializeArchive("-s main.pl", entries),
            archive::JoinedSignature() + "\r\n\r\n-s main.pl\r\n" + "main.pl\r\n-2\r\n" +
                expected_main + "protect.txt\r\n11\r\nprotected\r\n");
}

TEST(ArchiveWriterTest, RoundTripsEverythingItAccepts) {
  std::string binary;
  // i*7 truncated to a char cycles through all 256 byte values, since 7 and 256 share no factor.
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>(i * 7);
  const std::vector<ArchiveEntry> entries = {
      {"main.pl", "print 1;\r\n", true},
      {"Data/Blob.bin", binary, true},
      {"empty.pm", "", false},
      {"empty-scrambled.pm", "", true},  // cannot be marked: written plain
      {"tricky.txt", std::string("a\r\n\0b", 5) + archive::JoinedSignature() + "\r\n", false},
      {"lone\rcr and\nlf", "x", false},
      {"ends in cr\r", "y", true},
      {std::string(254, 'n'), "z", false},
      {"after.pm", "last", false},
  };
  std::string error;
  // Validated first, so the round trip covers only accepted input: a lone CR or LF in a name, a
  // trailing CR, a 254-byte name, and data holding CR LF, a NUL and the signature itself.
  ASSERT_TRUE(archive::ValidateArchive("-s main.pl", entries, &error)) << error;
  const ReadBack back = ReadArchive(archive::SerializeArchive("-s main.pl", entries));
  EXPECT_EQ(back.options, "-s main.pl");
  ASSERT_EQ(back.headers.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back.headers[i].name, entries[i].name);
    EXPECT_EQ(back.bytes[i], entries[i].bytes);
    // An empty entry is never marked scrambled; a size of 0 has no negative form to mark it.
    EXPECT_EQ(back.headers[i].scrambled(), entries[i].scrambled && !entries[i].bytes.empty());
  }
}

// Entries that carry their place in the tree are preceded by the index,
// which lists each one's stored size, how it is stored, the SHA-256 of its
// stored (scrambled, compressed) bytes, where its data start, its name and
// its tree path; an entry without a path is listed at its name.
TEST(ArchiveWriterTest, IndexComesFirstWhenEntriesHaveTreePaths) {
  std::vector<ArchiveEntry> entries = {{"app.pl", "print 1;\n", false},
                                       {"Extra.pm", "package X;\r\n1;\n", true, true},
                                       {"data.json", "{}", false}};
  entries[1].tree_path = "IO/Compress/Zlib/Extra.pm";
  entries[2].tree_path = "auto/share/dist/Foo-Bar/data.json";
  entries[2].label = "program data";
  // with_index is false here, yet entries with tree paths still put the index first, so one more
  // header than entries comes back.
  const std::string bytes = archive::SerializeArchive("app.pl", entries, false, {"perl 5.x"});
  const ReadBack back = ReadArchive(bytes);
  ASSERT_EQ(back.headers.size(), entries.size() + 1);
  EXPECT_EQ(back.headers[0].name, archive::kManifestEntryName);
  archive::Manifest manifest;
  std::string error;
  // The second argument is the archive offset just past the index's data; the archive's total size
  // comes third.
  ASSERT_TRUE(archive::ReadIndexManifest(back.bytes[0], back.headers[0].data_offset + back.headers[0].length(),
                                         static_cast<int64_t>(bytes.size()), &manifest, &error))
      << error;
  ASSERT_EQ(manifest.entries.size(), entries.size());
  EXPECT_EQ(manifest.perl, "perl 5.x");
  EXPECT_EQ(manifest.entries[2].label, "program data");
  // decoded_size is the length before storing, while stored_size, checked below, must equal the
  // directory header's length.
  EXPECT_EQ(manifest.entries[1].decoded_size, static_cast<int64_t>(entries[1].bytes.size()));
  EXPECT_TRUE(manifest.entries[1].scrambled);
  const char* const paths[] = {"app.pl", "IO/Compress/Zlib/Extra.pm",
                               "auto/share/dist/Foo-Bar/data.json"};
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const archive::EntryHeader& header = back.headers[i + 1];
    EXPECT_EQ(manifest.entries[i].name, header.name);
    EXPECT_EQ(manifest.entries[i].tree_path, paths[i]);
    EXPECT_EQ(manifest.entries[i].stored_size, header.length());
    // The hash is taken over the archive's own bytes at the header's data offset, so it covers the
    // stored form.
    const std::string stored = bytes.substr(static_cast<size_t>(header.data_offset),
                                            static_cast<size_t>(header.length()));
    EXPECT_EQ(manifest.entries[i].sha256, util::Sha256Hex(stored));
    EXPECT_EQ(manifest.entries[i].data_offset, header.data_offset);
    // ReadArchive only descrambles and does not decompress, so only entries not stored compressed
    // are compared with their source bytes.
    if (!header.compressed()) {
      EXPECT_EQ(back.bytes[i + 1], entries[i].bytes);
    }
  }
  // Without tree paths the archive is as it always was.
  std::vector<ArchiveEntry> plain = entries;
  for (ArchiveEntry& entry : plain) entry.tree_path.clear();
  // With every tree path cleared, no index entry is written: the header count equals the entry
  // count.
  EXPECT_EQ(ReadArchive(archive::SerializeArchive("app.pl", plain)).headers.size(), entries.size());
  // A path the manifest cannot hold is refused.
  entries[2].tree_path = "a\tb";
  EXPECT_FALSE(archive::ValidateArchive("app.pl", entries, &error));
  // The tab appears escaped as \x09 in the message.
  EXPECT_NE(error.find("a\\x09b"), std::string::npos) << error;
}

TEST(ArchiveWriterTest, RefusesWhatTheReaderCannotReach) {
  const struct {
    std::string options;
    std::vector<ArchiveEntry> entries;
    // These limits match the line reader: 254 bytes plus CR LF fit a 256-byte window but 255 do
    // not, CR LF would end the line early, and a NUL makes it unreadable.
    std::string reason_part;  // empty: accepted
  } cases[] = {
      {std::string(254, 'o'), {{std::string(254, 'n'), "", false}}, ""},
      {std::string(255, 'o'), {}, "options line is longer than 254 bytes"},
      {"-s\r\nmain.pl", {}, "options line contains CR LF"},
      {std::string("-s\0", 3), {}, "options line contains a NUL"},
      {"", {{"a.pm", "", false}, {"", "x", false}}, "entry 2 has an empty name"},
      {"", {{std::string(255, 'n'), "", false}}, "is longer than 254 bytes"},
      {"", {{"a\r\nb.pm", "", false}}, "\"a\\x0d\\x0ab.pm\" contains CR LF"},
      {"", {{std::string("a\0b", 3), "", false}}, "contains a NUL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason_part);
    std::string reason;
    const bool valid = archive::ValidateArchive(c.options, c.entries, &reason);
    EXPECT_EQ(valid, c.reason_part.empty()) << reason;
    if (c.reason_part.empty()) {
      EXPECT_EQ(reason, "");
    } else {
      EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
      // A refusal reason is a single line.
      EXPECT_EQ(reason.find('\n'), std::string::npos);
    }
  }
}

class WriteExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a fresh scratch directory holding only an executable "runtime".
    ASSERT_TRUE(platform::WriteWholeFile(dir_.Path("runtime"), runtime_, 0755));
  }
  ScratchDir dir_;
  // 5000 padding bytes; nothing in it forms the signature, which WriteExecutable refuses in a
  // runtime.
  const std::string runtime_ = std::string("\x7f" "ELF fake runtime image\n") + std::string(5000, 'r');
  const std::vector<ArchiveEntry> entries_ = {{"main.pl", "print 1;\n", true}};
};

TEST_F(WriteExecutableTest, RuntimeFollowedByArchiveExecutable) {
  const std::string output = dir_.Path("app");
  // An existing file at the output must be replaced whole.
  ASSERT_TRUE(platform::WriteWholeFile(output, "old contents"));
  std::string error;
  ASSERT_TRUE(archive::WriteExecutable(dir_.Path("runtime"), output, "main.pl", entries_, &error))
      << error;

  std::string written;
  ASSERT_TRUE(platform::ReadWholeFile(output, &written));
  // The archive always starts with its index.
  EXPECT_EQ(written, runtime_ + archive::SerializeArchive("main.pl", entries_, /*with_index=*/true));
  EXPECT_NE(written.find("TARVONIX_MANIFEST\r\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat(output.c_str(), &st), 0);
  // The result is 0755 even though it replaced a file written earlier.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  // No temporary file is left beside it.
  EXPECT_EQ(platform::ListDirectory(dir_.path()), (std::vector<std::string>{"app", "runtime"}));
}

// Each case fails at a different stage: reading the runtime, validating the entries, creating the
// output.
TEST_F(WriteExecutableTest, FailuresLeaveNothingAtTheOutput) {
  const std::string output = dir_.Path("app");
  const struct {
    std::string runtime, output, options;
    std::vector<ArchiveEntry> entries;
    std::string reason_part;
  } cases[] = {
      {dir_.Path("missing"), output, "main.pl", entries_, "cannot read the runtime"},
      {dir_.Path("runtime"), output, "main.pl", {{"", "x", false}}, "empty name"},
      {dir_.Path("runtime"), dir_.Path("no/such/dir/app"), "main.pl", entries_, "cannot create"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason_part);
    std::string error;
    EXPECT_FALSE(archive::WriteExecutable(c.runtime, c.output, c.options, c.entries, &error));
    EXPECT_NE(error.find(c.reason_part), std::string::npos) << error;
    // After every failure the directory holds only the runtime: no output and no temporary file.
    EXPECT_EQ(platform::ListDirectory(dir_.path()), (std::vector<std::string>{"runtime"}));
  }
}

TEST_F(WriteExecutableTest, RefusesARuntimeThatHoldsTheSignature) {
  // Its archive would never be found: the search stops at the first signature.
  ASSERT_TRUE(platform::WriteWholeFile(dir_.Path("bad-runtime"),
                                       runtime_ + archive::JoinedSignature() + "more"));
  std::string error;
  EXPECT_FALSE(archive::WriteExecutable(dir_.Path("bad-runtime"), dir_.Path("app"), "main.pl",
                                        entries_, &error));
  EXPECT_NE(error.find("contains the archive signature"), std::string::npos) << error;
  // The refusal leaves no output file behind.
  EXPECT_FALSE(platform::FileExists(dir_.Path("app")));
}

}  // namespace
