// Writes archives: a copy of a runtime executable followed by the archive.
// The packer and the tests build executables with it.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
#define TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_

#include <functional>
#include <string>
#include <vector>

namespace archive {

struct ArchiveEntry {
  std::string name;   // the entry's name line (a storage key, or a file name)
  std::string bytes;  // the file's contents, unless `source` is set
  bool scrambled = false;
  bool compressed = false;  // stored as a zstd frame (entry_codec.h)
  // Its full path below its library directory ("/"-separated, letter case
  // kept). When any entry has one, the archive starts with a manifest
  // (archive/manifest.h) listing every entry; an entry without one is listed
  // at its name.
  std::string tree_path;
  // The file the contents are read from while the executable is written
  // (WriteExecutable only): a file of any size then never stands in memory
  // whole.
  std::string source;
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

// What an executable records besides its entries, and what its writing
// tells the caller.
struct ExecutableRecord {
  std::string embedded_perl;  // the runtime's perl, for the manifest (may be empty)
  // Called with the path of the temporary file the executable is written
  // to, once it exists, and with "" once it is gone (renamed into place or
  // removed): a caller that may be interrupted removes it then.
  std::function<void(const std::string&)> temporary_output;
};

// Writes `output_path` as the bytes of `runtime_path`, marked as the start
// of a package (runtime_identity.h), followed by the archive of `entries`
// with their manifest in front (AddManifest), executable (mode 0755). The
// entries are read twice, for their digests and to write them, never all at
// once; one that changes in between fails the write. False, with a one-line
// reason in `error` (naming the cause of an I/O error), on failure; nothing
// is then left at `output_path`.
bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record = {});

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
