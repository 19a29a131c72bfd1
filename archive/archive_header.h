// Finding the archive in a file: the signature, then the header after it.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_HEADER_H_
#define TARVONIX_ARCHIVE_ARCHIVE_HEADER_H_

#include <cstdint>
#include <string>

#include "archive/archive_file.h"

namespace archive {

struct ArchiveHeader {
  int64_t signature_offset = 0;  // where the signature line starts
  std::string options_line;
  int64_t directory_offset = 0;  // the first entry's name line
};

// Searches `file` for the signature from `search_start` and reads the header
// after it. False when the file holds no signature from there on (the
// position is then unspecified); otherwise the file stands at the directory.
bool LocateArchive(ArchiveFile& file, int64_t search_start, ArchiveHeader* header);

// Reads the archive that starts exactly at `offset` (its signature there),
// as LocateArchive does after its search. False when the signature is not
// there.
bool ArchiveAt(ArchiveFile& file, int64_t offset, ArchiveHeader* header);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ARCHIVE_HEADER_H_
