#include "packer/version_resource.h"

#include <cstdint>

#include "util/strings.h"

namespace packer {

namespace {

const char* const kWindowsKeys[] = {
    "Comments",         "CompanyName",  "FileDescription", "FileVersion",
    "InternalName",     "LegalCopyright", "LegalTrademarks", "OriginalFilename",
    "PrivateBuild",     "ProductName",  "ProductVersion",  "SpecialBuild",
};
constexpr char kFileVersion[] = "FileVersion";
constexpr char kProductVersion[] = "ProductVersion";
// The string table and translation of US English text in UTF-16.
constexpr char16_t kStringTableName[] = u"040904B0";
constexpr uint16_t kUnicodeCodePage = 1200;

// The leading "N[.N[.N[.N]]]" of `text` as the two 32-bit halves of a fixed
// version; false when `text` does not start with a number or one is above
// 65535.
bool ParseVersion(const std::string& text, uint32_t halves[2]) {
  uint32_t parts[4] = {0, 0, 0, 0};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (at >= text.size() || text[at] < '0' || text[at] > '9') {
      if (part == 0) return false;
      break;
    }
    uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[at++] - '0');
      if (value > 65535) return false;
    }
    parts[part] = value;
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
      ++at;
    } else {
      break;
    }
  }
  halves[0] = parts[0] << 16 | parts[1];
  halves[1] = parts[2] << 16 | parts[3];
  return true;
}

// Writes the nested blocks of a VS_VERSIONINFO: each is its length, its
// value's length, its type (1: text), its key (UTF-16, NUL-ended), padding
// to 32 bits, its value, padding, then its children.
class VersionWriter {
 public:
  // Opens a block; returns where it starts, for Close.
  size_t Open(const std::u16string& key, uint16_t value_length, bool text) {
    Pad();
    const size_t start = out_.size();
    Append16(0);
    Append16(value_length);
    Append16(text ? 1 : 0);
    for (char16_t c : key) Append16(c);
    Append16(0);
    Pad();
    return start;
  }
  // Writes the block's length (cut to 16 bits; the caller checks the
  // whole resource's size, which bounds every block's).
  void Close(size_t start) {
    const size_t length = out_.size() - start;
    out_[start] = static_cast<char>(length);
    out_[start + 1] = static_cast<char>(length >> 8);
  }
  void Append16(uint32_t value) {
    out_.push_back(static_cast<char>(value));
    out_.push_back(static_cast<char>(value >> 8));
  }
  void Append32(uint32_t value) {
    Append16(value & 0xffff);
    Append16(value >> 16);
  }
  void Pad() {
    while (out_.size() % 4 != 0) out_.push_back('\0');
  }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

std::u16string Utf16(const std::string& text) {
  std::u16string wide;
  util::Utf16FromUtf8(text, &wide);  // checked when the argument was read
  return wide;
}

}  // namespace

bool AddVersionString(const std::string& argument, VersionStrings* strings, std::string* error) {
  const size_t equals = argument.find('=');
  if (equals == std::string::npos || equals == 0) {
    *error = "--version-info takes KEY=VALUE (CompanyName=..., FileVersion=1.2.3...), not " + argument;
    return false;
  }
  std::string key = argument.substr(0, equals);
  const std::string value = argument.substr(equals + 1);
  for (const char* known : kWindowsKeys) {
    if (util::EqualIgnoringAsciiCase(key, known)) key = known;
  }
  std::u16string wide;
  if (!util::Utf16FromUtf8(key, &wide) || !util::Utf16FromUtf8(value, &wide) ||
      key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) {
    *error = "--version-info " + util::Printable(key) + ": the text is not UTF-8 or holds a NUL byte";
    return false;
  }
  uint32_t halves[2];
  if ((key == kFileVersion || key == kProductVersion) && !ParseVersion(value, halves)) {
    *error = "--version-info " + key + "=" + value +
             ": a version starts with one to four numbers up to 65535, separated by dots (1.2.3.4)";
    return false;
  }
  for (auto& [have, text] : *strings) {
    if (have == key) {
      text = value;
      return true;
    }
  }
  strings->emplace_back(key, value);
  return true;
}

bool VersionResource(VersionStrings strings, const std::string& file_name, Resource* resource,
                     std::string* error) {
  auto find = [&strings](const char* key) -> const std::string* {
    for (const auto& [have, text] : strings) {
      if (have == key) return &text;
    }
    return nullptr;
  };
  if (find("OriginalFilename") == nullptr) strings.emplace_back("OriginalFilename", file_name);
  uint32_t file_version[2] = {0, 0};
  uint32_t product_version[2] = {0, 0};
  const std::string* file_text = find(kFileVersion);
  const std::string* product_text = find(kProductVersion);
  if (file_text == nullptr) file_text = product_text;
  if (product_text == nullptr) product_text = file_text;
  if (file_text != nullptr) ParseVersion(*file_text, file_version);
  if (product_text != nullptr) ParseVersion(*product_text, product_version);

  VersionWriter w;
  constexpr uint16_t kFixedInfoSize = 52;
  const size_t info = w.Open(u"VS_VERSION_INFO", kFixedInfoSize, /*text=*/false);
  w.Append32(0xfeef04bd);  // the fixed part's signature
  w.Append32(0x00010000);  // its structure's version
  w.Append32(file_version[0]);
  w.Append32(file_version[1]);
  w.Append32(product_version[0]);
  w.Append32(product_version[1]);
  w.Append32(0x3f);        // flags that may be set
  w.Append32(0);           // flags: none (no debug, pre-release... build)
  w.Append32(0x00040004);  // for Windows NT, 32-bit API
  w.Append32(1);           // an application
  w.Append32(0);           // no subtype
  w.Append32(0);           // no date
  w.Append32(0);
  const size_t string_info = w.Open(u"StringFileInfo", 0, /*text=*/true);
  const size_t table = w.Open(kStringTableName, 0, /*text=*/true);
  for (const auto& [key, value] : strings) {
    const std::u16string text = Utf16(value);
    const size_t entry = w.Open(Utf16(key), static_cast<uint16_t>(text.size() + 1), /*text=*/true);
    for (char16_t c : text) w.Append16(c);
    w.Append16(0);
    w.Close(entry);
  }
  w.Close(table);
  w.Close(string_info);
  const size_t var_info = w.Open(u"VarFileInfo", 0, /*text=*/true);
  const size_t translation = w.Open(u"Translation", 4, /*text=*/false);
  w.Append16(kEnglishLanguage);
  w.Append16(kUnicodeCodePage);
  w.Close(translation);
  w.Close(var_info);
  w.Close(info);

  resource->type = ResourceKey::Id(kVersionResource);
  resource->name = ResourceKey::Id(1);
  resource->language = kEnglishLanguage;
  resource->data = w.Take();
  if (resource->data.size() > 0xffff) {
    *error = "the --version-info texts are too long: a version resource holds at most 64 KiB";
    return false;
  }
  return true;
}

}  // namespace packer
