#include "archive/directory.h"

#include <algorithm>

#include "archive/primitives.h"
#include "util/strings.h"

namespace archive {

bool ReadEntryHeader(ArchiveFile& file, EntryHeader* entry) {
  // An empty line, a line without CR LF in its window, a NUL, the end of the
  // file and a failed read all end the directory.
  char line[kLineWindow];
  const int length = ReadArchiveLine(file, line, kLineWindow);
  if (length <= 0) return false;
  entry->name.assign(line, static_cast<size_t>(length));
  const SizeLine size = ReadSizeLine(file);
  entry->size = size.size;
  entry->original_size = size.original_size;
  entry->data_offset = file.Position();
  return true;
}

void WalkDirectory(ArchiveFile& file, int64_t directory_offset,
                   const std::function<void(const EntryHeader&)>& visit) {
  if (file.Seek(directory_offset) < 0) return;
  for (;;) {
    EntryHeader entry;
    if (!ReadEntryHeader(file, &entry)) return;
    visit(entry);
    // Data are stepped over by length (they may hold anything, CR LF and
    // NUL included); past the end of the file the next read finds no line.
    if (file.Seek(entry.data_offset + entry.length()) < 0) return;
  }
}

DirectoryIndex::DirectoryIndex(const std::vector<EntryHeader>* entries) : entries_(entries) {
  size_t slots = 16;
  while (slots < 2 * entries->size()) slots *= 2;
  slots_.assign(slots, kFree);
  for (uint32_t position = 0; position < entries->size(); ++position) {
    if (Place(position)) {
      ++size_;
    } else {
      has_shadowed_ = true;
    }
  }
}

bool DirectoryIndex::Place(uint32_t position) {
  const std::vector<EntryHeader>& all = *entries_;
  const size_t mask = slots_.size() - 1;
  size_t at = util::CaseFoldedHash(all[position].name) & mask;
  for (; slots_[at] != kFree; at = (at + 1) & mask) {
    if (util::EqualIgnoringAsciiCase(all[slots_[at]].name, all[position].name)) return false;
  }
  slots_[at] = position;
  return true;
}

const EntryHeader* DirectoryIndex::Find(std::string_view name) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = util::CaseFoldedHash(name) & mask; slots_[at] != kFree; at = (at + 1) & mask) {
    const EntryHeader& entry = (*entries_)[slots_[at]];
    if (util::EqualIgnoringAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

}  // namespace archive
