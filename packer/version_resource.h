// A program's version information (what Explorer's Details tab and
// Get-Item's VersionInfo show): the KEY=VALUE pairs of --version-info made
// into an RT_VERSION resource.
#ifndef TARVONIX_PACKER_VERSION_RESOURCE_H_
#define TARVONIX_PACKER_VERSION_RESOURCE_H_

#include <string>
#include <utility>
#include <vector>

#include "packer/pe_resources.h"

namespace packer {

using VersionStrings = std::vector<std::pair<std::string, std::string>>;

// Checks one --version-info argument, KEY=VALUE, and adds it to `strings`
// (a later value of a key replaces an earlier one). The keys Windows names
// (CompanyName, FileDescription, FileVersion, ProductName, ProductVersion,
// LegalCopyright, OriginalFilename...) are taken in any letter case and
// written as Windows spells them; other keys stand as given. FileVersion and
// ProductVersion must start with one to four numbers up to 65535 separated
// by dots ("1.2.3", "2.0.1-beta"), which are also the fixed version numbers
// tools compare. False, with a one-line reason in `error`, otherwise.
bool AddVersionString(const std::string& argument, VersionStrings* strings, std::string* error);

// The RT_VERSION resource (VS_VERSIONINFO, US English, Unicode) holding
// `strings`, with OriginalFilename set to `file_name` unless given; the
// fixed file and product versions from FileVersion and ProductVersion,
// each standing in for the other when only one is given. False, with a
// one-line reason in `error`, when the strings are too long for it (its
// blocks count their lengths in 16 bits).
bool VersionResource(VersionStrings strings, const std::string& file_name, Resource* resource,
                     std::string* error);

}  // namespace packer

#endif  // TARVONIX_PACKER_VERSION_RESOURCE_H_
