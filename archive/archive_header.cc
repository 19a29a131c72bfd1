/*
 * Finds the archive's signature in a file, either by searching from an offset or by checking that
 * it stands exactly at one, then reads the header that follows. Both functions finish the same
 * way: ReadArchiveHeader leaves the file on the directory, whose position becomes
 * directory_offset.
 */
#include "archive/archive_header.h"

#include "archive/primitives.h"

namespace archive {

bool LocateArchive(ArchiveFile& file, int64_t search_start, ArchiveHeader* header) {
  const std::string signature = JoinedSignature();
  if (file.Seek(search_start) != search_start) return false;
  const int64_t found = FindSignature(file, signature.data(), static_cast<int>(signature.size()));
  if (found < 0) return false;
  // The found offset counts from search_start, so a search from 100 that finds the signature 30
  // bytes in records 130.
  header->signature_offset = search_start + found;
  header->options_line = ReadArchiveHeader(file);
  header->directory_offset = file.Position();
  return true;
}

bool ArchiveAt(ArchiveFile& file, int64_t offset, ArchiveHeader* header) {
  const std::string signature = JoinedSignature();
  std::string found(signature.size(), '\0');
  // A short read near the end of the file fails the count check before any bytes are compared.
  if (file.Seek(offset) != offset ||
      file.Read(found.data(), static_cast<int64_t>(found.size())) !=
          static_cast<int64_t>(found.size()) ||
      found != signature)
    return false;
  header->signature_offset = offset;
  header->options_line = ReadArchiveHeader(file);
  header->directory_offset = file.Position();
  return true;
}

}  // namespace archive
