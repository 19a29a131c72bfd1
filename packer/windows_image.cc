/*
 * Rewrites a PE image held in a string. DropSignature strips a trailing certificate.
 * PrepareWindowsImage then merges the runtime's resources with the added ones and rebuilds the
 * resource section in place, or inserts a new .rsrc in front of the trailing movable sections. It
 * shifts the sections after it in both file and address space, then patches the section table,
 * image size, initialized-data size and resource and relocation directories.
 * PrepareWindowsRuntimeCopy builds the added resources from the options; WritePeChecksum reads the
 * layout anew, so it belongs after every other change.
 */
#include "packer/windows_image.h"

#include <algorithm>

#include "packer/icon_resources.h"
#include "packer/pack_options.h"
#include "packer/version_resource.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/pe.h"

namespace packer {

namespace {

constexpr uint32_t kDiscardable = 0x02000000;      // IMAGE_SCN_MEM_DISCARDABLE
constexpr uint32_t kInitializedData = 0x00000040;  // IMAGE_SCN_CNT_INITIALIZED_DATA
constexpr uint32_t kReadable = 0x40000000;         // IMAGE_SCN_MEM_READ
// Size of one section table entry; VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData
// and Characteristics sit at 8, 12, 16, 20 and 36 in it.
constexpr size_t kSectionHeaderSize = 40;

// Writes low byte first over existing bytes; nothing grows the string, so `at` must already lie
// inside it.
void Put16(std::string* out, int64_t at, uint16_t value) {
  (*out)[static_cast<size_t>(at)] = static_cast<char>(value);
  (*out)[static_cast<size_t>(at) + 1] = static_cast<char>(value >> 8);
}
void Put32(std::string* out, int64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) (*out)[static_cast<size_t>(at) + i] = static_cast<char>(value >> (8 * i));
}
// Shifts bytes in from the highest, so bytes 78 56 34 12 give 0x12345678.
uint32_t Get32(const std::string& in, int64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(in[static_cast<size_t>(at) + i]);
  return value;
}
// Rounds up to a multiple of `to`; zero leaves the value alone. Align(0x1234, 0x1000) = (0x1234 +
// 0xFFF) / 0x1000 * 0x1000 = 0x2000.
uint32_t Align(uint32_t value, uint32_t to) { return to == 0 ? value : (value + to - 1) / to * to; }

bool Fail(const std::string& why, std::string* error) {
  *error = why;
  return false;
}

// Whether `section` (whose index is `index`) may move to another address:
// it is never loaded for good (relocations, debug links) and no data
// directory but the relocations' points into it.
bool Movable(const platform::PeLayout& layout, const platform::PeSection& section) {
  // Only discardable sections qualify. Any directory address inside the section, judged by the
  // larger of its two sizes, pins it. The exceptions are the certificate directory, whose address
  // is a file offset, and the relocations, which PrepareWindowsImage repoints.
  if ((section.characteristics & kDiscardable) == 0) return false;
  for (uint32_t i = 0; i < layout.directories.size(); ++i) {
    if (i == platform::kPeCertificateDirectory || i == platform::kPeRelocationDirectory) continue;
    const uint32_t rva = layout.directories[i].address;
    if (rva != 0 && rva >= section.virtual_address &&
        rva - section.virtual_address < std::max(section.virtual_size, section.raw_size))
      return false;
  }
  return true;
}

// Drops a signature the runtime file carries (and the zeros signing put
// before it to align it).
bool DropSignature(std::string* image, platform::PeLayout* layout, std::string* error) {
  const platform::PeDirectory table = layout->directory(platform::kPeCertificateDirectory);
  // Both fields zero means no signature, and the image is left untouched.
  if (table.address == 0 && table.size == 0) return true;
  const int64_t image_end = platform::PeImageSizeOfBuffer(image->data(), image->size());
  // The certificate must end exactly at the file's end and start no earlier than the image end, so
  // cutting there loses no section data.
  if (int64_t{table.address} + table.size != static_cast<int64_t>(image->size()) || table.address < image_end)
    return Fail("the runtime's certificate directory names no signature at the end of its file", error);
  // Zero padding before the certificate goes too, but never below the image end.
  size_t end = table.address;
  while (end > static_cast<size_t>(image_end) && (*image)[end - 1] == '\0') --end;
  image->resize(end);
  // The header entry and the in-memory layout are both cleared, so later steps see no certificate.
  Put32(image, layout->DirectoryField(platform::kPeCertificateDirectory), 0);
  Put32(image, layout->DirectoryField(platform::kPeCertificateDirectory) + 4, 0);
  layout->directories[platform::kPeCertificateDirectory] = {};
  return true;
}

}  // namespace

