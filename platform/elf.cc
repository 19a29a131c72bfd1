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

namespace {

// Whether `n` bytes at `offset` lie inside a buffer of `size` bytes.
bool InBuffer(uint64_t offset, uint64_t n, size_t size) { return offset <= size && n <= size - offset; }

// The header of the 64-bit ELF image in `image`, when its program headers
// (of the usual size) lie inside the buffer; false otherwise.
bool ReadImageHeader(const char* image, size_t size, Elf64_Ehdr* header) {
  if (image == nullptr || size < sizeof *header) return false;
  std::memcpy(header, image, sizeof *header);
  return std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0 &&
         header->e_ident[EI_CLASS] == ELFCLASS64 && header->e_phentsize == sizeof(Elf64_Phdr) &&
         InBuffer(header->e_phoff, uint64_t{header->e_phnum} * sizeof(Elf64_Phdr), size);
}

// The dynamic section of a 64-bit ELF object in memory, and the way from the
// virtual addresses it holds back to offsets in the buffer.
class DynamicSection {
 public:
  DynamicSection(const char* image, size_t size) : image_(image), size_(size) {
    if (!ReadImageHeader(image, size, &header_)) {
      header_.e_phnum = 0;  // no program headers to follow
      return;
    }
    for (int i = 0; i < header_.e_phnum; ++i) {
      Elf64_Phdr ph = ProgramHeader(i);
      if (ph.p_type != PT_DYNAMIC || !InBounds(ph.p_offset, ph.p_filesz)) continue;
      for (uint64_t j = 0; j < ph.p_filesz / sizeof(Elf64_Dyn); ++j) {
        Elf64_Dyn dyn;
        std::memcpy(&dyn, image_ + ph.p_offset + j * sizeof dyn, sizeof dyn);
        if (dyn.d_tag == DT_NULL) break;
        entries_.push_back(dyn);
      }
      break;
    }
    uint64_t strtab = 0;
    for (const Elf64_Dyn& d : entries_) {
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) strings_size_ = d.d_un.d_val;
    }
    if (!FileOffset(strtab, &strings_) || !InBounds(strings_, strings_size_)) strings_size_ = 0;
  }

  const std::vector<Elf64_Dyn>& entries() const { return entries_; }

  bool InBounds(uint64_t offset, uint64_t n) const { return InBuffer(offset, n, size_); }

  // The file offset of virtual address `vaddr`, through the loadable segments.
  bool FileOffset(uint64_t vaddr, uint64_t* offset) const {
    for (int i = 0; i < header_.e_phnum; ++i) {
      Elf64_Phdr ph = ProgramHeader(i);
      if (ph.p_type == PT_LOAD && vaddr >= ph.p_vaddr && vaddr - ph.p_vaddr < ph.p_filesz) {
        *offset = ph.p_offset + (vaddr - ph.p_vaddr);
        return true;
      }
    }
    return false;
  }

  // The string at `index` of the dynamic string table; false when outside it.
  bool String(uint64_t index, std::string* text) const {
    if (index >= strings_size_) return false;
    const char* start = image_ + strings_ + index;
    *text = std::string(start, strnlen(start, strings_size_ - index));
    return true;
  }

  // Copies a record of type T at `offset`; false when it lies outside.
  template <typename T>
  bool Record(uint64_t offset, T* record) const {
    if (!InBounds(offset, sizeof(T))) return false;
    std::memcpy(record, image_ + offset, sizeof(T));
    return true;
  }

 private:
  Elf64_Phdr ProgramHeader(int i) const {
    Elf64_Phdr ph;
    std::memcpy(&ph, image_ + header_.e_phoff + uint64_t(i) * sizeof ph, sizeof ph);
    return ph;
  }

  const char* image_;
  size_t size_;
  Elf64_Ehdr header_{};
  std::vector<Elf64_Dyn> entries_;
  uint64_t strings_ = 0;
  uint64_t strings_size_ = 0;
};

}  // namespace

std::vector<std::string> ElfNeededLibraries(const char* image, size_t image_size) {
  std::vector<std::string> needed;
  DynamicSection dynamic(image, image_size);
  for (const Elf64_Dyn& d : dynamic.entries()) {
    std::string name;
    if (d.d_tag == DT_NEEDED && dynamic.String(d.d_un.d_val, &name)) needed.push_back(name);
  }
  return needed;
}

