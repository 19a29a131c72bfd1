// The files of archive entries: which entries are libraries, names that
// are safe to create, and writing one entry out.
#ifndef TARVONIX_ARCHIVE_ENTRY_FILES_H_
#define TARVONIX_ARCHIVE_ENTRY_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "platform/files.h"

namespace archive {

// Extension libraries by their names, in exact letter case: the archive's
// ".pll"/".dll" names and the shared objects perl loads ("Foo.so",
// "libfoo.so.1").
bool IsLibraryName(const std::string& name);

// `name` made safe to create below a directory: a leading "/" and every
// empty, "." or ".." component dropped. Empty when nothing is left.
std::string SafeName(const std::string& name);
// Whether `name` is safe as it stands (SafeName leaves it unchanged).
bool IsSafeRelativeName(const std::string& name);

// Writes the entry's data (descrambled when `size` < 0, decompressed when
// `original_size` >= 0 -- see entry_codec.h -- CR bytes kept) to `name`
// below `directory`, creating the sub-directories of `name` inside it (each
// one made is appended to `created_directories` when given, parents first).
// The file is created exclusively, and neither it nor a directory on its
// way through a symlink (platform::CreateFileBelow); a name that is not safe
// is refused. The archive file stands on the entry's first data byte and is
// left on the byte after its data. 0 when every byte was written, -2
// otherwise, with the reason in `reason` (when given). Silent.
int ExtractEntryToFile(ArchiveFile& file, const platform::DirectoryForWriting& directory,
                       const std::string& name, int32_t size,
                       std::vector<std::string>* created_directories, int64_t original_size,
                       std::string* reason = nullptr);
// The same below the directory at the path `directory`, opened for this
// one entry.
int ExtractEntryToFile(ArchiveFile& file, const std::string& directory, const std::string& name,
                       int32_t size, std::vector<std::string>* created_directories = nullptr,
                       int64_t original_size = -1);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_FILES_H_
