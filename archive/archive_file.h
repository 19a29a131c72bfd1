// A read-only handle on the archive file, with the three operations that the
// reading primitives use: read, set the position, query the position.
//
// The directory walk reads many small windows (256-byte name lines, 80-byte
// size lines) and steps over data; an unbuffered handle would pay a system
// call for each. This handle keeps one read-ahead buffer, so a walk costs
// about one read per buffer's worth of directory, while every read returns
// exactly the bytes (and counts) that an unbuffered read would.
#ifndef TARVONIX_ARCHIVE_ARCHIVE_FILE_H_
#define TARVONIX_ARCHIVE_ARCHIVE_FILE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

class ArchiveFile {
 public:
  // Opens `path` read-only; nullptr when it cannot be opened.
  static std::unique_ptr<ArchiveFile> Open(const std::string& path);
  // Takes ownership of an open descriptor.
  explicit ArchiveFile(platform::File file);
  // Reads through a descriptor that stays someone else's (never closed here).
  // Every read is positioned (pread), so any number of handles, in any
  // thread, can share one descriptor.
  static std::unique_ptr<ArchiveFile> Borrow(platform::File file);
  ~ArchiveFile();
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;

  // Reads up to `n` bytes at the position and advances it: the count, 0 at
  // the end of the file, -1 on failure.
  int64_t Read(void* buffer, int64_t n);
  // Sets the position (absolute); returns it, or -1 on failure.
  int64_t Seek(int64_t position);
  // Moves the position by `delta`; returns the new position, or -1.
  int64_t Move(int64_t delta);
  int64_t Position() const { return position_; }

  platform::File descriptor() const { return file_; }
  // Hands the descriptor over to the caller (this handle no longer reads).
  platform::File ReleaseDescriptor() {
    const platform::File file = file_;
    file_ = platform::kNoFile;
    return file;
  }
  bool Identity(platform::FileIdentity* identity) const;

  // The file's size, when the caller knows it (from the check that opened
  // it): reads stop there without asking the system, which otherwise
  // answers every read that meets the end with one more empty read.
  void SetKnownSize(int64_t size) { known_size_ = size; }

 private:
  platform::File file_;
  bool owned_ = true;
  int64_t position_ = 0;
  int64_t known_size_ = -1;  // -1: not known
  // Read-ahead: buffer_ holds the file's bytes [buffer_start_, +buffered_).
  // Allocated on the first small read, never zero-filled: start-up reads
  // through this handle, and clearing memory it is about to overwrite
  // showed in the launch's instruction count.
  std::unique_ptr<char[]> buffer_;
  int64_t buffer_start_ = 0;
  int64_t buffered_ = 0;
  bool buffer_reaches_end_ = false;  // the last fill was short: the file ends there
};

#endif  // TARVONIX_ARCHIVE_ARCHIVE_FILE_H_
