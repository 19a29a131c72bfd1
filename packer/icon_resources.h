// A program's icon: an .ico file made into the resources Windows shows an
// executable by (one RT_ICON per image, one RT_GROUP_ICON naming them).
#ifndef TARVONIX_PACKER_ICON_RESOURCES_H_
#define TARVONIX_PACKER_ICON_RESOURCES_H_

#include <string>
#include <string_view>
#include <vector>

#include "packer/pe_resources.h"

namespace packer {

// The resources of the icon file `ico` (its bytes): its images as RT_ICON
// 1..N and the group RT_GROUP_ICON 1 that lists them, the icon Explorer
// shows. False, with a one-line reason in `error`, when `ico` is not an
// icon file (a bad header, no images, an image outside the file).
bool IconResources(std::string_view ico, std::vector<Resource>* resources, std::string* error);

}  // namespace packer

#endif  // TARVONIX_PACKER_ICON_RESOURCES_H_
