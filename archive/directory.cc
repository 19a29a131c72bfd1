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

DirectoryIndex::DirectoryIndex(const std::vector<EntryHeader>* entries) : borrowed_(entries) {
  size_t slots = 16;
  while (slots < 2 * entries->size()) slots *= 2;
  Rehash(slots);
}

bool DirectoryIndex::Place(uint32_t position) {
  const std::vector<EntryHeader>& all = entries();
  const size_t mask = slots_.size() - 1;
  size_t at = util::CaseFoldedHash(all[position].name) & mask;
  for (; slots_[at] != kFree; at = (at + 1) & mask) {
    if (util::EqualIgnoringAsciiCase(all[slots_[at]].name, all[position].name)) return false;
  }
  slots_[at] = position;
  return true;
}

void DirectoryIndex::Rehash(size_t slots) {
  slots_.assign(slots, kFree);
  size_ = 0;
  has_shadowed_ = false;
  for (uint32_t position = 0; position < entries().size(); ++position) {
    if (Place(position)) {
      ++size_;
    } else {
      has_shadowed_ = true;
    }
  }
}

void DirectoryIndex::Add(EntryHeader entry) {
  if (borrowed_ != nullptr) {
    owned_ = *borrowed_;
    borrowed_ = nullptr;
  }
  if (2 * (size_ + 1) > slots_.size()) Rehash(std::max<size_t>(16, 2 * slots_.size()));
  owned_.push_back(std::move(entry));
  if (Place(static_cast<uint32_t>(owned_.size() - 1))) {
    ++size_;
  } else {
    owned_.pop_back();  // later entries of a name are not kept
  }
}

const EntryHeader* DirectoryIndex::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = util::CaseFoldedHash(name) & mask; slots_[at] != kFree; at = (at + 1) & mask) {
    const EntryHeader& entry = entries()[slots_[at]];
    if (util::EqualIgnoringAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

DirectoryIndex BuildDirectoryIndex(ArchiveFile& file, int64_t directory_offset) {
  DirectoryIndex index;
  WalkDirectory(file, directory_offset, [&index](const EntryHeader& entry) { index.Add(entry); });
  return index;
}

}  // namespace archive
