#include "archive/entry_codec.h"

#ifndef TARVONIX_WITHOUT_ZSTD
#include <zstd.h>
#endif

#include "archive/primitives.h"

namespace archive {

bool DecodeEntry(const char* stored, size_t n, bool scrambled, int64_t original_size,
                 std::string* plain, std::string* error) {
  if (original_size < 0) {
    plain->assign(stored, n);
    if (scrambled) ScrambleEntryBytes(plain);
    return true;
  }
#ifdef TARVONIX_WITHOUT_ZSTD
  // Built without zstd (the Windows runtime): compressed entries cannot be
  // read, and saying so beats handing the interpreter the frame's bytes.
  *error = "compressed entries are not supported by this build (packed with --compress?)";
  return false;
#else
  std::string frame;
  const char* source = stored;
  if (scrambled) {
    frame.assign(stored, n);
    ScrambleEntryBytes(&frame);
    source = frame.data();
  }
  // The frame records its own decoded length: a size line that disagrees
  // is damage, found before any memory is set aside for it.
  const unsigned long long content = ZSTD_getFrameContentSize(source, n);
  if (content != static_cast<unsigned long long>(original_size)) {
    *error = "damaged compressed data: the frame does not hold " + std::to_string(original_size) +
             " bytes";
    return false;
  }
  plain->resize(static_cast<size_t>(original_size));
  const size_t got = ZSTD_decompress(plain->data(), plain->size(), source, n);
  if (ZSTD_isError(got) || got != static_cast<size_t>(original_size)) {
    *error = ZSTD_isError(got) ? std::string("damaged compressed data: ") + ZSTD_getErrorName(got)
                               : "compressed data decode to " + std::to_string(got) +
                                     " bytes instead of " + std::to_string(original_size);
    plain->clear();
    return false;
  }
  return true;
#endif
}

}  // namespace archive
