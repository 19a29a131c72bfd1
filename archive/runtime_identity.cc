/*
 * Finds, reads and fills the runtime identity block inside a runtime image. BlockIn searches for
 * the marker and accepts a hit only when a whole block fits after it and its perl and API texts
 * are NUL-terminated printable ASCII. FindRuntimeIdentity and FindPackaging read the first such
 * block. MarkPackaged requires exactly one such block and fills its packaging fields in place.
 */
#include "archive/runtime_identity.h"

#include <cstring>

namespace archive {
namespace {

constexpr std::string_view Marker() {
  // sizeof counts the array's terminating NUL, so a match also needs a zero byte right after the
  // marker's text.
  return std::string_view(kRuntimeIdentityMarker, sizeof kRuntimeIdentityMarker);
}

// A NUL-padded text field: its text, or false when it is not printable text.
bool FieldText(const char* field, size_t size, std::string* text) {
  const size_t length = strnlen(field, size);
  // A length equal to size means no NUL inside the field, so the text would run into the next
  // field.
  if (length == 0 || length == size) return false;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(field[i]) < 0x20 || static_cast<unsigned char>(field[i]) > 0x7e)
      return false;
  }
  text->assign(field, length);
  return true;
}

void PutLittleEndian(uint64_t value, unsigned char* bytes, size_t n) {
  // Writes the low byte first and drops anything above n bytes; 0x0102 with n = 2 gives {0x02,
  // 0x01}.
  for (size_t i = 0; i < n; ++i, value >>= 8) bytes[i] = static_cast<unsigned char>(value & 0xff);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Only lower-case digits are accepted, the form PackagingOf produces.
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Whether `block` is one: its marker followed by its perl's texts (the
// marker's own text may stand elsewhere in an image too).
bool IsBlock(const RuntimeIdentityBlock& block) {
  std::string text;
  return FieldText(block.perl, sizeof block.perl, &text) &&
         FieldText(block.api_version, sizeof block.api_version, &text);
}

// The first block in `image` from `from` on; false when there is none.
bool BlockIn(std::string_view image, RuntimeIdentityBlock* block, size_t* at = nullptr,
             size_t from = 0) {
  for (size_t found = image.find(Marker(), from); found != std::string_view::npos;
       found = image.find(Marker(), found + 1)) {
    // Later markers lie even closer to the end, so none of them can hold a whole block either.
    if (image.size() - found < sizeof(RuntimeIdentityBlock)) return false;
    std::memcpy(block, image.data() + found, sizeof *block);
    // A marker whose texts are not valid is a stray copy of the marker's bytes, so the search goes
    // on.
    if (!IsBlock(*block)) continue;
    if (at != nullptr) *at = found;
    return true;
  }
  return false;
}

}  // namespace

bool FindRuntimeIdentity(std::string_view image, RuntimeIdentity* identity) {
  RuntimeIdentityBlock block;
  return BlockIn(image, &block) &&
         FieldText(block.perl, sizeof block.perl, &identity->perl) &&
         FieldText(block.api_version, sizeof block.api_version, &identity->api_version);
}

bool FindPackaging(std::string_view image, Packaging* packaging) {
  RuntimeIdentityBlock block;
  if (!BlockIn(image, &block)) return false;
  *packaging = PackagingOf(block);
  return true;
}

bool MarkPackaged(char* image, size_t size, int64_t archive_offset,
                  const std::string& index_sha256, std::string* error) {
  const std::string_view view(image, size);
  RuntimeIdentityBlock block;
  size_t at = 0;
  if (!BlockIn(view, &block, &at)) {
    *error = "the runtime holds no identity block of this version";
    return false;
  }
  RuntimeIdentityBlock another;
  if (BlockIn(view, &another, nullptr, at + 1)) {
    *error = "the runtime holds more than one identity block";
    return false;
  }
  // The digest needs two hex digits per byte, so exactly 64 characters.
  if (index_sha256.size() != 2 * sizeof block.index_sha256 || archive_offset < 0) {
    *error = "malformed packaging record";
    return false;
  }
  PutLittleEndian(kPackagedFlag, block.flags, sizeof block.flags);
  PutLittleEndian(static_cast<uint64_t>(archive_offset), block.archive_offset,
                  sizeof block.archive_offset);
  for (size_t i = 0; i < sizeof block.index_sha256; ++i) {
    const int high = HexValue(index_sha256[2 * i]);
    const int low = HexValue(index_sha256[2 * i + 1]);
    if (high < 0 || low < 0) {
      *error = "malformed packaging record";
      return false;
    }
    // For example, "a3" gives 10 << 4 | 3 = 0xa3.
    block.index_sha256[i] = static_cast<unsigned char>(high << 4 | low);
  }
  // The image is written only here, after every check, so a failure leaves it unchanged.
  std::memcpy(image + at, &block, sizeof block);
  return true;
}

}  // namespace archive
