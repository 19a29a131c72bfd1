// Reading ELF images from bytes in memory (64-bit, the host's byte order).
// Byte parsing only, so that it can be tested on buffers.
#ifndef TARVONIX_PLATFORM_ELF_H_
#define TARVONIX_PLATFORM_ELF_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Size of the ELF image whose header is the first `size` bytes of `header`:
// the end of its section header table (which the linker writes last) or of
// its program header table, whichever is later. 0 when the bytes are no
// 64-bit ELF header.
int64_t ElfImageSizeFromHeader(const void* header, size_t size);
// The DT_NEEDED names of the ELF shared object held in `image` (`size`
// bytes), in order. Empty when the bytes are not a well-formed 64-bit ELF
// object; never reads outside the buffer.
std::vector<std::string> ElfNeededLibraries(const char* image, size_t size);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_ELF_H_
