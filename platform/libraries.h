// Loading shared libraries, with the policy for libraries packed beside an
// extension.
#ifndef TARVONIX_PLATFORM_LIBRARIES_H_
#define TARVONIX_PLATFORM_LIBRARIES_H_

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// ---- Libraries -----------------------------------------------------------

// Handles are the OS's (dlopen's). nullptr on failure.
void* LoadLibrary(const std::string& path, int flags);
// Takes one more reference on a library that is loaded already; nullptr if
// the library is not loaded (it is never loaded by this call).
void* ReferenceLoadedLibrary(const std::string& path);
void ReleaseLibrary(void* handle);
// Loads the shared object at `path` as extension libraries are loaded: the
// libraries it needs that stand in its own directory are loaded first, by
// full path and their own needs first, so that a library packed beside an
// extension is used even on a system that has none.
void* LoadLibraryWithSiblings(const std::string& path, int flags);
// The names a shared object lists as needed (ELF DT_NEEDED), in order.
// Empty when the file is not a readable ELF shared object (see elf.h).
std::vector<std::string> NeededLibraries(const std::string& path);
std::vector<std::string> NeededLibrariesOf(int file);
// The directory the C library was loaded from (such as
// /lib/x86_64-linux-gnu), where the system's loader finds the libraries it
// is asked for by soname; "" when it cannot be told.
std::string SystemLibraryDirectory();
// The build ID of the shared object whose first `size` bytes are `start`
// (its first page is enough): a digest its linker computed over it, so that
// two objects of one build share it. Empty when it carries none there.
std::string LibraryBuildId(const char* start, size_t size);

// ---- Libraries from descriptors -------------------------------------------

// Whether a library can be loaded from the open file `file` (a memory file
// holding it) through its /proc/self/fd name: /proc is mounted and the
// system lets the file be mapped for execution (no vm.memfd_noexec=2, no
// security policy refusing executable memory files, no noexec mount). A
// few system calls, no load. On false, `why` says what failed.
bool CanLoadLibraryFromFile(int file, std::string* why);
// Loads the library in `file` through its /proc/self/fd name. The loader
// knows the library by that name from then on: the descriptor must stay
// open (and its number unused by anything else) while the library may stay
// loaded, or a later load by the same name would get this library.
void* LoadLibraryFromFile(int file, int flags);

// Replaces, in the loaded library `library`, its one copy of the `size`
// bytes `current` in its initialised data (a constant table of functions,
// say) with `replacement`. False, and nothing changed, when the library
// holds no copy or more than one, or the memory cannot be written. Only
// where a library offers no other way in.
bool ReplaceConstantData(void* library, const void* current, const void* replacement, size_t size);
// The address of the exported symbol `name` (a function or data) of the
// loaded library `library`; nullptr when it has none.
void* FindSymbol(void* library, const char* name);
// The definition of a C library function that comes after this executable's
// own (dlsym RTLD_NEXT): the C library's, where the executable defines a
// function of the same name to answer calls itself. nullptr when none.
void* NextDefinition(const char* symbol);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_LIBRARIES_H_
