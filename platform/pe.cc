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
uint64_t Little64(const unsigned char* p) { return Little32(p) | uint64_t{Little32(p + 4)} << 32; }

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
// A certificate table entry starts with its length, its revision and its
// type (8 bytes); anything shorter is no table.
constexpr uint32_t kCertificateHeaderSize = 8;

ReadExactlyAt BufferReader(const char* image, size_t size) {
  return [image, size](int64_t offset, void* out, size_t n) {
    if (image == nullptr || offset < 0 || static_cast<uint64_t>(offset) > size ||
        n > size - static_cast<size_t>(offset))
      return false;
    std::memcpy(out, image + offset, n);
    return true;
  };
}

// The names of the DLLs the import descriptors at `rva` name, until a
// descriptor of zeros. Empty on any damage.
std::vector<std::string> ImportNames(const char* image, size_t size, const PeLayout& layout, uint32_t rva) {
  const ReadExactlyAt read = BufferReader(image, size);
  std::vector<std::string> names;
  if (rva == 0) return names;
  for (size_t index = 0;; ++index) {
    if (index == kMaxImports) return {};
    const uint64_t at = uint64_t{rva} + index * kImportDescriptorSize;
    unsigned char descriptor[kImportDescriptorSize];
    int64_t offset = 0;
    if (at > UINT32_MAX || !layout.FileOffsetOf(static_cast<uint32_t>(at), &offset) ||
        !read(offset, descriptor, sizeof descriptor))
      return {};
    static const unsigned char kZeros[kImportDescriptorSize] = {};
    if (std::memcmp(descriptor, kZeros, sizeof descriptor) == 0) break;
    int64_t name_offset = 0;
    if (!layout.FileOffsetOf(Little32(descriptor + 12), &name_offset) ||
        name_offset >= static_cast<int64_t>(size))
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

}  // namespace

bool PeLayout::FileOffsetOf(uint32_t rva, int64_t* offset) const {
  // The headers load as they are, a section's raw data at its address
  // (what lies past its raw data is zeros the loader makes, not file bytes).
  if (rva < size_of_headers) {
    *offset = rva;
    return true;
  }
  for (const PeSection& section : sections) {
    const uint32_t loaded = section.virtual_size != 0 ? std::min(section.virtual_size, section.raw_size)
                                                      : section.raw_size;
    if (rva >= section.virtual_address && rva - section.virtual_address < loaded) {
      *offset = int64_t{section.raw_offset} + (rva - section.virtual_address);
      return true;
    }
  }
  return false;
}

bool ReadPeLayout(const ReadExactlyAt& read, PeLayout* layout) {
  unsigned char dos[kDosHeaderSize];
  if (!read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  const int64_t pe = Little32(dos + kPeOffsetField);
  unsigned char coff[kCoffHeaderSize];
  if (!read(pe, coff, sizeof coff) || std::memcmp(coff, "PE\0\0", 4) != 0) return false;
  const uint16_t section_count = Little16(coff + 6);
  layout->coff_header = pe;
  layout->symbol_table = Little32(coff + 12);
  layout->symbol_count = Little32(coff + 16);
  layout->optional_size = Little16(coff + 20);

  std::vector<unsigned char> optional(layout->optional_size);
  layout->optional_header = pe + static_cast<int64_t>(kCoffHeaderSize);
  if (optional.size() < 2 || !read(layout->optional_header, optional.data(), optional.size())) return false;
  // The data directories follow the fields whose width differs between
  // PE32 (0x10b) and PE32+ (0x20b); their count is the field before them.
  const uint16_t magic = Little16(optional.data());
  const size_t directories = magic == 0x20b ? 112 : magic == 0x10b ? 96 : 0;
  if (directories == 0 || optional.size() < directories) return false;
  layout->plus = magic == 0x20b;
  layout->image_base = layout->plus ? Little64(&optional[24]) : Little32(&optional[28]);
  layout->section_alignment = Little32(&optional[32]);
  layout->file_alignment = Little32(&optional[36]);
  layout->size_of_image = Little32(&optional[56]);
  layout->size_of_headers = Little32(&optional[60]);
  layout->checksum = Little32(&optional[64]);
  const uint32_t directory_count = Little32(&optional[directories - 4]);
  layout->directories.clear();
  for (uint32_t i = 0; i < directory_count && directories + (i + 1) * 8 <= optional.size(); ++i) {
    const unsigned char* entry = &optional[directories + i * 8];
    layout->directories.push_back({Little32(entry), Little32(entry + 4)});
  }

  layout->section_table = layout->optional_header + layout->optional_size;
  std::vector<unsigned char> table(size_t{section_count} * kSectionHeaderSize);
  if (!table.empty() && !read(layout->section_table, table.data(), table.size())) return false;
  layout->sections.clear();
  for (size_t at = 0; at < table.size(); at += kSectionHeaderSize) {
    const unsigned char* entry = &table[at];
    PeSection section;
    const void* nul = std::memchr(entry, '\0', 8);
    section.name.assign(reinterpret_cast<const char*>(entry),
                        nul == nullptr ? 8 : static_cast<size_t>(static_cast<const unsigned char*>(nul) - entry));
    section.virtual_size = Little32(entry + 8);
    section.virtual_address = Little32(entry + 12);
    section.raw_size = Little32(entry + 16);
    section.raw_offset = Little32(entry + 20);
    section.characteristics = Little32(entry + 36);
    layout->sections.push_back(section);
  }
  return true;
}

bool ReadPeLayoutOfBuffer(std::string_view image, PeLayout* layout) {
  return ReadPeLayout(BufferReader(image.data(), image.size()), layout);
}

int64_t PeImageSize(const ReadExactlyAt& read) {
  PeLayout layout;
  if (!ReadPeLayout(read, &layout)) return 0;
  const int64_t table_end =
      layout.section_table + static_cast<int64_t>(layout.sections.size() * kSectionHeaderSize);
  int64_t end = std::max<int64_t>(table_end, layout.size_of_headers);
  for (const PeSection& section : layout.sections) {
    if (section.raw_size != 0)
      end = std::max<int64_t>(end, int64_t{section.raw_offset} + section.raw_size);
  }
  if (layout.symbol_table != 0) {
    // The string table follows the symbols and starts with its own length
    // (which counts those four bytes).
    const int64_t symbols_end =
        int64_t{layout.symbol_table} + int64_t{layout.symbol_count} * static_cast<int64_t>(kSymbolSize);
    unsigned char length[4];
    const int64_t strings = read(symbols_end, length, sizeof length) ? Little32(length) : 0;
    end = std::max(end, symbols_end + (strings >= 4 ? strings : 0));
  }
  return end;
}

int64_t PeImageSizeOfBuffer(const char* image, size_t size) {
  return PeImageSize(BufferReader(image, size));
}

int64_t PeCertificateTableOffset(const ReadExactlyAt& read, int64_t file_size) {
  PeLayout layout;
  if (!ReadPeLayout(read, &layout)) return -1;
  const PeDirectory table = layout.directory(kPeCertificateDirectory);
  if (table.address == 0 || table.size < kCertificateHeaderSize) return -1;
  if (int64_t{table.address} + table.size != file_size) return -1;
  // The first entry's length must lie within the table: a directory that
  // names bytes which hold no certificate is damage, not a signature.
  unsigned char first[4];
  if (!read(table.address, first, sizeof first)) return -1;
  const uint32_t length = Little32(first);
  if (length < kCertificateHeaderSize || length > table.size) return -1;
  return table.address;
}

int64_t PeAppendedDataEnd(const ReadExactlyAt& read, int64_t file_size) {
  const int64_t table = PeCertificateTableOffset(read, file_size);
  return table >= 0 ? table : file_size;
}

std::vector<std::string> PeImportedLibraries(const char* image, size_t size) {
  PeLayout layout;
  if (!ReadPeLayout(BufferReader(image, size), &layout)) return {};
  return ImportNames(image, size, layout, layout.directory(kPeImportDirectory).address);
}

}  // namespace platform
