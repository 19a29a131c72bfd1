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

// The file's bytes from an entry's stored bytes (`stored`, `n` bytes):
// descrambled when `scrambled`, decompressed when `original_size` >= 0.
// False, with the reason in `error`, when compressed data are damaged or do
// not decode to exactly `original_size` bytes.
bool DecodeEntry(const char* stored, size_t n, bool scrambled, int64_t original_size,
                 std::string* plain, std::string* error);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_CODEC_H_
