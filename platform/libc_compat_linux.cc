#include "platform/libc_compat_linux.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>

#include "platform/files.h"

namespace platform {
namespace {

struct Search {
  uintptr_t address;
  struct dl_find_object* result;
  bool found;
};

int VisitObject(struct dl_phdr_info* info, size_t, void* data) {
  Search* search = static_cast<Search*>(data);
  bool holds = false;
  uintptr_t start = UINTPTR_MAX, end = 0, eh_frame = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t segment = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD) {
      if (segment < start) start = segment;
      if (segment + ph.p_memsz > end) end = segment + ph.p_memsz;
      if (search->address >= segment && search->address - segment < ph.p_memsz) holds = true;
    } else if (ph.p_type == PT_GNU_EH_FRAME) {
      eh_frame = segment;
    }
  }
  if (!holds) return 0;
  std::memset(search->result, 0, sizeof *search->result);
  search->result->dlfo_map_start = reinterpret_cast<void*>(start);
  search->result->dlfo_map_end = reinterpret_cast<void*>(end);
  search->result->dlfo_eh_frame = reinterpret_cast<void*>(eh_frame);
  search->found = true;
  return 1;
}

}  // namespace

int FindObjectByWalking(void* address, struct dl_find_object* result) {
  Search search{reinterpret_cast<uintptr_t>(address), result, false};
  dl_iterate_phdr(VisitObject, &search);
  return search.found ? 0 : -1;
}

}  // namespace platform

// Defined here, hidden: the static libgcc and libstdc++ bind to these at link
// time, and nothing is exported under the C library's names.
extern "C" __attribute__((visibility("hidden"))) int _dl_find_object(
    void* address, struct dl_find_object* result) noexcept {
  using FindObject = int (*)(void*, struct dl_find_object*);
  // Looked up by name at run time, so that the executable records no need
  // of the symbol's version.
  static const FindObject system_lookup =
      reinterpret_cast<FindObject>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
  if (system_lookup != nullptr) return system_lookup(address, result);
  return platform::FindObjectByWalking(address, result);
}

extern "C" __attribute__((visibility("hidden"))) uint32_t arc4random() noexcept {
  uint32_t value;
  platform::RandomBytes(&value, sizeof value);
  return value;
}

extern "C" __attribute__((visibility("hidden"))) void arc4random_buf(void* buffer, size_t size) noexcept {
  platform::RandomBytes(buffer, size);
}
