// Writes archives: a copy of a runtime executable followed by the archive.
// The packer and the tests build executables with it.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
#define TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace archive {

struct ArchiveEntry {
  std::string name;   // the entry's name line (a storage key, or a file name)
  std::string bytes;  // the file's contents
  bool scrambled = false;
  bool compressed = false;  // stored as a zstd frame (entry_codec.h)
  // Its full path below its library directory ("/"-separated, letter case
  // kept). When any entry has one, the archive starts with a manifest
  // (archive/manifest.h) listing every entry; an entry without one is listed
  // at its name.
  std::string tree_path;
};

// Puts the manifest (archive/manifest.h) of `entries` in front of them: the
// stored size and SHA-256 of each entry and its place in the tree. False,
// with a one-line reason, for a name or path the manifest cannot hold (TAB,
// CR, LF, NUL).
bool AddManifest(std::vector<ArchiveEntry>* entries, std::string* error);

// Checks what the reader could not reach: an options line or name over 254
// bytes, an empty name, a line containing CR LF or NUL, an entry larger than a
// signed 32-bit size. False, with a one-line reason naming the offending
// entry in `error`, when the reader could not use the archive.
bool ValidateArchive(const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error);

// The archive bytes alone (signature, header, entries), for appending.
std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries);

// What an executable records besides its entries, and what its system asks
// of the file.
struct ExecutableRecord {
  std::string embedded_perl;  // the runtime's perl, for the manifest (may be empty)
  // The file's length is made a multiple of this, by spaces in a reserved
  // line of the archive's header (0 or 1: any length).
  size_t alignment = 1;
  // The last change to the whole file before it is written (a header field
  // computed over every byte, say); none when empty.
  std::function<void(std::string* executable)> seal;
};

// Writes `output_path` as the bytes of `runtime_path` followed by the archive
// of `entries` with their manifest in front (AddManifest), executable
// (mode 0755). False, with a one-line reason in `error`, on
// failure; nothing is then left at `output_path`.
bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record = {});
// The same with the runtime's bytes given (a copy prepared for this
// executable); `runtime_name` names it in messages.
bool WriteExecutableOfImage(std::string image, const std::string& runtime_name,
                            const std::string& output_path, const std::string& options_line,
                            const std::vector<ArchiveEntry>& entries, std::string* error,
                            const ExecutableRecord& record = {});

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