std::string ElfBuildId(const char* image, size_t size) {
  Elf64_Ehdr eh;
  if (!ReadImageHeader(image, size, &eh)) return "";
  for (int i = 0; i < eh.e_phnum; ++i) {
    Elf64_Phdr ph;
    std::memcpy(&ph, image + eh.e_phoff + uint64_t(i) * sizeof ph, sizeof ph);
    if (ph.p_type != PT_NOTE || !InBuffer(ph.p_offset, ph.p_filesz, size)) continue;
    // A note's name follows its 12-byte header; its description starts at
    // the next multiple of the segment's alignment counted from the note's
    // start (4, or 8 for segments of 8-aligned notes such as the GNU
    // property note), and the next note after the description, padded alike.
    const uint64_t align = ph.p_align == 8 ? 8 : 4;
    const auto padded = [align](uint64_t n) { return (n + align - 1) / align * align; };
    uint64_t at = ph.p_offset;
    const uint64_t end = ph.p_offset + ph.p_filesz;
    while (end - at >= sizeof(Elf64_Nhdr)) {
      Elf64_Nhdr note;
      std::memcpy(&note, image + at, sizeof note);
      const uint64_t name_at = at + sizeof note;
      const uint64_t description_at = at + padded(sizeof note + note.n_namesz);
      if (description_at > end || padded(note.n_descsz) > end - description_at) break;
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          std::memcmp(image + name_at, "GNU", 4) == 0 && note.n_descsz > 0)
        return std::string(image + description_at, note.n_descsz);
      at = description_at + padded(note.n_descsz);
    }
  }
  return "";
}

std::vector<ElfVersionNeed> ElfVersionNeeds(const char* image, size_t image_size) {
  std::vector<ElfVersionNeed> needs;
  DynamicSection dynamic(image, image_size);
  uint64_t table = 0, count = 0;
  for (const Elf64_Dyn& d : dynamic.entries()) {
    if (d.d_tag == DT_VERNEED) table = d.d_un.d_ptr;
    if (d.d_tag == DT_VERNEEDNUM) count = d.d_un.d_val;
  }
  uint64_t offset = 0;
  if (count == 0 || !dynamic.FileOffset(table, &offset)) return needs;
  // Each library record points to its first version record and to the next
  // library record by relative offsets; a damaged file could make a loop, so
  // the walk is bounded by the counts the records give.
  for (uint64_t i = 0; i < count; ++i) {
    Elf64_Verneed need;
    std::string library;
    if (!dynamic.Record(offset, &need) || !dynamic.String(need.vn_file, &library)) return {};
    uint64_t aux_offset = offset + need.vn_aux;
    for (uint16_t j = 0; j < need.vn_cnt; ++j) {
      Elf64_Vernaux aux;
      std::string version;
      if (!dynamic.Record(aux_offset, &aux) || !dynamic.String(aux.vna_name, &version)) return {};
      needs.push_back({library, version});
      if (aux.vna_next == 0) break;
      aux_offset += aux.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
  return needs;
}

std::vector<ElfSymbol> ElfDynamicSymbols(const char* image, size_t size) {
  std::vector<ElfSymbol> symbols;
  Elf64_Ehdr eh;
  if (image == nullptr || size < sizeof eh) return symbols;
  std::memcpy(&eh, image, sizeof eh);
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_shentsize != sizeof(Elf64_Shdr) ||
      !InBuffer(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr), size))
    return symbols;
  auto section = [&](uint64_t i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image + eh.e_shoff + i * sizeof sh, sizeof sh);
    return sh;
  };
  for (uint64_t i = 0; i < eh.e_shnum; ++i) {
    const Elf64_Shdr table = section(i);
    if (table.sh_type != SHT_DYNSYM || table.sh_link >= eh.e_shnum ||
        !InBuffer(table.sh_offset, table.sh_size, size))
      continue;
    const Elf64_Shdr strings = section(table.sh_link);
    if (!InBuffer(strings.sh_offset, strings.sh_size, size)) return symbols;
    for (uint64_t at = 0; at + sizeof(Elf64_Sym) <= table.sh_size; at += sizeof(Elf64_Sym)) {
      Elf64_Sym sym;
      std::memcpy(&sym, image + table.sh_offset + at, sizeof sym);
      if (sym.st_name == 0 || sym.st_name >= strings.sh_size) continue;
      const char* name = image + strings.sh_offset + sym.st_name;
      ElfSymbol symbol;
      symbol.name.assign(name, strnlen(name, strings.sh_size - sym.st_name));
      symbol.defined = sym.st_shndx != SHN_UNDEF;
      symbol.weak = ELF64_ST_BIND(sym.st_info) == STB_WEAK;
      symbols.push_back(std::move(symbol));
    }
    break;
  }
  return symbols;
}

int CompareDottedVersions(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0, y = 0;
    while (i < a.size() && a[i] != '.') x = x * 10 + static_cast<unsigned long>(a[i++] - '0');
    while (j < b.size() && b[j] != '.') y = y * 10 + static_cast<unsigned long>(b[j++] - '0');
    if (x != y) return x < y ? -1 : 1;
    if (i < a.size()) ++i;
    if (j < b.size()) ++j;
  }
  return 0;
}

std::string NewestGlibcVersion(const std::vector<ElfVersionNeed>& needs) {
  static const std::string kPrefix = "GLIBC_";
  std::string newest;
  for (const ElfVersionNeed& need : needs) {
    if (need.version.compare(0, kPrefix.size(), kPrefix) != 0) continue;
    const std::string number = need.version.substr(kPrefix.size());
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos) continue;
    if (newest.empty() || CompareDottedVersions(number, newest) > 0) newest = number;
  }
  return newest;
}

}  // namespace platform
