// Walking the archive's directory, and the index of it that serves lookups.
#ifndef TARVONIX_ARCHIVE_DIRECTORY_H_
#define TARVONIX_ARCHIVE_DIRECTORY_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive_file.h"
#include "platform/platform.h"

namespace archive {

struct EntryHeader {
  std::string name;         // as the name line holds it
  int32_t size = 0;         // the signed size S; negative: scrambled
  int64_t data_offset = 0;  // file offset of the first data byte
  int64_t original_size = -1;  // compressed entries: the decoded length
  int64_t index_record = -1;   // its record's number in the archive's index; -1: none
  bool scrambled() const { return size < 0; }
  bool compressed() const { return original_size >= 0; }
  // Stored bytes in the archive.
  int64_t length() const { return size < 0 ? -static_cast<int64_t>(size) : size; }
  // Bytes of the file once decoded.
  int64_t plain_length() const { return compressed() ? original_size : length(); }
};

// Reads the header of the entry at the file's position (its name and size
// lines), leaving the file on the entry's first data byte. False where no
// name line can be read: the directory ends there.
bool ReadEntryHeader(ArchiveFile& file, EntryHeader* entry);

// Walks the directory from `directory_offset`: for each entry, reads its name
// and size lines and calls `visit` with the file positioned on the entry's
// first data byte. Whatever `visit` does with the position, the walk goes on
// at the byte after the entry's data. Ends where a name line cannot be read.
void WalkDirectory(ArchiveFile& file, int64_t directory_offset,
                   const std::function<void(const EntryHeader&)>& visit);

// Entry names (in any letter case) mapped to the first entry of that name in
// a list of entries in archive order (the entries a walk from the directory
// offset reaches), kept by the caller, unchanged, as long as the index is
// used: later entries of a name stay there, unreachable.
class DirectoryIndex {
 public:
  explicit DirectoryIndex(const std::vector<EntryHeader>* entries);
  // The entry named `name` in any letter case (a storage key, say); nullptr
  // when none.
  const EntryHeader* Find(std::string_view name) const;
  // The entries Find can return.
  size_t size() const { return size_; }
  // Calls `visit` with each entry Find can return, in archive order.
  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    for (const EntryHeader& entry : *entries_)
      if (!has_shadowed_ || Find(entry.name) == &entry) visit(entry);
  }

 private:
  static constexpr uint32_t kFree = UINT32_MAX;
  // Places (*entries_)[position] unless an entry of its name is placed:
  // false then.
  bool Place(uint32_t position);
  // An open-addressed table of the entries' positions by the case-folded
  // hash of their names, never more than half full: no key strings, one
  // allocation for the table.
  const std::vector<EntryHeader>* entries_;
  std::vector<uint32_t> slots_;
  size_t size_ = 0;             // entries placed
  bool has_shadowed_ = false;   // some entry is hidden by an earlier one of its name
};

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_DIRECTORY_H_
