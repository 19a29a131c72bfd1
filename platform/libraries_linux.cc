// Loading shared libraries (Linux).
#include <dlfcn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/elf.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/system_calls_linux.h"

namespace platform {

void* NextDefinition(const char* symbol) { return ::dlsym(RTLD_NEXT, symbol); }

void* FindSymbol(void* library, const char* name) { return ::dlsym(library, name); }

// Linux libraries are reached through the dynamic linker (--wrap, symbol
// interposition); nothing here rewrites a library's data.
bool ReplaceConstantData(void* library, const void* current, const void* replacement, size_t size) {
  return false;
}

void* LoadLibrary(const std::string& path, int flags) { return Calls().dlopen(path.c_str(), flags); }

void* ReferenceLoadedLibrary(const std::string& path) {
  return Calls().dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

void ReleaseLibrary(void* handle) {
  if (handle != nullptr) ::dlclose(handle);
}


namespace {
// A read-only view of a whole file: only the pages looked at are read.
struct MappedFile {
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

std::vector<std::string> NeededLibrariesOf(int file) {
  struct stat st;
  if (::fstat(file, &st) != 0 || st.st_size <= 0) return {};
  const size_t length = static_cast<size_t>(st.st_size);
  void* p = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file, 0);
  if (p == MAP_FAILED) return {};
  std::vector<std::string> needed = ElfNeededLibraries(static_cast<const char*>(p), length);
  ::munmap(p, length);
  return needed;
}

std::string LibraryBuildId(const char* start, size_t size) { return ElfBuildId(start, size); }

std::string SystemLibraryDirectory() {
  // qsort: a C library function this program does not define itself.
  Dl_info info;
  if (::dladdr(reinterpret_cast<void*>(&::qsort), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] != '/')
    return "";
  return DirectoryOf(info.dli_fname);
}

namespace {
std::string DescriptorPath(int file) { return "/proc/self/fd/" + std::to_string(file); }
}  // namespace

bool CanLoadLibraryFromFile(int file, std::string* why) {
  // The loader opens the /proc name and maps what it opened for execution:
  // exactly what is tried here, on one page.
  const std::string path = DescriptorPath(file);
  const int opened = Calls().open64(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    *why = path + " cannot be opened (" + std::string(strerror(errno)) + "; is /proc mounted?)";
    return false;
  }
  void* page = ::mmap(nullptr, 1, PROT_READ | PROT_EXEC, MAP_PRIVATE, opened, 0);
  const int error = errno;
  ::close(opened);
  if (page == MAP_FAILED) {
    *why = "memory files cannot be mapped for execution (" + std::string(strerror(error)) + ")";
    return false;
  }
  ::munmap(page, 1);
  return true;
}

void* LoadLibraryFromFile(int file, int flags) {
  return Calls().dlopen(DescriptorPath(file).c_str(), flags);
}

}  // namespace platform
