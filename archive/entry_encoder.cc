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

EntryEncoder::EntryEncoder(bool scramble, bool compress, int64_t plain_size)
    : scramble_(scramble), compress_(compress && plain_size > 0), plain_size_(plain_size) {
  if (!compress_) return;
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kCompressionLevel);
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  // The frame header records the decoded length, which readers check
  // against the size line before they set memory aside.
  ZSTD_CCtx_setPledgedSrcSize(context, static_cast<unsigned long long>(plain_size));
  context_ = context;
}

EntryEncoder::~EntryEncoder() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(context_)); }

void EntryEncoder::Scramble(std::string* stored, size_t from) {
  const size_t n = stored->size() - from;
  if (scramble_) {
    char* data = stored->data() + from;
    for (size_t i = 0; i < n; ++i) {
      data[i] = static_cast<char>(
          data[i] ^ kScrambleKey[static_cast<size_t>((stored_so_far_ + static_cast<int64_t>(i)) %
                                                     kScrambleKeyLength)]);
    }
  }
  stored_so_far_ += static_cast<int64_t>(n);
}

bool EntryEncoder::Add(const char* plain, size_t n, std::string* stored, std::string* error) {
  const size_t from = stored->size();
  if (!compress_) {
    stored->append(plain, n);
    Scramble(stored, from);
    return true;
  }
  if (context_ == nullptr) {
    *error = "out of memory for the compressor";
    return false;
  }
  ZSTD_inBuffer in = {plain, n, 0};
  while (in.pos < in.size) {
    const size_t at = stored->size();
    stored->resize(at + ZSTD_CStreamOutSize());
    ZSTD_outBuffer out = {stored->data() + at, ZSTD_CStreamOutSize(), 0};
    const size_t result =
        ZSTD_compressStream2(static_cast<ZSTD_CCtx*>(context_), &out, &in, ZSTD_e_continue);
    stored->resize(at + out.pos);
    if (ZSTD_isError(result)) {
      *error = std::string("cannot compress: ") + ZSTD_getErrorName(result);
      return false;
    }
  }
  Scramble(stored, from);
  return true;
}

bool EntryEncoder::Finish(std::string* stored, std::string* error) {
  if (!compress_) {
    if (stored_so_far_ != plain_size_) {
      *error = "it holds " + std::to_string(stored_so_far_) + " bytes, not " +
               std::to_string(plain_size_) + " (it changed while it was packed)";
      return false;
    }
    return true;
  }
  if (context_ == nullptr) {
    *error = "out of memory for the compressor";
    return false;
  }
  const size_t from = stored->size();
  ZSTD_inBuffer in = {nullptr, 0, 0};
  for (;;) {
    const size_t at = stored->size();
    stored->resize(at + ZSTD_CStreamOutSize());
    ZSTD_outBuffer out = {stored->data() + at, ZSTD_CStreamOutSize(), 0};
    const size_t left = ZSTD_compressStream2(static_cast<ZSTD_CCtx*>(context_), &out, &in, ZSTD_e_end);
    stored->resize(at + out.pos);
    if (ZSTD_isError(left)) {
      // The bytes given did not add up to the pledged length.
      *error = std::string("cannot compress (it changed while it was packed?): ") +
               ZSTD_getErrorName(left);
      return false;
    }
    if (left == 0) break;
  }
  Scramble(stored, from);
  return true;
}

}  // namespace archive
