// The Windows runtime's image as a packed program carries it: the copy the
// packer writes, with the program's own resources (icon, version
// information) beside the runtime's manifest, without a signature of the
// runtime's own, and the PE checksum of the finished file.
#ifndef TARVONIX_PACKER_WINDOWS_IMAGE_H_
#define TARVONIX_PACKER_WINDOWS_IMAGE_H_

#include <string>
#include <vector>

#include "packer/pe_resources.h"

namespace packer {

// Makes `image` (a copy of the Windows runtime) the image of one program:
//  - a signature the runtime file carries goes: it signed the runtime's
//    bytes, and the archive behind them would make it invalid anyway;
//  - `added` replaces every resource of the runtime of the same type (an
//    icon's images and group, a version resource), the rest (the manifest)
//    stays. The resource section is rebuilt in place; the sections that
//    follow it (relocations, debug links: nothing refers into them by
//    address but the data directories, which move with them) move behind
//    it.
// False, with a one-line reason in `error`, when the image cannot be made
// so (a damaged resource directory, a section after the resources that
// cannot move, no room for another section header).
bool PrepareWindowsImage(std::string* image, const std::vector<Resource>& added,
                         std::string* error);

struct PackOptions;

// The copy of the Windows runtime the executable `output` starts with: the
// icon file --icon names and the --version-info texts added to `image` (the
// runtime's bytes) by PrepareWindowsImage. False, with a one-line reason in
// `error`, when the icon file cannot be read or is none, or the image cannot
// take them.
bool PrepareWindowsRuntimeCopy(const PackOptions& options, const std::string& output,
                               std::string* image, std::string* error);

// Writes the PE checksum of the whole file `executable` into its header.
// Windows checks it only for drivers and some services, but tools and
// policies read it, and signing tools compute it again after signing.
void WritePeChecksum(std::string* executable);

}  // namespace packer

#endif  // TARVONIX_PACKER_WINDOWS_IMAGE_H_
