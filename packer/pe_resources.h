// The resources of a Windows executable (its manifest, icons, version
// information): read from the resource section of a linked image, and
// written as a new one. Byte work only; windows_image.h puts the section
// into the image.
#ifndef TARVONIX_PACKER_PE_RESOURCES_H_
#define TARVONIX_PACKER_PE_RESOURCES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pe.h"

namespace packer {

// The resource types the packer writes.
constexpr uint16_t kIconResource = 3;         // RT_ICON: one image of an icon
constexpr uint16_t kIconGroupResource = 14;   // RT_GROUP_ICON: the icon, naming its images
constexpr uint16_t kVersionResource = 16;     // RT_VERSION
constexpr uint16_t kManifestResource = 24;    // RT_MANIFEST
// The language of what the packer adds: US English, as resource compilers
// write by default and as Explorer shows the version of any language.
constexpr uint16_t kEnglishLanguage = 0x0409;

// A type or name: a number, or a name (UTF-16).
struct ResourceKey {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;
  static ResourceKey Id(uint16_t id) { return ResourceKey{false, id, {}}; }
  bool operator==(const ResourceKey& other) const {
    return named == other.named && id == other.id && name == other.name;
  }
};

struct Resource {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t code_page = 0;
  std::string data;
};

// Every resource of the image `image` (laid out as `layout` says), in the
// order of its resource directory. An image without resources gives none.
// False, with a one-line reason, when the directory is damaged (an offset
// outside the section, a loop, a data entry outside the image).
bool ReadResources(std::string_view image, const platform::PeLayout& layout,
                   std::vector<Resource>* resources, std::string* error);

// A resource section holding `resources`, for an image that loads it at
// `section_rva`: the three levels of directories (type, name, language),
// each sorted as Windows searches them (names before numbers, names in
// case-insensitive order, numbers ascending), then the names, the data
// entries and the data.
std::string BuildResourceSection(std::vector<Resource> resources, uint32_t section_rva);

}  // namespace packer

#endif  // TARVONIX_PACKER_PE_RESOURCES_H_
