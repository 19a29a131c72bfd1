// Reading PE images (Windows executables and DLLs, PE32+ and PE32) from
// their bytes. Byte parsing only, so that it can be tested on buffers on any
// system; every offset and count in the file is checked before use.
#ifndef TARVONIX_PLATFORM_PE_H_
#define TARVONIX_PLATFORM_PE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Reads exactly `n` bytes at `offset` into `out`; false when the file has not
// that many bytes there or cannot be read.
using ReadExactlyAt = std::function<bool(int64_t offset, void* out, size_t n)>;

// The data directories this code reads.
enum PeDirectoryIndex : uint32_t {
  kPeImportDirectory = 1,
  kPeCertificateDirectory = 4,  // its address is a file offset, not an RVA
};

struct PeSection {
  std::string name;  // up to 8 characters
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
  uint32_t characteristics = 0;
};

struct PeDirectory {
  uint32_t address = 0;
  uint32_t size = 0;
};

// Where a PE image's header fields stand in the file, and what they hold:
// what reading the image needs.
struct PeLayout {
  bool plus = false;            // PE32+ (64-bit), else PE32
  int64_t coff_header = 0;      // the "PE\0\0" signature
  int64_t optional_header = 0;  // its first byte (the magic)
  uint16_t optional_size = 0;
  int64_t section_table = 0;
  uint32_t size_of_headers = 0;
  uint32_t file_alignment = 0;
  uint32_t section_alignment = 0;
  uint32_t size_of_image = 0;
  uint64_t image_base = 0;
  uint32_t checksum = 0;
  uint32_t symbol_table = 0;  // COFF symbols (unstripped mingw images)
  uint32_t symbol_count = 0;
  std::vector<PeSection> sections;
  std::vector<PeDirectory> directories;  // as many as the header declares

  PeDirectory directory(uint32_t index) const {
    return index < directories.size() ? directories[index] : PeDirectory{};
  }
  // The file offset of the byte the image loads at `rva`, when the file
  // holds it; false otherwise.
  bool FileOffsetOf(uint32_t rva, int64_t* offset) const;
};

// Reads the headers; false when the bytes are no PE image (or are cut inside
// the headers or the section table).
bool ReadPeLayout(const ReadExactlyAt& read, PeLayout* layout);
bool ReadPeLayoutOfBuffer(std::string_view image, PeLayout* layout);

// Where the image of a PE file ends, so that anything after it was appended:
// the end of its headers, of the last section's raw data or of the COFF
// symbol and string tables (unstripped mingw images keep them after the
// sections), whichever is latest. An Authenticode certificate table does not
// count: signing a packaged program puts it after the appended data. 0 when
// the bytes are no PE image.
int64_t PeImageSize(const ReadExactlyAt& read);
// The same for an image held in memory (`size` bytes).
int64_t PeImageSizeOfBuffer(const char* image, size_t size);

// Where the certificate table of a signed PE file of `file_size` bytes
// begins (what signing appends, after everything else: Authenticode
// signatures), when the file's certificate directory names a table that
// ends exactly at the end of the file; -1 when it names none, names one
// that stops short or runs past the end, or the bytes are no PE image.
int64_t PeCertificateTableOffset(const ReadExactlyAt& read, int64_t file_size);
// Where the data appended after the image of a file of `file_size` bytes
// ends: where its certificate table begins when it is a signed PE file, else
// the end of the file (any other file too).
int64_t PeAppendedDataEnd(const ReadExactlyAt& read, int64_t file_size);

// The names of the DLLs the PE image held in `image` (`size` bytes) imports
// (its import directory), in order. Empty when it imports none or the bytes
// are not a well-formed PE image; never reads outside the buffer.
std::vector<std::string> PeImportedLibraries(const char* image, size_t size);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PE_H_
