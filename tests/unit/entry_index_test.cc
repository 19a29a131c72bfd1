// The archive's index: what the packer records is what a start reads back,
// names are found in any letter case (the first of a name only), and no
// damaged byte is ever used: every flipped byte is either refused when the
// index is opened or reported by the lookups that read it, never answered
// wrongly.
#include "archive/entry_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/checksum.h"
#include "util/sha256.h"

namespace archive {
namespace {

constexpr int64_t kStart = 1000;  // where the entries start in the file

std::vector<IndexedEntry> Entries(size_t count) {
  std::vector<IndexedEntry> entries;
  int64_t offset = 0;
  for (size_t i = 0; i < count; ++i) {
    IndexedEntry e;
    e.name = "Mod" + std::to_string(i % 7) + "/M" + std::to_string(i) + ".pm";
    if (i % 5 == 0) e.tree_path = "auto/share/dist/D" + std::to_string(i) + "/" + e.name;
    e.stored_size = 10 + static_cast<int64_t>(i);
    if (i % 3 == 0) e.decoded_size = 3 * e.stored_size;
    e.scrambled = i % 4 == 1;
    offset += 20;
    e.data_offset = offset;
    offset += e.stored_size;
    e.sha256 = util::Sha256Digest(e.name);
    e.label = i % 2 == 0 ? "traced" : "scanned";
    entries.push_back(e);
  }
  return entries;
}

int64_t EntriesLength(const std::vector<IndexedEntry>& entries) {
  return entries.empty() ? 0 : entries.back().data_offset + entries.back().stored_size;
}

std::unique_ptr<EntryIndex> Open(const std::string& bytes, int64_t entries_length, std::string* damage) {
  return EntryIndex::FromBytes(bytes, kStart, kStart + entries_length, damage);
}

TEST(EntryIndexTest, RecordsWhatThePackerWroteAndFindsEveryName) {
  std::vector<IndexedEntry> entries = Entries(3000);  // many blocks
  int64_t offset = EntriesLength(entries);
  entries.push_back({"lib/a.so", "", 0, 5, -1, false, "", ""});
  entries.push_back({"lib/b.so.1", "", 0, 5, -1, false, "", ""});
  entries.push_back({"other/c.so", "", 0, 5, -1, false, "", ""});
  entries.push_back({"MOD0/m0.PM", "", 0, 5, -1, false, "", ""});  // shadowed by Mod0/M0.pm
  for (size_t i = entries.size() - 4; i < entries.size(); ++i) {
    entries[i].data_offset = offset + 10;
    offset += 15;
  }
  const std::string bytes = BuildEntryIndex(entries, "perl 5.x, test", offset);
  std::string damage;
  const std::unique_ptr<EntryIndex> index = Open(bytes, offset, &damage);
  ASSERT_TRUE(index) << damage;
  EXPECT_EQ(index->size(), entries.size());
  EXPECT_EQ(index->perl(), "perl 5.x, test");
  for (size_t i = 0; i < entries.size(); ++i) {
    IndexRecord record;
    ASSERT_TRUE(index->RecordAt(i, &record)) << index->damage();
    const IndexedEntry& e = entries[i];
    EXPECT_EQ(record.header.name, e.name);
    EXPECT_EQ(record.tree_path, e.tree_path.empty() ? e.name : e.tree_path);
    EXPECT_EQ(record.header.data_offset, kStart + e.data_offset);
    EXPECT_EQ(record.header.length(), e.stored_size);
    EXPECT_EQ(record.header.scrambled(), e.scrambled);
    EXPECT_EQ(record.header.original_size, e.decoded_size);
    EXPECT_EQ(record.sha256, e.sha256.empty() ? std::string(32, '\0') : e.sha256);
    EXPECT_EQ(record.label, e.label);
  }
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    std::string upper = entries[i].name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    IndexRecord record;
    ASSERT_EQ(index->Find(upper, &record), EntryIndex::Found::kFound) << upper;
    EXPECT_EQ(record.header.name, entries[i].name);
  }
  IndexRecord record;
  ASSERT_EQ(index->Find("mod0/m0.pm", &record), EntryIndex::Found::kFound);
  EXPECT_EQ(record.header.name, "Mod0/M0.pm");  // the first of the name
  EXPECT_EQ(index->Find("Mod0/M3000.pm", &record), EntryIndex::Found::kMissing);
  // Libraries that share a directory may need each other.
  ASSERT_EQ(index->Find("lib/a.so", &record), EntryIndex::Found::kFound);
  EXPECT_TRUE(record.library_beside);
  ASSERT_EQ(index->Find("other/c.so", &record), EntryIndex::Found::kFound);
  EXPECT_FALSE(record.library_beside);
  // First components of names and tree paths, in any letter case.
  EXPECT_FALSE(index->SurelyLacksFirstName("mod3"));
  EXPECT_FALSE(index->SurelyLacksFirstName("AUTO"));
  EXPECT_FALSE(index->SurelyLacksFirstName("lib"));
  // Names the archive holds nothing below, as perl's version and
  // architecture directories it looks for below each include directory.
  EXPECT_TRUE(index->SurelyLacksFirstName("version-directory"));
  EXPECT_TRUE(index->SurelyLacksFirstName("architecture-directory"));
  EXPECT_TRUE(index->CheckAllBlocks());
}

TEST(EntryIndexTest, AFileOfAnotherLengthIsToldAtOpen) {
  const std::vector<IndexedEntry> entries = Entries(10);
  const int64_t length = EntriesLength(entries);
  const std::string bytes = BuildEntryIndex(entries, "", length);
  std::string damage;
  EXPECT_FALSE(EntryIndex::FromBytes(bytes, kStart, kStart + length - 1, &damage));
  EXPECT_NE(damage.find("1 bytes before the end of its last entry"), std::string::npos) << damage;
  EXPECT_FALSE(EntryIndex::FromBytes(bytes, kStart, kStart + length + 7, &damage));
  EXPECT_NE(damage.find("7 bytes follow its last entry"), std::string::npos) << damage;
  EXPECT_TRUE(EntryIndex::FromBytes(bytes, kStart, -1, &damage));  // not checked
}

// Every byte of an index flipped in turn: the index is refused when it is
// opened, or every answer a lookup gives is the sound index's, or "damaged".
TEST(EntryIndexTest, NoFlippedByteIsEverUsed) {
  const std::vector<IndexedEntry> entries = Entries(40);
  const int64_t length = EntriesLength(entries);
  const std::string sound = BuildEntryIndex(entries, "perl", length);
  std::string damage;
  const std::unique_ptr<EntryIndex> reference = Open(sound, length, &damage);
  ASSERT_TRUE(reference) << damage;
  std::vector<std::string> names = {"missing.pm", "MOD1/m8.PM"};
  for (const IndexedEntry& e : entries) names.push_back(e.name);

  size_t refused = 0, reported = 0;
  for (size_t at = 0; at < sound.size(); ++at) {
    std::string bytes = sound;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    const std::unique_ptr<EntryIndex> index = Open(bytes, length, &damage);
    if (!index) {
      ++refused;
      continue;
    }
    bool any = false;
    for (const std::string& name : names) {
      IndexRecord got, expected;
      const EntryIndex::Found found = index->Find(name, &got);
      if (found == EntryIndex::Found::kDamaged) {
        any = true;
        EXPECT_FALSE(index->damage().empty());
        continue;
      }
      ASSERT_EQ(found, reference->Find(name, &expected)) << "byte " << at << ", " << name;
      if (found == EntryIndex::Found::kFound) {
        EXPECT_EQ(got.header.name, expected.header.name) << "byte " << at;
        EXPECT_EQ(got.header.data_offset, expected.header.data_offset) << "byte " << at;
        EXPECT_EQ(got.header.size, expected.header.size) << "byte " << at;
        EXPECT_EQ(got.header.original_size, expected.header.original_size) << "byte " << at;
      }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
      IndexRecord got, expected;
      if (!index->RecordAt(i, &got)) {
        any = true;
        continue;
      }
      ASSERT_TRUE(reference->RecordAt(i, &expected));
      EXPECT_EQ(got.tree_path, expected.tree_path) << "byte " << at;
      EXPECT_EQ(got.sha256, expected.sha256) << "byte " << at;
    }
    // A byte no answer reads is the end's padding of nothing: every byte of
    // this index is read by some answer.
    EXPECT_TRUE(any || !index->CheckAllBlocks()) << "byte " << at << " went unnoticed";
    if (any) ++reported;
  }
  EXPECT_EQ(refused + reported, sound.size());
}

TEST(EntryIndexTest, ChecksumTellsEveryWordApart) {
  std::string text(64, 'x');
  const uint64_t base = util::Checksum64(text.data(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = text;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      EXPECT_NE(util::Checksum64(flipped.data(), flipped.size()), base) << i << " " << bit;
    }
  }
  EXPECT_NE(util::Checksum64(text.data(), 63), util::Checksum64(text.data(), 64));
  EXPECT_NE(util::Checksum64(text.data(), 64, 1), base);
}

}  // namespace
}  // namespace archive
