// An entry's stored bytes and the file's bytes: scrambled entries are XOR-ed
// with the scramble key, compressed ones (tarvonix pack --compress) are one
// zstd frame. Every reader that needs a file's contents decodes through here.
#ifndef TARVONIX_ARCHIVE_ENTRY_CODEC_H_
#define TARVONIX_ARCHIVE_ENTRY_CODEC_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace archive {

// The stored form of `plain`: compressed when `compress` (zstd), then
// scrambled when `scramble`. `original_size` receives the decoded length for
// a compressed entry and -1 otherwise; that is what its size line carries.
std::string EncodeEntry(std::string_view plain, bool scramble, bool compress,
                        int64_t* original_size);

// EncodeEntry piece by piece, for a file too large to hold in memory: the
// stored form of the plain bytes given to Add, in order, then Finish. A
// compressed entry is one zstd frame that records `plain_size` (which the
// bytes given must add up to) and carries zstd's checksum. The same bytes
// given the same way give the same stored bytes.
class EntryEncoder {
 public:
  EntryEncoder(bool scramble, bool compress, int64_t plain_size);
  ~EntryEncoder();
  EntryEncoder(const EntryEncoder&) = delete;
  EntryEncoder& operator=(const EntryEncoder&) = delete;
  // Appends the stored form of the next `n` plain bytes to `stored`. False,
  // with the reason in `error`, when they cannot be encoded (more bytes
  // than announced).
  bool Add(const char* plain, size_t n, std::string* stored, std::string* error);
  // Appends the rest of the stored form. False, with the reason in
  // `error`, when the bytes given did not add up to `plain_size`.
  bool Finish(std::string* stored, std::string* error);
  // What the size line carries after the stored size: the decoded length
  // of a compressed entry, -1 for others.
  int64_t original_size() const { return compress_ ? plain_size_ : -1; }

 private:
  void Scramble(std::string* stored, size_t from);
  bool scramble_;
  bool compress_;
  int64_t plain_size_;
  int64_t stored_so_far_ = 0;  // the key position of the next stored byte
  void* context_ = nullptr;    // the compressor's
};

// The file's bytes from an entry's stored bytes (`stored`, `n` bytes):
// descrambled when `scrambled`, decompressed when `original_size` >= 0.
// False, with the reason in `error`, when compressed data are damaged or do
// not decode to exactly `original_size` bytes.
bool DecodeEntry(const char* stored, size_t n, bool scrambled, int64_t original_size,
                 std::string* plain, std::string* error);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_CODEC_H_
