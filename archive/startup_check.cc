#include "archive/startup_check.h"

#include <algorithm>

#include "archive/primitives.h"
#include "platform/files.h"
#include "util/strings.h"

namespace archive {

namespace {
// A manifest lists ~100 bytes per entry; one larger than this is damage, not
// a reason to allocate.
constexpr int64_t kMaxManifestSize = 64 * 1024 * 1024;

// An index up to this size is read with the header lines (the read-ahead
// holds it already); a larger one is mapped, and only the pages lookups
// touch are ever read.
constexpr int64_t kReadIndexUpTo = 32 * 1024;

}  // namespace

std::unique_ptr<EntryIndex> IndexWalkedEntries(const std::vector<EntryHeader>& entries,
                                               const ManifestListing* manifest,
                                               int64_t entries_start, int64_t file_size) {
  const size_t first = !entries.empty() && entries[0].name == kManifestEntryName ? 1 : 0;
  std::vector<IndexedEntry> indexed;
  indexed.reserve(entries.size() - first);
  int64_t end = file_size >= 0 ? file_size : entries_start;
  for (size_t i = first; i < entries.size(); ++i) {
    const EntryHeader& entry = entries[i];
    IndexedEntry listed;
    listed.name = entry.name;
    // A manifest lists each entry's place in the tree; one that names
    // another entry places nothing.
    if (manifest != nullptr && first == 1 && i - 1 < manifest->lines.size()) {
      const ManifestListing::Line& line = manifest->lines[i - 1];
      if (line.name == entry.name && line.tree_path.size() <= kMaxTreePath)
        listed.tree_path = std::string(line.tree_path);
    }
    listed.data_offset = entry.data_offset - entries_start;
    listed.stored_size = entry.length();
    listed.decoded_size = entry.original_size;
    listed.scrambled = entry.scrambled();
    end = std::max(end, entry.data_offset + entry.length());
    indexed.push_back(std::move(listed));
  }
  std::string damage;
  std::string perl = manifest != nullptr ? std::string(manifest->perl) : std::string();
  return EntryIndex::FromBytes(BuildEntryIndex(indexed, perl, end - entries_start), entries_start,
                               file_size >= 0 ? file_size : -1, &damage);
}

namespace {

// The index the packer put first, from its entry `first`; null, with the
// reason in `damage`, when it is damaged.
std::unique_ptr<EntryIndex> OpenStoredIndex(ArchiveFile& file, const EntryHeader& first,
                                            int64_t file_size, std::string* damage) {
  const int64_t length = first.length();
  const int64_t entries_start = first.data_offset + length;
  if (entries_start > file_size) {
    *damage = "the index ends " + std::to_string(entries_start - file_size) +
              " bytes past the end of the file";
    return nullptr;
  }
  if (length <= kReadIndexUpTo) {
    std::string bytes(static_cast<size_t>(length), '\0');
    if (file.Seek(first.data_offset) < 0 || file.Read(bytes.data(), length) != length) {
      *damage = "the index cannot be read";
      return nullptr;
    }
    return EntryIndex::FromBytes(std::move(bytes), entries_start, file_size, damage);
  }
  return EntryIndex::FromMapping(
      std::make_unique<platform::MappedRegion>(file.descriptor(), first.data_offset, length),
      static_cast<size_t>(length), entries_start, file_size, damage);
}

// Whether the entry's data start as an index does.
bool StartsAsIndex(ArchiveFile& file, const EntryHeader& entry) {
  if (entry.length() < static_cast<int64_t>(kIndexMagic.size())) return false;
  // Through the read-ahead, which holds the first entry since the header
  // lines were read.
  char start[kIndexMagic.size()];
  return file.Seek(entry.data_offset) >= 0 &&
         file.Read(start, sizeof start) == static_cast<int64_t>(sizeof start) &&
         std::string_view(start, sizeof start) == kIndexMagic;
}

}  // namespace

std::unique_ptr<EntryIndex> ReadArchiveIndex(ArchiveFile& file, int64_t directory_offset,
                                             int64_t file_size, bool* has_manifest,
                                             std::string* damage) {
  *has_manifest = false;
  EntryHeader first;
  if (file.Seek(directory_offset) < 0 || !ReadEntryHeader(file, &first)) {
    *damage = "the archive holds no entries";
    return nullptr;
  }
  const bool index_data = StartsAsIndex(file, first);
  if (first.name == kManifestEntryName && index_data) {
    *has_manifest = true;
    if (first.scrambled() || first.compressed()) {
      *damage = "the index's entry is damaged";
      return nullptr;
    }
    return OpenStoredIndex(file, first, file_size, damage);
  }
  // Index data under another name: the name line is damaged, and the
  // entries must not be taken for an archive without an index.
  if (index_data) {
    *damage = "the index's entry is named \"" + util::Printable(first.name) + "\"";
    return nullptr;
  }
  // An older packer's archive, or another writer's: walked and checked.
  StartupCheck check(file_size);
  std::vector<EntryHeader> entries;
  WalkDirectory(file, directory_offset, [&](const EntryHeader& entry) {
    check.Visit(file, entry);
    entries.push_back(entry);
  });
  if (!check.Passed(damage)) return nullptr;
  *has_manifest = check.has_manifest();
  const ManifestListing manifest = check.TakeManifest();
  return IndexWalkedEntries(entries, *has_manifest ? &manifest : nullptr, directory_offset, file_size);
}

void StartupCheck::Fail(const std::string& reason) {
  if (error_.empty()) error_ = reason;
}

void StartupCheck::Visit(ArchiveFile& file, const EntryHeader& entry) {
  const int64_t index = entries_++;
  const int64_t end = entry.data_offset + entry.length();
  walk_end_ = end;
  if (end > file_size_) {
    Fail("the data of entry " + std::to_string(index + 1) + " (\"" + util::Printable(entry.name) +
         "\") end " + std::to_string(end - file_size_) + " bytes past the end of the file");
    return;
  }
  if (index == 0 && entry.name == kManifestEntryName) {
    has_manifest_ = true;
    if (entry.scrambled() || entry.length() > kMaxManifestSize) {
      Fail("the manifest entry is damaged");
      return;
    }
    std::string text(static_cast<size_t>(entry.length()), '\0');
    if (platform::ReadAt(file.descriptor(), text.data(), text.size(), entry.data_offset) !=
        entry.length()) {
      Fail("the manifest cannot be read");
      return;
    }
    std::string why;
    if (!ParseManifestListing(std::move(text), &manifest_, &why)) Fail(why);
    return;
  }
  if (!has_manifest_) return;
  const int64_t listed = index - 1;
  if (listed >= static_cast<int64_t>(manifest_.lines.size())) {
    Fail("entry " + std::to_string(index + 1) + " (\"" + util::Printable(entry.name) +
         "\") is not in the manifest");
    return;
  }
  const ManifestListing::Line& expected = manifest_.lines[static_cast<size_t>(listed)];
  if (expected.name != entry.name) {
    Fail("entry " + std::to_string(index + 1) + " is named \"" + util::Printable(entry.name) +
         "\", the manifest lists \"" + util::Printable(expected.name) + "\"");
  } else if (expected.stored_size != entry.length()) {
    Fail("entry \"" + util::Printable(entry.name) + "\" holds " + std::to_string(entry.length()) +
         " bytes, the manifest lists " + std::to_string(expected.stored_size));
  }
}

bool StartupCheck::Passed(std::string* error) const {
  std::string problem = error_;
  if (problem.empty() && has_manifest_ &&
      entries_ - 1 != static_cast<int64_t>(manifest_.lines.size())) {
    problem = "the archive holds " + std::to_string(entries_ - 1) + " of the " +
              std::to_string(manifest_.lines.size()) + " entries its manifest lists";
  }
  if (problem.empty() && walk_end_ >= 0 && walk_end_ != file_size_) {
    problem = std::to_string(file_size_ - walk_end_) +
              " bytes after the last readable entry cannot be reached";
  }
  if (problem.empty() && entries_ == 0) problem = "the archive holds no entries";
  if (problem.empty()) return true;
  *error = problem;
  return false;
}

}  // namespace archive
