// The packer's half of entry_codec.h, in a file of its own: the runtime
// only decodes, and linking zstd's compressor into every packaged program
// would add 0.7 MB to each.
#include <zstd.h>

#include "archive/entry_codec.h"
#include "archive/primitives.h"

namespace archive {

namespace {

// Level 19 packs modules and shared objects about 20% smaller than the
// default level; packing is done once, decoding speed does not depend on it.
constexpr int kCompressionLevel = 19;

}  // namespace

std::string EncodeEntry(std::string_view plain, bool scramble, bool compress,
                        int64_t* original_size) {
  std::string stored;
  *original_size = -1;
  if (compress) {
    stored.resize(ZSTD_compressBound(plain.size()));
    const size_t n = ZSTD_compress(stored.data(), stored.size(), plain.data(), plain.size(),
                                   kCompressionLevel);
    // Compressing into a buffer of the bound's size cannot fail but for
    // lack of memory; the entry is then stored as it is.
    if (!ZSTD_isError(n)) {
      stored.resize(n);
      *original_size = static_cast<int64_t>(plain.size());
    } else {
      stored.assign(plain.data(), plain.size());
    }
  } else {
    stored.assign(plain.data(), plain.size());
  }
  if (scramble) ScrambleEntryBytes(&stored);
  return stored;
}

}  // namespace archive
