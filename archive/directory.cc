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

void DirectoryIndex::Rehash(size_t slots) {
  slots_.assign(slots, kFree);
  const size_t mask = slots - 1;
  for (uint32_t position = 0; position < entries_.size(); ++position) {
    size_t at = util::CaseFoldedHash(entries_[position].name) & mask;
    while (slots_[at] != kFree) at = (at + 1) & mask;
    slots_[at] = position;
  }
}

void DirectoryIndex::Reserve(size_t entries) {
  entries_.reserve(entries);
  size_t slots = 16;
  while (slots < 2 * entries) slots *= 2;
  if (slots > slots_.size()) Rehash(slots);
}

void DirectoryIndex::Add(EntryHeader entry) {
  if (2 * (entries_.size() + 1) > slots_.size()) Rehash(std::max<size_t>(16, 2 * slots_.size()));
  const size_t mask = slots_.size() - 1;
  size_t at = util::CaseFoldedHash(entry.name) & mask;
  for (; slots_[at] != kFree; at = (at + 1) & mask) {
    if (util::EqualIgnoringAsciiCase(entries_[slots_[at]].name, entry.name)) return;  // keeps the first
  }
  slots_[at] = static_cast<uint32_t>(entries_.size());
  entries_.push_back(std::move(entry));
}

const EntryHeader* DirectoryIndex::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = util::CaseFoldedHash(name) & mask; slots_[at] != kFree; at = (at + 1) & mask) {
    const EntryHeader& entry = entries_[slots_[at]];
    if (util::EqualIgnoringAsciiCase(entry.name, name)) return &entry;
  }
  return nullptr;
}

DirectoryIndex BuildDirectoryIndex(ArchiveFile& file, int64_t directory_offset) {
  DirectoryIndex index;
  index.directory_offset = directory_offset;
  // The identity is taken before the walk: a change made during the walk
  // then shows as a different identity at the next lookup.
  file.Identity(&index.identity);
  WalkDirectory(file, directory_offset, [&index](const EntryHeader& entry) { index.Add(entry); });
  return index;
}

}  // namespace archive
