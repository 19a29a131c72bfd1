#include "archive/archive_file.h"

#include <algorithm>
#include <cstring>

namespace {

// Big enough that walking a directory of small files costs few system calls,
// small enough to be cheap where the walk steps over large entries and reads
// only the two header lines of each.
constexpr int64_t kReadAheadSize = 16 * 1024;
// Reads of at least this size bypass the read-ahead.
constexpr int64_t kDirectReadSize = 8 * 1024;

}  // namespace

std::unique_ptr<ArchiveFile> ArchiveFile::Open(const std::string& path) {
  if (path.empty()) return nullptr;
  const platform::File file = platform::OpenForReading(path);
  if (file == platform::kNoFile) return nullptr;
  return std::make_unique<ArchiveFile>(file);
}

ArchiveFile::ArchiveFile(platform::File file) : file_(file) {}

std::unique_ptr<ArchiveFile> ArchiveFile::Borrow(platform::File file) {
  std::unique_ptr<ArchiveFile> borrowed = std::make_unique<ArchiveFile>(file);
  borrowed->owned_ = false;
  return borrowed;
}

ArchiveFile::~ArchiveFile() {
  if (owned_ && file_ != platform::kNoFile) platform::CloseFile(file_);
}

int64_t ArchiveFile::Read(void* buffer, int64_t n) {
  if (n < 0 || file_ == platform::kNoFile) return -1;
  if (known_size_ >= 0) n = std::max<int64_t>(0, std::min(n, known_size_ - position_));
  if (n == 0) return 0;
  char* out = static_cast<char*>(buffer);

  // Served from the read-ahead when it holds the whole request.
  const int64_t buffered_end = buffer_start_ + buffered_;
  if (position_ >= buffer_start_ && position_ + n <= buffered_end) {
    std::memcpy(out, buffer_.get() + (position_ - buffer_start_), static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  // A short fill reached the end of the file: what it holds from the
  // position on is all there is (the walk's last lines are read here).
  if (buffer_reaches_end_ && position_ >= buffer_start_ && position_ <= buffered_end) {
    const int64_t rest = buffered_end - position_;
    if (rest > 0) std::memcpy(out, buffer_.get() + (position_ - buffer_start_), static_cast<size_t>(rest));
    position_ += rest;
    return rest;
  }

  // A large read (a later signature-search window, say) goes straight to the
  // file: copying it through the buffer would only cost time.
  if (n >= kDirectReadSize) {
    const int64_t got = platform::ReadAt(file_, out, static_cast<size_t>(n), position_);
    if (got > 0) position_ += got;
    return got;
  }

  // Refill from the position. A short fill means the file ends inside it.
  if (!buffer_) buffer_.reset(new char[kReadAheadSize]);
  const int64_t fill =
      known_size_ >= 0 ? std::min(kReadAheadSize, known_size_ - position_) : kReadAheadSize;
  const int64_t got = platform::ReadAt(file_, buffer_.get(), static_cast<size_t>(fill), position_);
  if (got < 0) {
    buffered_ = 0;
    buffer_start_ = 0;
    buffer_reaches_end_ = false;
    return -1;
  }
  buffered_ = got;
  buffer_reaches_end_ = got < kReadAheadSize;
  buffer_start_ = position_;
  const int64_t served = std::min(n, got);
  if (served > 0) std::memcpy(out, buffer_.get(), static_cast<size_t>(served));
  position_ += served;
  return served;
}

int64_t ArchiveFile::Seek(int64_t position) {
  // Any offset from 0 on is a valid position of a regular file, also past its
  // end (reads there yield 0), so the position is kept here and only the
  // reads touch the descriptor.
  if (position < 0 || file_ == platform::kNoFile) return -1;
  position_ = position;
  return position_;
}

int64_t ArchiveFile::Move(int64_t delta) {
  if (delta < 0 ? delta < -position_ : delta > INT64_MAX - position_) return -1;
  return Seek(position_ + delta);
}

bool ArchiveFile::Identity(platform::FileIdentity* identity) const {
  return file_ != platform::kNoFile && platform::QueryIdentity(file_, identity);
}
