// An entry's stored bytes and the file's bytes: scrambled entries are XOR-ed
// with the scramble key, compressed ones are one zstd frame that records its
// decoded length and carries zstd's checksum of the decoded bytes. Every
// reader that needs a file's contents decodes through here.
//
// Decoding never holds more than the length the archive declares for the
// entry: a frame whose header claims another length, that decodes to more or
// fewer bytes, that is followed by anything, or whose checksum fails, is
// damage, told before or while writing into a destination of exactly the
// declared size (or, streaming, into pieces of a fixed size).
#ifndef TARVONIX_ARCHIVE_ENTRY_CODEC_H_
#define TARVONIX_ARCHIVE_ENTRY_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace archive {

// The zstd level the packer compresses with unless told otherwise (the
// README says how it was chosen).
constexpr int kDefaultCompressionLevel = 9;

// The stored form of `plain`: compressed when `compress` (one zstd frame at
// `level`, with its content size and checksum), then scrambled when
// `scramble`. `original_size` receives the decoded length for a compressed
// entry and -1 otherwise; that is what its size line carries.
std::string EncodeEntry(std::string_view plain, bool scramble, bool compress,
                        int64_t* original_size, int level = kDefaultCompressionLevel);

// One entry to encode.
struct EncodeJob {
  std::string_view plain;
  bool scramble = false;
  bool compress = false;
  std::string stored;           // out
  int64_t original_size = -1;   // out
};
// EncodeEntry for every job, on up to `threads` threads (compression is
// the slow part of packing: entries are compressed side by side).
// `progress`, when given, is called (from one thread at a time) with the
// plain bytes done so far.
void EncodeEntries(std::vector<EncodeJob>* jobs, int level, int threads,
                   const std::function<void(int64_t done)>& progress = nullptr);

// XORs `n` bytes with the scramble key as if they stood at `position` of
// an entry's data (the key runs from the entry's first byte).
void ScrambleAt(char* data, size_t n, int64_t position);

// The file's bytes from an entry's stored bytes (`stored`, `n` bytes):
// descrambled when `scrambled`, decompressed when `original_size` >= 0.
// False, with the reason in `error`, when compressed data are damaged or do
// not decode to exactly `original_size` bytes.
bool DecodeEntry(const char* stored, size_t n, bool scrambled, int64_t original_size,
                 std::string* plain, std::string* error);

// Decodes a compressed entry's stored bytes straight into `destination`,
// which has room for exactly `original_size` bytes (a memory file's
// mapping, say). False, with the reason in `error`, when the data are
// damaged; `destination` then holds no promise.
bool DecodeEntryInto(const char* stored, size_t n, bool scrambled, int64_t original_size,
                     char* destination, std::string* error);

// Decodes an entry whose stored bytes come from `read` (called with a
// buffer and its room, returns the bytes given, 0 at their end, -1 on
// failure) in pieces, handing the file's bytes to `write` (false stops the
// decoding) in pieces of at most 128 KiB: memory stays at a few hundred KiB
// whatever the entry's size. For plain entries (`original_size` < 0) the
// stored bytes are copied through, descrambled. False, with the reason in
// `error`, when the data are damaged, short (`stored_size` bytes expected)
// or not all written.
bool DecodeEntryStream(const std::function<int64_t(char*, size_t)>& read, int64_t stored_size,
                       bool scrambled, int64_t original_size,
                       const std::function<bool(const char*, size_t)>& write, std::string* error);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_CODEC_H_
