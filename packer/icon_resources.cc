/*
 * Converts the bytes of an .ico file into Windows resources. Each image becomes an RT_ICON with
 * ids 1..N, and the file's directory is rewritten as one RT_GROUP_ICON. In that group each 16-byte
 * file entry loses its 4-byte offset and gains a 2-byte id. All bounds are checked as the images
 * are built, and the caller's vector is replaced only on success.
 */
#include "packer/icon_resources.h"

#include <cstdint>

namespace packer {

namespace {

constexpr size_t kIconDirSize = 6;         // reserved, type (1: icon), count
constexpr size_t kIconDirEntrySize = 16;   // in the file: ... size, offset
constexpr size_t kGroupEntrySize = 14;     // in the group: ... size, resource id

uint16_t Little16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Little32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void Append16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value));
  out->push_back(static_cast<char>(value >> 8));
}

}  // namespace

bool IconResources(std::string_view ico, std::vector<Resource>* resources, std::string* error) {
  auto fail = [error](const std::string& why) {
    *error = why;
    return false;
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(ico.data());
  if (ico.size() < kIconDirSize || Little16(bytes) != 0 || Little16(bytes + 2) != 1)
    return fail("not an icon file (no icon header)");
  const size_t count = Little16(bytes + 4);
  if (count == 0) return fail("the icon file holds no images");
  // Dividing avoids overflow. For example, 3 images need 6 + 48 = 54 bytes; a 50-byte file gives
  // 44 / 16 = 2 < 3 and is refused.
  if ((ico.size() - kIconDirSize) / kIconDirEntrySize < count)
    return fail("the icon file is cut short in its list of images");
  // The group repeats each image's description with its resource number in
  // place of its file offset.
  std::string group;
  Append16(&group, 0);
  Append16(&group, 1);
  Append16(&group, static_cast<uint16_t>(count));
  std::vector<Resource> images;
  for (size_t i = 0; i < count; ++i) {
    const unsigned char* entry = bytes + kIconDirSize + i * kIconDirEntrySize;
    const uint32_t size = Little32(entry + 8);
    const uint32_t offset = Little32(entry + 12);
    // The offset is compared with the size first, so the subtraction cannot wrap. A zero-sized
    // image is refused too.
    if (size == 0 || offset > ico.size() || ico.size() - offset < size)
      return fail("image " + std::to_string(i + 1) + " of the icon file lies outside the file");
    Resource image;
    image.type = ResourceKey::Id(kIconResource);
    image.name = ResourceKey::Id(static_cast<uint16_t>(i + 1));
    image.language = kEnglishLanguage;
    image.data.assign(ico.substr(offset, size));
    images.push_back(std::move(image));
    // This copies the first 12 bytes of the file's entry (everything before the offset), then
    // appends the image's id.
    group.append(reinterpret_cast<const char*>(entry), 12);
    Append16(&group, static_cast<uint16_t>(i + 1));
  }
  static_assert(kGroupEntrySize == 12 + 2, "a group entry is the file's entry less its offset, plus an id");
  Resource listed;
  listed.type = ResourceKey::Id(kIconGroupResource);
  listed.name = ResourceKey::Id(1);
  listed.language = kEnglishLanguage;
  listed.data = std::move(group);
  *resources = std::move(images);
  resources->push_back(std::move(listed));
  return true;
}

}  // namespace packer
