// Reading PE images (Windows executables and DLLs, PE32+ and PE32) from
// their bytes. Byte parsing only, so that it can be tested on buffers on any
// system; every offset and count in the file is checked before use.
#ifndef TARVONIX_PLATFORM_PE_H_
#define TARVONIX_PLATFORM_PE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Reads exactly `n` bytes at `offset` into `out`; false when the file has not
// that many bytes there or cannot be read.
using ReadExactlyAt = std::function<bool(int64_t offset, void* out, size_t n)>;

// Where the image of a PE file ends, so that anything after it was appended:
// the end of its headers, of the last section's raw data or of the COFF
// symbol and string tables (unstripped mingw images keep them after the
// sections), whichever is latest. An Authenticode certificate table does not
// count: signing a packaged program puts it after the appended data. 0 when
// the bytes are no PE image.
int64_t PeImageSize(const ReadExactlyAt& read);
// The same for an image held in memory (`size` bytes).
int64_t PeImageSizeOfBuffer(const char* image, size_t size);

// The names of the DLLs the PE image held in `image` (`size` bytes) imports
// (its import directory), in order. Empty when it imports none or the bytes
// are not a well-formed PE image; never reads outside the buffer.
std::vector<std::string> PeImportedLibraries(const char* image, size_t size);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PE_H_
