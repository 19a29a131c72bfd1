// The files of archive entries: which entries are libraries, names that
// are safe to create, and writing one entry out.
#ifndef TARVONIX_ARCHIVE_ENTRY_FILES_H_
#define TARVONIX_ARCHIVE_ENTRY_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "archive/archive_file.h"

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
// `original_size` >= 0 -- see entry_codec.h -- CR bytes kept) to
// directory/name, creating the sub-directories of `name` inside `directory`
// (each one made is appended to `created_directories` when given, parents
// first). The data are streamed: memory stays small whatever their size. The
// file is created exclusively and never through a symlink; a name that is
// not safe is refused. The archive file stands on the entry's first data
// byte and is left on the byte after its data. 0 when every byte was
// written, -2 otherwise (with the reason in `damage`, when given, where
// compressed data do not decode; no file is left then). Silent.
int ExtractEntryToFile(ArchiveFile& file, const std::string& directory, const std::string& name,
                       int32_t size, std::vector<std::string>* created_directories = nullptr,
                       int64_t original_size = -1, std::string* damage = nullptr);

// Makes directory/name hold the `n` bytes at `data`, for processes that may
// write the same file into the same private directory at once (the
// processes of one program): the bytes go to a new file of an unpredictable
// name beside it, which is then renamed to `name`, so that `name` only ever
// shows a whole file; where `name` stands already as a file, it is that
// file (another process wrote it) and nothing is written. Never through a
// symlink; the sub-directories of `name` are made inside `directory` (each
// one this call made is appended to `created_directories` when given).
// False when `name` is not safe or a byte could not be written. Silent.
bool PublishFileBelow(const std::string& directory, const std::string& name, const char* data,
                      size_t n, std::vector<std::string>* created_directories = nullptr);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_FILES_H_
