// Loading DLLs (Windows).
#include <stdio.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/pe.h"
#include "platform/windows_support.h"

namespace platform {

void* NextDefinition(const char* symbol) {
  // A DLL's functions are not shadowed by the executable's own: the C
  // library's definition is the one its DLL exports.
#ifdef _UCRT
  const HMODULE c_library = GetModuleHandleW(L"ucrtbase.dll");
#else
  const HMODULE c_library = GetModuleHandleW(L"msvcrt.dll");
#endif
  return c_library == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(c_library, symbol));
}

void* LoadLibrary(const std::string& path, int flags) {
  // With the altered search path, the DLLs a library imports are looked for
  // in its own directory first. The call wants "\" separators.
  return LoadLibraryExW(windows::NativePath(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void* ReferenceLoadedLibrary(const std::string& path) {
  HMODULE module = nullptr;
  return GetModuleHandleExW(0, windows::NativePath(path).c_str(), &module) ? module : nullptr;
}

void ReleaseLibrary(void* handle) {
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
}


std::vector<std::string> NeededLibrariesOf(int file) {
  FileIdentity identity;
  if (!QueryIdentity(file, &identity) || identity.size <= 0) return {};
  const MappedRegion image(file, 0, identity.size);
  if (image.data() == nullptr) return {};
  return PeImportedLibraries(image.data(), static_cast<size_t>(identity.size));
}

// Not used on Windows: a library is loaded from a file of its own name, and
// perl's own copies there are of other builds.
std::string LibraryBuildId(const char*, size_t) { return ""; }
std::string SystemLibraryDirectory() { return ""; }

std::vector<std::string> NeededLibraries(const std::string& path) {
  const File file = OpenForReading(path);
  if (file == kNoFile) return {};
  std::vector<std::string> needed = NeededLibrariesOf(file);
  CloseFile(file);
  return needed;
}

// Windows loads a DLL only from a file with a name.
bool CanLoadLibraryFromFile(int file, std::string* why) {
  *why = "Windows loads libraries only from named files, not from memory";
  return false;
}

void* LoadLibraryFromFile(int file, int flags) { return nullptr; }

bool ReplaceConstantData(void* library, const void* current, const void* replacement, size_t size) {
  // The module's sections, from its PE headers in memory.
  auto* base = static_cast<unsigned char*>(library);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (library == nullptr || size == 0 || dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  unsigned char* found = nullptr;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
    if ((section->Characteristics & IMAGE_SCN_CNT_INITIALIZED_DATA) == 0 ||
        (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0) {
      continue;
    }
    unsigned char* start = base + section->VirtualAddress;
    const size_t length = std::min<size_t>(section->Misc.VirtualSize, section->SizeOfRawData);
    // Tables of pointers are pointer-aligned.
    for (size_t at = 0; at + size <= length; at += sizeof(void*)) {
      if (std::memcmp(start + at, current, size) != 0) continue;
      if (found != nullptr) return false;  // not one copy: which would be the table?
      found = start + at;
    }
  }
  if (found == nullptr) return false;
  DWORD protection = 0;
  if (!VirtualProtect(found, size, PAGE_READWRITE, &protection)) return false;
  std::memcpy(found, replacement, size);
  VirtualProtect(found, size, protection, &protection);
  return true;
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace platform
