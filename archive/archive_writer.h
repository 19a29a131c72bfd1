// Writes archives: a copy of a runtime executable followed by the archive.
// The packer and the tests build executables with it.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
#define TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archive/entry_codec.h"

namespace archive {

struct ArchiveEntry {
  std::string name;   // the entry's name line (a storage key, or a file name)
  std::string bytes;  // the file's contents, unless `source` is set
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
  // The file the contents are read from while the executable is written
  // (WriteExecutable only): a file of any size then never stands in memory
  // whole.
  std::string source;
};

// What an executable records besides its entries, how they are encoded,
// and what its writing tells the caller.
struct ExecutableRecord {
  std::string embedded_perl;  // the runtime's perl, for the index (may be empty)
  int compression_level = kDefaultCompressionLevel;
  int threads = 1;  // entries held in memory are compressed side by side
  // Called now and then while entries are compressed: the plain bytes
  // compressed so far, and the total to compress.
  std::function<void(int64_t done, int64_t total)> progress;
  // Called with the path of the temporary file the executable is written
  // to, once it exists, and with "" once it is gone (renamed into place or
  // removed): a caller that may be interrupted removes it then.
  std::function<void(const std::string&)> temporary_output;
  // The executable's length is made a multiple of this by spaces in the
  // header's first reserved line, whose text readers do not use (0 or 1: any
  // length).
  size_t alignment = 1;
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
// has a tree path. Entries are taken from `bytes` (`source` is ignored).
std::string SerializeArchive(const std::string& options_line,
                             const std::vector<ArchiveEntry>& entries, bool with_index = false,
                             const ExecutableRecord& record = {});

// Writes `output_path` as the bytes of `runtime_path`, marked as the start
// of a package (runtime_identity.h: where its archive starts, the digest of
// its index), followed by the archive of `entries` with their index in
// front, executable (mode 0755). The index needs every entry's stored size
// and digest before anything is written: entries read from a `source` are
// read twice, for their digests and to write them, never all at once (one
// that changes in between fails the write), and only small ones are kept in
// memory between the two. `stored_sizes`, when given, receives each entry's
// stored length. False, with a one-line reason in `error` (naming the cause
// of an I/O error), on failure; nothing is then left at `output_path`.
bool WriteExecutable(const std::string& runtime_path, const std::string& output_path,
                     const std::string& options_line, const std::vector<ArchiveEntry>& entries,
                     std::string* error, const ExecutableRecord& record = {},
                     std::vector<int64_t>* stored_sizes = nullptr);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ARCHIVE_WRITER_H_
