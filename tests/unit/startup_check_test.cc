// The start-up reading of the archive: one the packer wrote is read through
// its index, any other is walked and indexed the same way, and either way
// the launch gets the entries a walk finds (the index's own entry aside) and
// the same verdict.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/directory.h"
#include "archive/entry_codec.h"
#include "archive/manifest.h"
#include "archive/startup_check.h"
#include "util/sha256.h"
#include "tests/unit/archive_test_support.h"

namespace {

using archive::ArchiveEntry;
using archive::EntryHeader;
using archive_test::ArchiveHead;
using archive_test::MemoryArchive;

struct Reading {
  bool ok = false;
  std::vector<EntryHeader> entries;  // the index's records, in order
  std::unique_ptr<archive::EntryIndex> index;
  bool has_manifest = false;
  std::string damage;
};

Reading ReadEntries(const std::string& bytes) {
  Reading reading;
  auto file = MemoryArchive(bytes);
  reading.index = archive::ReadArchiveIndex(*file, static_cast<int64_t>(ArchiveHead().size()),
                                            static_cast<int64_t>(bytes.size()), &reading.has_manifest,
                                            &reading.damage);
  reading.ok = reading.index != nullptr;
  for (size_t i = 0; reading.ok && i < reading.index->size(); ++i) {
    archive::IndexRecord record;
    EXPECT_TRUE(reading.index->RecordAt(i, &record)) << reading.index->damage();
    reading.entries.push_back(record.header);
  }
  return reading;
}

// The entries a walk finds, a manifest or index in front left out.
std::vector<EntryHeader> Walk(const std::string& bytes) {
  std::vector<EntryHeader> walked;
  auto file = MemoryArchive(bytes);
  archive::WalkDirectory(*file, static_cast<int64_t>(ArchiveHead().size()),
                         [&walked](const EntryHeader& entry) { walked.push_back(entry); });
  if (!walked.empty() && walked[0].name == archive::kManifestEntryName) walked.erase(walked.begin());
  return walked;
}

std::string Describe(const std::vector<EntryHeader>& entries) {
  std::string text;
  for (const EntryHeader& e : entries) {
    text += e.name + " " + std::to_string(e.size) + " @" + std::to_string(e.data_offset) + " " +
            std::to_string(e.original_size) + "\n";
  }
  return text;
}

// A program without empty entries; `with_empty_entry` adds one after A.pm
// (an empty entry's header may be shorter than the packer's).
std::vector<ArchiveEntry> Program(bool with_empty_entry = false) {
  std::vector<ArchiveEntry> entries = {
      {"main.pl", "use A; print A::x();\n"},
      {"A.pm", "package A; sub x { 42 } 1;\n"},
      {"auto/A/A.so", std::string(20000, 'L')},
      {std::string(254, 'n'), "longest name"},
  };
  if (with_empty_entry) entries.insert(entries.begin() + 2, ArchiveEntry{"data/empty.txt", ""});
  for (ArchiveEntry& e : entries) e.tree_path = e.name;
  return entries;
}

// The archive the previous packer wrote for `entries`: its manifest of
// version 1 in front, the entries as they are.
std::string PreviousArchive(const std::vector<ArchiveEntry>& entries,
                            const std::string& first_size = "") {
  archive::Manifest manifest;
  std::vector<ArchiveEntry> all;
  for (const ArchiveEntry& e : entries) {
    int64_t original_size = -1;
    const std::string stored = archive::EncodeEntry(e.bytes, e.scrambled && !e.bytes.empty(),
                                                    e.compressed && !e.bytes.empty(), &original_size);
    manifest.entries.push_back({static_cast<int64_t>(stored.size()), util::Sha256Hex(stored), e.name,
                                e.tree_path.empty() ? e.name : e.tree_path});
  }
  if (!first_size.empty()) manifest.entries[0].stored_size = std::stoll(first_size);
  all.push_back(ArchiveEntry{archive::kManifestEntryName, archive::FormatManifest(manifest)});
  for (ArchiveEntry e : entries) {
    e.tree_path.clear();
    all.push_back(e);
  }
  return archive::SerializeArchive("main.pl", all);
}

TEST(ReadArchiveIndexTest, TheEntriesOfAWalkForEveryKindOfArchive) {
  const std::vector<ArchiveEntry> plain = Program();
  std::vector<ArchiveEntry> scrambled = Program();
  scrambled[1].scrambled = true;
  scrambled[2].compressed = true;
  std::vector<ArchiveEntry> no_manifest = Program();
  for (ArchiveEntry& e : no_manifest) e.tree_path.clear();
  // Another writer's headers: a size line "+27" for the 27-byte module,
  // which only a walk reads as the packer's.
  std::string other_writer = PreviousArchive(plain);
  const std::string module_header = "A.pm\r\n27\r\n";
  ASSERT_NE(other_writer.find(module_header), std::string::npos);
  other_writer.replace(other_writer.find(module_header), module_header.size(), "A.pm\r\n+27\r\n");
  // An empty entry's empty size line, which the walk reads as 0.
  std::string made_up = PreviousArchive(Program(/*with_empty_entry=*/true));
  const std::string empty_header = "data/empty.txt\r\n0\r\n";
  ASSERT_NE(made_up.find(empty_header), std::string::npos);
  made_up.replace(made_up.find(empty_header), empty_header.size(), "data/empty.txt\r\n\r\n");
  struct Case {
    const char* label;
    std::string bytes;
    bool has_manifest;
  };
  const std::vector<Case> cases = {
      {"the packer's, plain", archive::SerializeArchive("main.pl", plain), true},
      {"the packer's, with an empty entry", archive::SerializeArchive("main.pl", Program(true)), true},
      {"the packer's, scrambled and compressed", archive::SerializeArchive("main.pl", scrambled), true},
      {"the previous packer's", PreviousArchive(plain), true},
      {"the previous packer's, scrambled and compressed", PreviousArchive(scrambled), true},
      {"an empty size line", made_up, true},
      {"no manifest", archive::SerializeArchive("main.pl", no_manifest), false},
      {"another writer's size line", other_writer, true},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadEntries(c.bytes);
    ASSERT_TRUE(reading.ok) << c.label << ": " << reading.damage;
    EXPECT_EQ(Describe(reading.entries), Describe(Walk(c.bytes))) << c.label;
    EXPECT_EQ(reading.has_manifest, c.has_manifest) << c.label;
    // The places in the tree are the packer's, whichever manifest says them.
    archive::IndexRecord record;
    ASSERT_EQ(reading.index->Find("auto/a/a.so", &record), archive::EntryIndex::Found::kFound) << c.label;
    EXPECT_EQ(record.tree_path, "auto/A/A.so") << c.label;
  }
}

// The index answers as the walk's own index would, a later entry of a name
// (in another letter case) hidden.
TEST(ReadArchiveIndexTest, AnswersAsAWalksIndex) {
  std::vector<ArchiveEntry> entries = Program();
  ArchiveEntry shadowed{"a.PM", "package a; 1;\n"};
  shadowed.tree_path = "lib/a.PM";
  ArchiveEntry last{"B.pm", "package B; 1;\n"};
  last.tree_path = "B.pm";
  entries.push_back(shadowed);
  entries.push_back(last);
  for (const std::string& bytes : {archive::SerializeArchive("main.pl", entries), PreviousArchive(entries)}) {
    const Reading reading = ReadEntries(bytes);
    ASSERT_TRUE(reading.ok) << reading.damage;
    const std::vector<EntryHeader> walk = Walk(bytes);
    const archive::DirectoryIndex walked(&walk);
    for (const char* name : {"main.pl", "a.pm", "A.PM", "auto/A/A.so", "b.PM", "missing.pm"}) {
      archive::IndexRecord record;
      const bool found = reading.index->Find(name, &record) == archive::EntryIndex::Found::kFound;
      const EntryHeader* expected = walked.Find(name);
      ASSERT_EQ(found, expected != nullptr) << name;
      if (found) {
        EXPECT_EQ(Describe({record.header}), Describe({*expected})) << name;
      }
    }
    archive::IndexRecord first;
    ASSERT_EQ(reading.index->Find("a.pm", &first), archive::EntryIndex::Found::kFound);
    EXPECT_EQ(first.header.size, 27);  // the first A.pm, not a.PM
  }
}

TEST(ReadArchiveIndexTest, DamagedArchivesAreRefusedWithAReason) {
  const std::string good = archive::SerializeArchive("main.pl", Program());
  ASSERT_TRUE(ReadEntries(good).ok);
  const std::string previous = PreviousArchive(Program());
  ASSERT_TRUE(ReadEntries(previous).ok);
  const size_t index_data = good.find("tarvonix-manifest 2");
  ASSERT_NE(index_data, std::string::npos);
  std::string header_flipped = good;
  header_flipped[index_data + 30] ^= 1;  // the slot count
  std::string table_flipped = good;
  table_flipped[index_data + 130] ^= 1;  // the first block's checksum
  std::string renamed = good;
  renamed[good.find("TARVONIX_MANIFEST") + 3] ^= 1;
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"cut by one byte", good.substr(0, good.size() - 1), "1 bytes before the end of its last entry"},
      {"one byte more", good + "x", "1 bytes follow its last entry"},
      {"a flipped header", header_flipped, "header does not match its checksum"},
      {"a flipped block table", table_flipped, "block table does not match its checksum"},
      {"the index's entry renamed", renamed, "the index's entry is named"},
      {"cut inside the index", good.substr(0, index_data + 200), "past the end of the file"},
      {"the previous packer's, cut", previous.substr(0, previous.size() - 1), "past the end"},
      {"the previous packer's, a size listed wrongly", PreviousArchive(Program(), "20"), "the manifest lists 20"},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadEntries(c.bytes);
    EXPECT_FALSE(reading.ok) << c.label;
    EXPECT_NE(reading.damage.find(c.reason), std::string::npos) << c.label << ": " << reading.damage;
  }
}

}  // namespace
