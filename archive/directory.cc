#include "archive/directory.h"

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

void DirectoryIndex::Add(const EntryHeader& entry) {
  entries_.emplace(util::LowerCaseAscii(entry.name), entry);  // keeps the first
}

const EntryHeader* DirectoryIndex::Find(const std::string& lower_case_key) const {
  const auto found = entries_.find(lower_case_key);
  return found == entries_.end() ? nullptr : &found->second;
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
