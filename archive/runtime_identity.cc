#include "archive/runtime_identity.h"

#include <cstring>

namespace archive {
namespace {

// A NUL-padded text field: its text, or false when it is not printable text.
bool FieldText(const char* field, size_t size, std::string* text) {
  const size_t length = strnlen(field, size);
  if (length == 0 || length == size) return false;
  for (size_t i = 0; i < length; ++i) {
    if (static_cast<unsigned char>(field[i]) < 0x20 || static_cast<unsigned char>(field[i]) > 0x7e)
      return false;
  }
  text->assign(field, length);
  return true;
}

}  // namespace

bool FindRuntimeIdentity(std::string_view image, RuntimeIdentity* identity) {
  const std::string_view marker(kRuntimeIdentityMarker, sizeof kRuntimeIdentityMarker);
  const size_t at = image.find(marker);
  if (at == std::string_view::npos || image.size() - at < sizeof(RuntimeIdentityBlock))
    return false;
  RuntimeIdentityBlock block;
  std::memcpy(&block, image.data() + at, sizeof block);
  return FieldText(block.perl, sizeof block.perl, &identity->perl) &&
         FieldText(block.api_version, sizeof block.api_version, &identity->api_version);
}

}  // namespace archive
