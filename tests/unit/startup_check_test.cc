// The start-up reading of the directory: an archive the packer wrote with
// plain entries is laid out from its manifest, any other is walked, and
// either way the launch gets the entries a walk finds and the same verdict.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "archive/directory.h"
#include "archive/manifest.h"
#include "archive/startup_check.h"
#include "tests/unit/archive_test_support.h"

namespace {

using archive::ArchiveEntry;
using archive::EntryHeader;
using archive_test::ArchiveHead;
using archive_test::MemoryArchive;

struct Reading {
  bool ok = false;
  std::vector<EntryHeader> entries;
  std::optional<archive::ManifestListing> manifest;
  std::string damage;
};

Reading ReadEntries(const std::string& bytes) {
  Reading reading;
  auto file = MemoryArchive(bytes);
  reading.ok = archive::ReadArchiveEntries(*file, static_cast<int64_t>(ArchiveHead().size()),
                                           static_cast<int64_t>(bytes.size()), &reading.entries,
                                           &reading.manifest, &reading.damage);
  return reading;
}

std::vector<EntryHeader> Walk(const std::string& bytes) {
  std::vector<EntryHeader> walked;
  auto file = MemoryArchive(bytes);
  archive::WalkDirectory(*file, static_cast<int64_t>(ArchiveHead().size()),
                         [&walked](const EntryHeader& entry) { walked.push_back(entry); });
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

// The manifest's text with the first size it lists replaced by `size`.
std::string WithFirstListedSize(std::string bytes, const std::string& size) {
  const size_t line = bytes.find("\nentries ");
  const size_t first = bytes.find('\n', line + 1) + 1;
  const size_t tab = bytes.find('\t', first);
  const std::string old_size = bytes.substr(first, tab - first);
  EXPECT_EQ(old_size.size(), size.size());  // the manifest keeps its length
  return bytes.replace(first, tab - first, size);
}

TEST(ReadArchiveEntriesTest, TheEntriesOfAWalkForEveryKindOfArchive) {
  const std::vector<ArchiveEntry> plain = Program();
  std::vector<ArchiveEntry> scrambled = Program();
  scrambled[1].scrambled = true;
  std::vector<ArchiveEntry> no_manifest = Program();
  for (ArchiveEntry& e : no_manifest) e.tree_path.clear();
  // Another writer's headers: a size line "+27" for the 27-byte module.
  // Every name and size is the manifest's, the lengths are not the plain
  // ones, so only a walk finds the data.
  std::string other_writer = archive::SerializeArchive("main.pl", plain);
  const std::string module_header = "A.pm\r\n27\r\n";
  ASSERT_NE(other_writer.find(module_header), std::string::npos);
  other_writer.replace(other_writer.find(module_header), module_header.size(), "A.pm\r\n+27\r\n");
  // A scrambled header is a byte longer ("-27"); an empty entry's empty size
  // line, which the walk reads as 0, a byte shorter: the entries end where
  // plain ones would, but between the two they stand a byte later.
  std::vector<ArchiveEntry> scrambled_and_empty = Program(/*with_empty_entry=*/true);
  scrambled_and_empty[1].scrambled = true;
  std::string made_up = archive::SerializeArchive("main.pl", scrambled_and_empty);
  const std::string empty_header = "data/empty.txt\r\n0\r\n";
  ASSERT_NE(made_up.find(empty_header), std::string::npos);
  made_up.replace(made_up.find(empty_header), empty_header.size(), "data/empty.txt\r\n\r\n");
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"plain, with a manifest", archive::SerializeArchive("main.pl", plain)},
      {"plain, with an empty entry", archive::SerializeArchive("main.pl", Program(true))},
      {"a longer header made up by an empty size line", made_up},
      {"a scrambled entry", archive::SerializeArchive("main.pl", scrambled)},
      {"no manifest", archive::SerializeArchive("main.pl", no_manifest)},
      {"another writer's size line", other_writer},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadEntries(c.bytes);
    EXPECT_TRUE(reading.ok) << c.label << ": " << reading.damage;
    EXPECT_EQ(Describe(reading.entries), Describe(Walk(c.bytes))) << c.label;
    EXPECT_EQ(reading.manifest.has_value(), c.bytes.find("TARVONIX_MANIFEST") != std::string::npos)
        << c.label;
  }
}

