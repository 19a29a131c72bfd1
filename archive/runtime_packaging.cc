// The packaging fields of the identity block, read: apart from the rest of
// runtime_identity.h, so that the runtime, which reads its own block, does
// not carry the marker's text a second time (the packer looks for it).
#include "archive/runtime_identity.h"

namespace archive {

namespace {

uint64_t LittleEndian(const unsigned char* bytes, size_t n) {
  uint64_t value = 0;
  for (size_t i = n; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

Packaging PackagingOf(const RuntimeIdentityBlock& block) {
  Packaging packaging;
  const uint32_t flags = static_cast<uint32_t>(LittleEndian(block.flags, sizeof block.flags));
  if ((flags & kPackagedFlag) == 0) return packaging;
  packaging.packaged = true;
  packaging.archive_offset =
      static_cast<int64_t>(LittleEndian(block.archive_offset, sizeof block.archive_offset));
  static const char kHex[] = "0123456789abcdef";
  for (unsigned char byte : block.index_sha256) {
    packaging.index_sha256 += kHex[byte >> 4];
    packaging.index_sha256 += kHex[byte & 15];
  }
  return packaging;
}

}  // namespace archive
