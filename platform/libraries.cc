// Loading shared libraries (Linux).
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/elf.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/system_calls.h"

namespace platform {

// RTLD_NEXT searches only the objects after this one in lookup order, so a function this
// executable defines itself is skipped.
void* NextDefinition(const char* symbol) { return ::dlsym(RTLD_NEXT, symbol); }

void* LoadLibrary(const std::string& path, int flags) { return Calls().dlopen(path.c_str(), flags); }

// RTLD_NOLOAD yields a handle only for a library already loaded, taking one more reference that
// ReleaseLibrary must drop.
void* ReferenceLoadedLibrary(const std::string& path) {
  return Calls().dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

void ReleaseLibrary(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}

namespace {
// Loads depth first: each needed library found in the same directory has its own needs loaded
// before itself. Every path tried goes into seen, so a cycle such as a.so needing b.so needing
// a.so loads each once.
void LoadSiblingsOf(const std::string& path, int flags, std::vector<std::string>* seen) {
  const std::string directory = DirectoryOf(path);
  for (const std::string& name : NeededLibraries(path)) {
    const std::string sibling = JoinPath(directory, name);
    if (std::find(seen->begin(), seen->end(), sibling) != seen->end()) continue;
    seen->push_back(sibling);
    if (!FileExists(sibling)) continue;  // the system's copy will do
    LoadSiblingsOf(sibling, flags, seen);
    Calls().dlopen(sibling.c_str(), flags);  // stays loaded: the extension needs it
  }
}
}  // namespace

void* LoadLibraryWithSiblings(const std::string& path, int flags) {
  // Seeding seen with path keeps a sibling that needs it back from loading it early.
  std::vector<std::string> seen{path};
  LoadSiblingsOf(path, flags, &seen);
  return Calls().dlopen(path.c_str(), flags);
}

namespace {
// A read-only view of a whole file: only the pages looked at are read.
struct MappedFile {
  // On any failure, or an empty file, address stays nullptr and length 0; the descriptor is closed
  // either way, since the mapping does not need it.
  explicit MappedFile(const std::string& path) {
    File f = OpenForReading(path);
    struct stat st;
    if (f == kNoFile) return;
    if (::fstat(f, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, f, 0);
      if (p != MAP_FAILED) {
        address = p;
        length = static_cast<size_t>(st.st_size);
      }
    }
    CloseFile(f);
  }
  ~MappedFile() {
    if (address != nullptr) ::munmap(address, length);
  }
  const char* data() const { return static_cast<const char*>(address); }
  size_t size() const { return length; }
  void* address = nullptr;
  size_t length = 0;
};
}  // namespace

std::vector<std::string> NeededLibraries(const std::string& path) {
  const MappedFile image(path);
  if (image.data() == nullptr) return {};
  return ElfNeededLibraries(image.data(), image.size());
}

}  // namespace platform
