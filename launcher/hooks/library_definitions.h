// The C library's own definitions of the file calls that this executable
// defines itself (file_calls.cc, directory_calls.cc).
//
// Those calls must be answered for the storage tree whoever makes them:
// perl, and the XS modules it loads, which call the C library directly (the
// linker's --wrap only reaches the objects linked into the executable). The
// executable therefore defines open64, stat64, opendir... under their own
// names and exports them (TARVONIX_DEFINED_CALLS in CMakeLists.txt lists
// them), so the dynamic linker binds the XS modules' references to these
// definitions too. Everything that is not the tree's goes on to the C
// library's function: the file calls under the C library's other names for
// them (openat64, fstatat64, faccessat), the directory calls found by name
// after this executable's the first time each is needed.
#ifndef TARVONIX_LAUNCHER_HOOKS_LIBRARY_DEFINITIONS_H_
#define TARVONIX_LAUNCHER_HOOKS_LIBRARY_DEFINITIONS_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace hooks {

struct LibraryDefinitions {
  int (*open64)(const char* path, int flags, ...);
  int (*open64_2)(const char* path, int flags);  // __open64_2 (fortified open)
  int (*stat64)(const char* path, struct stat64* st);
  int (*lstat64)(const char* path, struct stat64* st);
  int (*access)(const char* path, int mode);
  DIR* (*opendir)(const char* name);
  struct dirent64* (*readdir64)(DIR* dir);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  void (*rewinddir)(DIR* dir);
  long (*telldir)(DIR* dir);
  void (*seekdir)(DIR* dir, long position);
  int (*dirfd)(DIR* dir);
};

// A table of constant entries: nothing is looked up at start.
const LibraryDefinitions& Library();

}  // namespace hooks

#endif  // TARVONIX_LAUNCHER_HOOKS_LIBRARY_DEFINITIONS_H_
