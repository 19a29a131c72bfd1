#include "platform/elf.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace platform {

int64_t ElfImageSizeFromHeader(const void* bytes, size_t size) {
  Elf64_Ehdr eh;
  if (bytes == nullptr || size < sizeof eh) return 0;
  std::memcpy(&eh, bytes, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return 0;
  const uint64_t sections_end = eh.e_shoff + uint64_t{eh.e_shnum} * eh.e_shentsize;
  const uint64_t programs_end = eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize;
  return static_cast<int64_t>(std::max(sections_end, programs_end));
}

std::vector<std::string> ElfNeededLibraries(const char* image, size_t image_size) {
  std::vector<std::string> needed;
  if (image == nullptr || image_size < sizeof(Elf64_Ehdr)) return needed;
  Elf64_Ehdr header;
  std::memcpy(&header, image, sizeof header);
  const Elf64_Ehdr* eh = &header;
  if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_ident[EI_CLASS] != ELFCLASS64) return needed;
  auto in_bounds = [&](uint64_t offset, uint64_t size) {
    return offset <= image_size && size <= image_size - offset;
  };
  if (eh->e_phentsize != sizeof(Elf64_Phdr) ||
      !in_bounds(eh->e_phoff, uint64_t{eh->e_phnum} * sizeof(Elf64_Phdr)))
    return needed;
  const auto* ph = reinterpret_cast<const Elf64_Phdr*>(image + eh->e_phoff);
  // The dynamic section lists DT_NEEDED entries as offsets into the string
  // table, whose address (DT_STRTAB) is a virtual address: map it back to a
  // file offset through the loadable segments.
  auto file_offset = [&](uint64_t vaddr, uint64_t* offset) {
    for (int i = 0; i < eh->e_phnum; ++i) {
      if (ph[i].p_type == PT_LOAD && vaddr >= ph[i].p_vaddr &&
          vaddr < ph[i].p_vaddr + ph[i].p_filesz) {
        *offset = ph[i].p_offset + (vaddr - ph[i].p_vaddr);
        return true;
      }
    }
    return false;
  };
  for (int i = 0; i < eh->e_phnum; ++i) {
    if (ph[i].p_type != PT_DYNAMIC || !in_bounds(ph[i].p_offset, ph[i].p_filesz)) continue;
    const auto* dyn = reinterpret_cast<const Elf64_Dyn*>(image + ph[i].p_offset);
    size_t count = ph[i].p_filesz / sizeof(Elf64_Dyn);
    uint64_t strtab = 0, strsz = 0;
    for (size_t j = 0; j < count && dyn[j].d_tag != DT_NULL; ++j) {
      if (dyn[j].d_tag == DT_STRTAB) strtab = dyn[j].d_un.d_ptr;
      if (dyn[j].d_tag == DT_STRSZ) strsz = dyn[j].d_un.d_val;
    }
    uint64_t strings = 0;
    if (!file_offset(strtab, &strings) || !in_bounds(strings, strsz)) return needed;
    for (size_t j = 0; j < count && dyn[j].d_tag != DT_NULL; ++j) {
      if (dyn[j].d_tag != DT_NEEDED || dyn[j].d_un.d_val >= strsz) continue;
      const char* name = image + strings + dyn[j].d_un.d_val;
      needed.emplace_back(name, strnlen(name, strsz - dyn[j].d_un.d_val));
    }
    break;
  }
  return needed;
}

}  // namespace platform