bool PrepareWindowsImage(std::string* image, const std::vector<Resource>& added, std::string* error) {
  platform::PeLayout layout;
  if (!platform::ReadPeLayoutOfBuffer(*image, &layout)) return Fail("the runtime is no PE image", error);
  // The signature goes even when nothing is added.
  if (!DropSignature(image, &layout, error)) return false;
  if (added.empty()) return true;

  std::vector<Resource> resources;
  std::string why;
  // Every runtime resource whose type appears among `added` is removed, so an added icon set
  // replaces all the runtime's icons while the manifest stays; the added resources go last.
  if (!ReadResources(*image, layout, &resources, &why)) return Fail("the runtime's resources: " + why, error);
  resources.erase(std::remove_if(resources.begin(), resources.end(),
                                 [&added](const Resource& have) {
                                   return std::any_of(added.begin(), added.end(), [&](const Resource& a) {
                                     return a.type == have.type;
                                   });
                                 }),
                  resources.end());
  resources.insert(resources.end(), added.begin(), added.end());

  // The COFF symbol table lies after the sections, and nothing here moves or repoints it.
  if (layout.symbol_table != 0)
    return Fail("the runtime keeps COFF symbols after its sections (strip it)", error);
  // The section that holds the resources, or where a new one goes: before
  // the sections that may move, which then all follow it.
  std::vector<platform::PeSection>& sections = layout.sections;
  // The last section whose extent holds the resource directory's address is taken; with none, `at`
  // stays past the end.
  const uint32_t resource_rva = layout.directory(platform::kPeResourceDirectory).address;
  size_t at = sections.size();
  bool replace = false;
  for (size_t i = 0; i < sections.size(); ++i) {
    const platform::PeSection& s = sections[i];
    if (resource_rva != 0 && resource_rva >= s.virtual_address &&
        resource_rva - s.virtual_address < std::max(s.virtual_size, s.raw_size)) {
      at = i;
      replace = true;
    }
  }
  // The new section goes in front of trailing movable sections. For .text, .rdata, .data and a
  // discardable .reloc, `at` goes from 4 to 3, and .rsrc takes .reloc's place.
  if (!replace) {
    while (at > 0 && Movable(layout, sections[at - 1])) --at;
  } else if (resource_rva != sections[at].virtual_address) {
    // The rebuilt section holds only resources, so a directory starting partway in means other
    // data shares the section and would be lost.
    return Fail("the runtime's resource section holds more than its resources", error);
  }
  // Every section after the resources is moved, so each must pass Movable.
  for (size_t i = at + (replace ? 1 : 0); i < sections.size(); ++i) {
    if (!Movable(layout, sections[i]))
      return Fail("the runtime's section " + sections[i].name + " after its resources cannot move", error);
  }
  if (!replace) {
    // The table must grow by one header without reaching the first raw data, or SizeOfHeaders when
    // that is lower.
    const int64_t table_end =
        layout.section_table + static_cast<int64_t>((sections.size() + 1) * kSectionHeaderSize);
    int64_t first_data = layout.size_of_headers;
    for (const platform::PeSection& s : sections) {
      if (s.raw_size != 0) first_data = std::min<int64_t>(first_data, s.raw_offset);
    }
    if (table_end > first_data) return Fail("the runtime's headers have no room for a resource section", error);
    platform::PeSection fresh;
    fresh.name = ".rsrc";
    fresh.characteristics = kInitializedData | kReadable;
    // The new section takes the addresses of the section it displaces; at the end, it follows the
    // last section, aligned.
    if (at < sections.size()) {
      fresh.virtual_address = sections[at].virtual_address;
      fresh.raw_offset = sections[at].raw_offset;
    } else {
      const platform::PeSection& last = sections.back();
      fresh.virtual_address = Align(last.virtual_address + std::max(last.virtual_size, last.raw_size),
                                    layout.section_alignment);
      fresh.raw_offset = last.raw_offset + last.raw_size;
    }
    sections.insert(sections.begin() + static_cast<long>(at), fresh);
  }
  platform::PeSection& holder = sections[at];
  // Everything before the resource section stays where it is.
  for (size_t i = 0; i < at; ++i) {
    // Sections before it are copied as part of the leading bytes, so none may reach past its file
    // offset.
    if (sections[i].raw_size != 0 && sections[i].raw_offset + sections[i].raw_size > holder.raw_offset)
      return Fail("the runtime's sections are not in file order", error);
  }
  // Built for its load address, since resource data entries hold addresses.
  const std::string section = BuildResourceSection(resources, holder.virtual_address);
  // A new section has no raw size to subtract from SizeOfInitializedData.
  const uint32_t old_raw_size = replace ? holder.raw_size : 0;

  // Headers included; the section table is patched in these bytes below.
  std::string out = image->substr(0, holder.raw_offset);
  holder.virtual_size = static_cast<uint32_t>(section.size());
  // Raw size is zero-padded to the file alignment; virtual size is exact.
  holder.raw_size = Align(static_cast<uint32_t>(section.size()), layout.file_alignment);
  out += section;
  out.resize(holder.raw_offset + holder.raw_size, '\0');
  // Later sections are packed behind it in their order, each at the next section-aligned address.
  uint32_t next_address = Align(holder.virtual_address + holder.virtual_size, layout.section_alignment);
  const platform::PeDirectory relocations = layout.directory(platform::kPeRelocationDirectory);
  platform::PeDirectory moved_relocations = relocations;
  for (size_t i = at + 1; i < sections.size(); ++i) {
    platform::PeSection& s = sections[i];
    // The relocations keep their offset within their section: 0x200 into a section moved to 0x9000
    // becomes 0x9200.
    if (relocations.address != 0 && relocations.address >= s.virtual_address &&
        relocations.address - s.virtual_address < std::max(s.virtual_size, s.raw_size))
      moved_relocations.address = relocations.address - s.virtual_address + next_address;
    if (s.raw_size != 0) {
      // Raw data is copied from the original image, so it must lie inside it.
      if (s.raw_offset > image->size() || image->size() - s.raw_offset < s.raw_size)
        return Fail("the runtime's section " + s.name + " lies outside its file", error);
      const std::string data = image->substr(s.raw_offset, s.raw_size);
      s.raw_offset = static_cast<uint32_t>(out.size());
      out += data;
    }
    s.virtual_address = next_address;
    next_address = Align(s.virtual_address + std::max(s.virtual_size, s.raw_size), layout.section_alignment);
  }

  // The headers: the section table, the image's size, the directories.
  for (size_t i = 0; i < sections.size(); ++i) {
    const platform::PeSection& s = sections[i];
    const int64_t field = layout.SectionField(i);
    // A new header is zero-filled and given its name and characteristics; sizes and addresses
    // follow below.
    if (i == at && !replace) {
      out.replace(static_cast<size_t>(field), kSectionHeaderSize, kSectionHeaderSize, '\0');
      out.replace(static_cast<size_t>(field), s.name.size(), s.name);
      Put32(&out, field + 36, s.characteristics);
    } else if (i > at && !replace) {
      // The table moved down by one header from here on.
      out.replace(static_cast<size_t>(field), kSectionHeaderSize,
                  image->substr(static_cast<size_t>(layout.SectionField(i - 1)), kSectionHeaderSize));
    }
    // Every header gets its new sizes and addresses; a section with no raw data gets a zero file
    // pointer.
    Put32(&out, field + 8, s.virtual_size);
    Put32(&out, field + 12, s.virtual_address);
    Put32(&out, field + 16, s.raw_size);
    Put32(&out, field + 20, s.raw_size == 0 ? 0 : s.raw_offset);
  }
  Put16(&out, layout.SectionCountField(), static_cast<uint16_t>(sections.size()));
  // The move loop left next_address at the aligned end of the last section.
  Put32(&out, layout.SizeOfImageField(), next_address);
  if ((holder.characteristics & kInitializedData) != 0) {
    const int64_t field = layout.optional_header + 8;  // SizeOfInitializedData
    Put32(&out, field, Get32(out, field) - old_raw_size + holder.raw_size);
  }
  Put32(&out, layout.DirectoryField(platform::kPeResourceDirectory), holder.virtual_address);
  Put32(&out, layout.DirectoryField(platform::kPeResourceDirectory) + 4, holder.virtual_size);
  // Only the address changes; the relocation data itself is the same size.
  if (relocations.address != 0)
    Put32(&out, layout.DirectoryField(platform::kPeRelocationDirectory), moved_relocations.address);
  *image = std::move(out);
  return true;
}

// Icon resources come first, then the version resource, whose OriginalFilename defaults to the
// output's base name. With neither option, only the signature is dropped.
bool PrepareWindowsRuntimeCopy(const PackOptions& options, const std::string& output,
                               std::string* image, std::string* error) {
  std::vector<Resource> added;
  if (!options.icon.empty()) {
    std::string ico, why;
    if (!platform::ReadWholeFile(options.icon, &ico)) return Fail("cannot read the icon " + options.icon, error);
    if (!IconResources(ico, &added, &why)) return Fail(options.icon + ": " + why, error);
  }
  if (!options.version_info.empty()) {
    Resource version;
    if (!VersionResource(options.version_info, platform::BaseName(output), &version, error)) return false;
    added.push_back(std::move(version));
  }
  return PrepareWindowsImage(image, added, error);
}

void WritePeChecksum(std::string* executable) {
  platform::PeLayout layout;
  // A buffer that is not PE is left unchanged; any byte changed after this call makes the checksum
  // stale.
  if (!platform::ReadPeLayoutOfBuffer(*executable, &layout)) return;
  Put32(executable, layout.ChecksumField(), platform::PeChecksum(*executable));
}

}  // namespace packer
