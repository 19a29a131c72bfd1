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

// The GNU build ID (the NT_GNU_BUILD_ID note: a digest the linker computed
// over the object) of the ELF image whose first `size` bytes are `image`, as
// raw bytes. Empty when those bytes hold no such note; the note normally
// follows the program headers, in the object's first page.
std::string ElfBuildId(const char* image, size_t size);

// One symbol version an ELF object needs from a library (DT_VERNEED), such as
// {"libc.so.6", "GLIBC_2.34"}.
struct ElfVersionNeed {
  std::string library;
  std::string version;
};
// The symbol versions the ELF object held in `image` needs, in the order its
// version-needs table lists them. Empty when it needs none or the bytes are
// not a well-formed 64-bit ELF object; never reads outside the buffer.
std::vector<ElfVersionNeed> ElfVersionNeeds(const char* image, size_t size);

// One symbol of an ELF object's dynamic symbol table.
struct ElfSymbol {
  std::string name;
  bool defined = false;  // the object defines it (else it needs it from another)
  bool weak = false;     // a weak binding: a missing definition is no error
};
// The named symbols of the dynamic symbol table (.dynsym) of the ELF object
// held in `image`, from its section headers. Empty when it has none or the
// bytes are not a well-formed 64-bit ELF object; never reads outside the
// buffer.
std::vector<ElfSymbol> ElfDynamicSymbols(const char* image, size_t size);

// Compares dotted version numbers ("2.4" < "2.34" < "2.34.1"): <0, 0 or >0.
int CompareDottedVersions(const std::string& a, const std::string& b);
// The newest glibc release among `needs` ("2.34" for GLIBC_2.34); empty when
// they name none. GLIBC_PRIVATE is no release and does not count.
std::string NewestGlibcVersion(const std::vector<ElfVersionNeed>& needs);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_ELF_H_
