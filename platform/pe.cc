#include "platform/pe.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// PE files are little-endian whatever the reading machine.
uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

constexpr size_t kDosHeaderSize = 64;
constexpr size_t kPeOffsetField = 0x3c;
constexpr size_t kCoffHeaderSize = 24;  // "PE\0\0" and the file header
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 18;
constexpr size_t kImportDescriptorSize = 20;
// Real programs import a few dozen DLLs and name each in under 260
// characters; a directory that goes on is damage, not a program.
constexpr size_t kMaxImports = 4096;
constexpr size_t kMaxNameLength = 260;

struct Section {
  uint32_t virtual_address = 0;
  uint32_t virtual_size = 0;
  uint32_t raw_size = 0;
  uint32_t raw_offset = 0;
};

struct Headers {
  int64_t section_table_end = 0;
  uint32_t size_of_headers = 0;
  uint32_t symbol_table = 0;
  uint32_t symbol_count = 0;
  uint32_t import_rva = 0;
  std::vector<Section> sections;
};

bool ReadHeaders(const ReadExactlyAt& read, Headers* headers) {
  unsigned char dos[kDosHeaderSize];
  if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const int64_t pe = Little32(dos + kPeOffsetField);
  unsigned char coff[kCoffHeaderSize];
  if (!read(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
  const uint16_t section_count = Little16(coff + 6);
  headers->symbol_table = Little32(coff + 12);
  headers->symbol_count = Little32(coff + 16);
  const uint16_t optional_size = Little16(coff + 20);

  std::vector<unsigned char> optional(optional_size);
  if (optional_size < 2 || !read(pe + kCoffHeaderSize, optional.data(), optional.size())) return false;
  // The data directories follow the fields whose width differs between
  // PE32 (0x10b) and PE32+ (0x20b); their count is the field before them.
  const uint16_t magic = Little16(optional.data());
  const size_t directories = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
  if (directories == 0 || optional.size() < directories) return false;
  headers->size_of_headers = Little32(&optional[60]);
  const uint32_t directory_count = Little32(&optional[directories - 4]);
  const size_t import_directory = directories + 8;  // the second one
  if (directory_count >= 2 && optional.size() >= import_directory + 8)
    headers->import_rva = Little32(&optional[import_directory]);

  const int64_t table = pe + static_cast<int64_t>(kCoffHeaderSize) + optional_size;
  std::vector<unsigned char> table_bytes(size_t{section_count} * kSectionHeaderSize);
  if (!table_bytes.empty() && !read(table, table_bytes.data(), table_bytes.size())) return false;
  for (size_t at = 0; at < table_bytes.size(); at += kSectionHeaderSize) {
    const unsigned char* entry = &table_bytes[at];
    Section section;
    section.virtual_size = Little32(entry + 8);
    section.virtual_address = Little32(entry + 12);
    section.raw_size = Little32(entry + 16);
    section.raw_offset = Little32(entry + 20);
    headers->sections.push_back(section);
  }
  headers->section_table_end = table + static_cast<int64_t>(table_bytes.size());
  return true;
}

ReadExactlyAt BufferReader(const char* image, size_t size) {
  return [image, size](int64_t offset, void* out, size_t n) {
    if (image == nullptr || offset < 0 || static_cast<uint64_t>(offset) > size ||
        n > size - static_cast<size_t>(offset))
      return false;
    std::memcpy(out, image + offset, n);
    return true;
  };
}

// The file offset of the byte the image loads at `rva`, when the file holds
// it: the headers load as they are, a section's raw data at its address
// (what lies past its raw data is zeros the loader makes, not file bytes).
bool FileOffsetOf(const Headers& headers, uint32_t rva, int64_t* offset) {
  if (rva < headers.size_of_headers) {
    *offset = rva;
    return true;
  }
  for (const Section& section : headers.sections) {
    const uint32_t loaded = section.virtual_size != 0 ? std::min(section.virtual_size, section.raw_size)
                                                      : section.raw_size;
    if (rva >= section.virtual_address && rva - section.virtual_address < loaded) {
      *offset = int64_t{section.raw_offset} + (rva - section.virtual_address);
      return true;
    }
  }
  return false;
}

}  // namespace

int64_t PeImageSize(const ReadExactlyAt& read) {
  Headers headers;
  if (!ReadHeaders(read, &headers)) return 0;
  int64_t end = std::max<int64_t>(headers.section_table_end, headers.size_of_headers);
  for (const Section& section : headers.sections) {
    if (section.raw_size != 0)
      end = std::max<int64_t>(end, int64_t{section.raw_offset} + section.raw_size);
  }
  if (headers.symbol_table != 0) {
    // The string table follows the symbols and starts with its own length
    // (which counts those four bytes).
    const int64_t symbols_end =
        int64_t{headers.symbol_table} + int64_t{headers.symbol_count} * static_cast<int64_t>(kSymbolSize);
    unsigned char length[4];
    const int64_t strings = read(symbols_end, length, sizeof length) ? Little32(length) : 0;
    end = std::max(end, symbols_end + (strings >= 4 ? strings : 0));
  }
  return end;
}

int64_t PeImageSizeOfBuffer(const char* image, size_t size) {
  return PeImageSize(BufferReader(image, size));
}

std::vector<std::string> PeImportedLibraries(const char* image, size_t size) {
  const ReadExactlyAt read = BufferReader(image, size);
  Headers headers;
  if (!ReadHeaders(read, &headers) || headers.import_rva == 0) return {};
  std::vector<std::string> names;
  // The descriptors run until one of zeros.
  for (size_t index = 0;; ++index) {
    if (index == kMaxImports) return {};
    const uint64_t rva = uint64_t{headers.import_rva} + index * kImportDescriptorSize;
    unsigned char descriptor[kImportDescriptorSize];
    int64_t offset = 0;
    if (rva > UINT32_MAX || !FileOffsetOf(headers, static_cast<uint32_t>(rva), &offset) ||
        !read(offset, descriptor, sizeof descriptor))
      return {};
    static const unsigned char kZeros[kImportDescriptorSize] = {};
    if (std::memcmp(descriptor, kZeros, sizeof descriptor) == 0) break;
    int64_t name_offset = 0;
    if (!FileOffsetOf(headers, Little32(descriptor + 12), &name_offset) || name_offset >= static_cast<int64_t>(size))
      return {};
    const char* name = image + name_offset;
    const size_t room = std::min(size - static_cast<size_t>(name_offset), kMaxNameLength + 1);
    const void* end = std::memchr(name, '\0', room);
    const size_t length = end == nullptr ? room : static_cast<size_t>(static_cast<const char*>(end) - name);
    if (length == 0 || length == room) return {};
    names.emplace_back(name, length);
  }
  return names;
}

}  // namespace platform
