// Writes archives: a copy of a runtime executable followed by the archive.
// The packer and the tests build executables with it.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
#define TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/entry_codec.h"

namespace archive {

struct ArchiveEntry {
  std::string name;   // the entry's name line (a storage key, or a file name)
  std::string bytes;  // the file's contents
  bool scrambled = false;
  bool compressed = false;  // stored as a zstd frame (entry_codec.h)
  // Its full path below its library directory ("/"-separated, letter case
  // kept). When any entry has one, the archive starts with an index
  // (archive/entry_index.h) listing every entry; an entry without one is
  // listed at its name.
  std::string tree_path;
  // Why the packer took the file ("traced", "scanned"...), for `tarvonix
  // list --sizes`; may be empty.
  std::string label;
};

// What an executable records besides its entries, and how they are encoded.
struct ExecutableRecord {
  std::string embedded_perl;  // the runtime's perl, for the index (may be empty)
  int compression_level = kDefaultCompressionLevel;
  int threads = 1;  // entries compressed side by side
  // Called now and then while entries are compressed: the plain bytes
  // compressed so far, and the total to compress.
  std::function<void(int64_t done, int64_t total)> progress;
};

// Checks what the reader could not reach: an options line or name over 254
// bytes, an empty name, a line containing CR LF or NUL, an entry larger than a
// signed 32-bit size, a tree path the index cannot hold. False, with a
// one-line reason naming the offending entry in `error`, when the reader
// could not use the archive.
bool ValidateArchive(const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error);

// The archive bytes alone (signature, header, entries), for appending. It
// starts with the index of the entries when `with_index`, or when any entry
// has a tree path.
std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries, bool with_index = false,
                             const ExecutableRecord& record = {});

// Writes `output_path` as the bytes of `runtime_path` followed by the archive
// of `entries` with their index in front, executable (mode 0755);
// `stored_sizes`, when given, receives each entry's stored length. False,
// with a one-line reason in `error`, on failure; nothing is then left at
// `output_path`.
bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record = {},
                     std::vector<int64_t>* stored_sizes = nullptr);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
