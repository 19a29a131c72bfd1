// Reading PE images on hand-built buffers: where the image ends (what follows
// was appended), the DLLs it imports, and damaged or cut images read only
// within their bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pe.h"

namespace {

void Put16(std::string* image, size_t at, uint16_t value) {
  (*image)[at] = static_cast<char>(value);
  (*image)[at + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string* image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*image)[at + i] = static_cast<char>(value >> (8 * i));
}

// The layout a linker writes, small: headers in the first 0x200 bytes, code
// at 0x200 (address 0x1000), the import directory at 0x400 (address 0x2000)
// importing two DLLs, 0x600 bytes in all.
constexpr size_t kPe = 0x40;
constexpr size_t kCoff = kPe + 4;
constexpr size_t kOptional = kPe + 24;
constexpr size_t kPlus = 240;  // optional header size of PE32+
constexpr size_t kSections = kOptional + kPlus;
constexpr size_t kImports = 0x400;
constexpr size_t kImageEnd = 0x600;

std::string HandBuiltImage() {
  std::string image(kImageEnd, '\0');
  image[0] = 'M';
  image[1] = 'Z';
  Put32(&image, 0x3c, kPe);
  image.replace(kPe, 4, std::string("PE\0\0", 4));
  Put16(&image, kCoff, 0x8664);
  Put16(&image, kCoff + 2, 2);  // sections
  Put16(&image, kCoff + 16, kPlus);
  Put16(&image, kOptional, 0x20b);
  Put32(&image, kOptional + 60, 0x200);  // size of headers
  Put32(&image, kOptional + 108, 16);    // data directories
  Put32(&image, kOptional + 120, 0x2000);  // import directory
  Put32(&image, kOptional + 124, 60);
  const uint32_t sections[2][4] = {{0x100, 0x1000, 0x200, 0x200}, {0x100, 0x2000, 0x200, kImports}};
  for (size_t i = 0; i < 2; ++i) {
    for (size_t field = 0; field < 4; ++field)
      Put32(&image, kSections + i * 40 + 8 + field * 4, sections[i][field]);
  }
  // Two descriptors (name fields only), a zero one, then the names.
  Put32(&image, kImports + 12, 0x2040);
  Put32(&image, kImports + 20 + 12, 0x2050);
  image.replace(kImports + 0x40, 11, "msvcrt.dll");
  image.replace(kImports + 0x50, 12, "perl536.dll");
  return image;
}

TEST(PeTest, ImageEndAndImportsOfAHandBuiltImage) {
  const std::string image = HandBuiltImage();
  EXPECT_EQ(platform::PeImageSizeOfBuffer(image.data(), image.size()), int64_t{kImageEnd});
  const std::vector<std::string> expected = {"msvcrt.dll", "perl536.dll"};
  EXPECT_EQ(platform::PeImportedLibraries(image.data(), image.size()), expected);

  // Appended bytes are not part of the image; the import names stay.
  const std::string packed = image + std::string(1000, 'A');
  EXPECT_EQ(platform::PeImageSizeOfBuffer(packed.data(), packed.size()), int64_t{kImageEnd});
  EXPECT_EQ(platform::PeImportedLibraries(packed.data(), packed.size()), expected);

  // An unstripped image keeps its symbols and their strings after the
  // sections: those belong to the image.
  std::string symbols = image + std::string(2 * 18, '\0') + std::string(12, 's') + "appended";
  Put32(&symbols, kCoff + 8, kImageEnd);
  Put32(&symbols, kCoff + 12, 2);
  Put32(&symbols, kImageEnd + 36, 12);
  EXPECT_EQ(platform::PeImageSizeOfBuffer(symbols.data(), symbols.size()), int64_t{kImageEnd + 36 + 12});

  // A 32-bit image: the data directories sit 16 bytes earlier.
  std::string pe32 = image;
  Put16(&pe32, kOptional, 0x10b);
  Put16(&pe32, kCoff + 16, 224);
  Put32(&pe32, kOptional + 92, 16);
  Put32(&pe32, kOptional + 104, 0x2000);
  // Its section table now starts 16 bytes earlier too.
  pe32.replace(kOptional + 224, 80, image.substr(kSections, 80));
  EXPECT_EQ(platform::PeImportedLibraries(pe32.data(), pe32.size()), expected);
  EXPECT_EQ(platform::PeImageSizeOfBuffer(pe32.data(), pe32.size()), int64_t{kImageEnd});
}

TEST(PeTest, EveryCutReadsWithinTheBuffer) {
  const std::string image = HandBuiltImage();
  for (size_t size = 0; size < image.size(); ++size) {
    const std::string cut = image.substr(0, size);
    const int64_t end = platform::PeImageSizeOfBuffer(cut.data(), cut.size());
    // Until the section table is whole there is no image; from then on the
    // headers tell where it ends, however much of it is there.
    EXPECT_EQ(end, size < kSections + 80 ? 0 : int64_t{kImageEnd}) << size;
    const std::vector<std::string> imports = platform::PeImportedLibraries(cut.data(), cut.size());
    if (size < kImports + 0x50 + 12) {
      EXPECT_TRUE(imports.empty()) << size;
    }
  }
}

TEST(PeTest, DamagedImagesAreRefusedNotFollowed) {
  struct Damage {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
    bool still_an_image;
  };
  const Damage cases[] = {
      {"no MZ", 0, 'X', 2, false},
      {"PE header past the end", 0x3c, 0x10000, 4, false},
      {"PE header at the largest offset", 0x3c, 0xffffffff, 4, false},
      {"no PE signature", kPe, 0, 4, false},
      {"unknown optional header", kOptional, 0x999, 2, false},
      {"optional header too short", kCoff + 16, 100, 2, false},
      {"more sections than the file holds", kCoff + 2, 0xffff, 2, false},
      {"import directory outside every section", kOptional + 120, 0x9000, 4, true},
      {"import directory at the top of the address space", kOptional + 120, 0xfffffff0, 4, true},
      {"empty import name", kImports + 12, 0x21f8, 4, true},
      {"import name outside every section", kImports + 12, 0x7fffffff, 4, true},
      {"section raw data at the largest offset", kSections + 40 + 20, 0xffffffff, 4, true},
  };
  for (const Damage& d : cases) {
    std::string image = HandBuiltImage();
    if (d.width == 2) Put16(&image, d.at, static_cast<uint16_t>(d.value));
    else Put32(&image, d.at, d.value);
    const int64_t end = platform::PeImageSizeOfBuffer(image.data(), image.size());
    EXPECT_EQ(end != 0, d.still_an_image) << d.what;
    EXPECT_TRUE(platform::PeImportedLibraries(image.data(), image.size()).empty()) << d.what;
  }

  // A name that runs to the end of the buffer without its NUL.
  std::string unterminated = HandBuiltImage();
  unterminated.replace(kImports + 0x50, 0x1b0, std::string(0x1b0, 'n'));
  EXPECT_TRUE(platform::PeImportedLibraries(unterminated.data(), unterminated.size()).empty());

  // A directory of thousands of descriptors, all naming one DLL: damage, not
  // a list of thousands of names.
  std::string endless = HandBuiltImage() + std::string(0x20000, '\0');
  Put32(&endless, kSections + 40 + 8, 0x20200);
  Put32(&endless, kSections + 40 + 16, 0x20200);
  endless.replace(0x200, 11, "msvcrt.dll");
  for (size_t at = kImports; at + 20 <= endless.size(); at += 20) Put32(&endless, at + 12, 0x1000);
  EXPECT_TRUE(platform::PeImportedLibraries(endless.data(), endless.size()).empty());
}

// Signing appends a certificate table after everything else and names it in
// the certificate directory (by file offset): the appended bytes end where
// it begins. A directory that names no table ending at the file's end, or a
// table whose first entry does not fit it, leaves the whole file appended.
TEST(PeTest, AppendedBytesEndWhereTheCertificateTableBegins) {
  const std::string appended = HandBuiltImage() + std::string(1000, 'A');
  const uint32_t table = static_cast<uint32_t>(appended.size());
  auto signed_file = [&](uint32_t address, uint32_t size, uint32_t first_length, size_t after) {
    std::string file = appended + std::string(24, '\0') + std::string(after, 'Z');
    Put32(&file, kOptional + 112 + 4 * 8, address);
    Put32(&file, kOptional + 112 + 4 * 8 + 4, size);
    Put32(&file, table, first_length);
    Put16(&file, table + 4, 0x200);
    Put16(&file, table + 6, 2);
    return file;
  };
  struct Case {
    const char* what;
    std::string file;
    int64_t end;
  } cases[] = {
      {"signed", signed_file(table, 24, 24, 0), table},
      {"unsigned", appended, static_cast<int64_t>(appended.size())},
      {"bytes after the table", signed_file(table, 24, 24, 8), table + 24 + 8},
      {"the table runs past the end", signed_file(table, 32, 24, 0), table + 24},
      {"its first entry is longer than the table", signed_file(table, 24, 25, 0), table + 24},
      {"its first entry is shorter than its header", signed_file(table, 24, 4, 0), table + 24},
  };
  for (const Case& c : cases) {
    const std::string& file = c.file;
    const platform::ReadExactlyAt read = [&file](int64_t offset, void* out, size_t n) {
      if (offset < 0 || static_cast<size_t>(offset) > file.size() || n > file.size() - offset) return false;
      file.copy(static_cast<char*>(out), n, static_cast<size_t>(offset));
      return true;
    };
    EXPECT_EQ(platform::PeAppendedDataEnd(read, static_cast<int64_t>(file.size())), c.end) << c.what;
  }
}

}  // namespace