// Laid out from the manifest, the directory's headers are not read, but for
// the last one: a damaged name line that keeps every byte in place changes
// nothing (the walk would refuse it).
TEST(ReadArchiveEntriesTest, APlainArchiveIsLaidOutFromItsManifest) {
  const std::string good = archive::SerializeArchive("main.pl", Program());
  std::string renamed = good;
  renamed[renamed.find("A.pm\r\n27\r\n")] = 'B';
  const Reading reading = ReadEntries(renamed);
  EXPECT_TRUE(reading.ok) << reading.damage;
  EXPECT_EQ(Describe(reading.entries), Describe(Walk(good)));
  EXPECT_NE(Describe(Walk(renamed)), Describe(Walk(good)));
}

// The launch indexes the entries it read in place; that index answers as the
// one a walk builds, a later entry of a name (in another letter case) hidden.
TEST(ReadArchiveEntriesTest, AnIndexOverTheEntriesAnswersAsAWalksIndex) {
  std::vector<ArchiveEntry> entries = Program();
  ArchiveEntry shadowed{"a.PM", "package a; 1;\n"};
  shadowed.tree_path = "lib/a.PM";
  ArchiveEntry last{"B.pm", "package B; 1;\n"};
  last.tree_path = "B.pm";
  entries.push_back(shadowed);
  entries.push_back(last);
  const std::string bytes = archive::SerializeArchive("main.pl", entries);
  const Reading reading = ReadEntries(bytes);
  ASSERT_TRUE(reading.ok) << reading.damage;
  const archive::DirectoryIndex over(&reading.entries);
  auto file = MemoryArchive(bytes);
  std::vector<EntryHeader> walk;
  archive::WalkDirectory(*file, static_cast<int64_t>(ArchiveHead().size()),
                         [&walk](const EntryHeader& entry) { walk.push_back(entry); });
  const archive::DirectoryIndex walked(&walk);
  EXPECT_EQ(over.size(), walked.size());
  for (const char* name : {"main.pl", "a.pm", "A.PM", "auto/A/A.so", "b.PM", "missing.pm"}) {
    const EntryHeader* a = over.Find(name);
    const EntryHeader* b = walked.Find(name);
    ASSERT_EQ(a == nullptr, b == nullptr) << name;
    if (a != nullptr) {
      EXPECT_EQ(Describe({*a}), Describe({*b})) << name;
    }
  }
  std::vector<EntryHeader> visited_over, visited_walked;
  over.ForEachEntry([&](const EntryHeader& e) { visited_over.push_back(e); });
  walked.ForEachEntry([&](const EntryHeader& e) { visited_walked.push_back(e); });
  EXPECT_EQ(Describe(visited_over), Describe(visited_walked));
  EXPECT_EQ(over.Find("a.pm")->size, 27);  // the first A.pm, not a.PM
}

TEST(ReadArchiveEntriesTest, DamagedArchivesAreRefusedWithAReason) {
  const std::string good = archive::SerializeArchive("main.pl", Program());
  ASSERT_TRUE(ReadEntries(good).ok);
  struct Case {
    const char* label;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"one byte more", good + "x"},
      {"a size the manifest lists wrongly", WithFirstListedSize(good, "20")},
      {"cut inside the manifest", good.substr(0, good.find("A.pm"))},
  };
  for (const Case& c : cases) {
    const Reading reading = ReadEntries(c.bytes);
    EXPECT_FALSE(reading.ok) << c.label;
    EXPECT_FALSE(reading.damage.empty()) << c.label;
  }
}

}  // namespace
