// Storage keys (the names archive entries are looked up by) and module names
// (for the advice lines), both derived from paths as the interpreter builds
// them: an include directory joined by "/" to a relative file name.
#ifndef TARVONIX_STORAGE_STORAGE_KEY_H_
#define TARVONIX_STORAGE_STORAGE_KEY_H_

#include <string>
#include <vector>

// Longest path the storage layer handles; longer ones are never looked up
// and get no module name.
constexpr size_t kMaxStoragePath = 255;

// The key of a prepared path ("/" separators, lower case): the text after the
// first occurrence of the first key prefix (in table order) that occurs:
// "lib/site/auto/", "lib/site/", "lib/", "tarvonix_storage/auto/",
// "tarvonix_storage/". The whole path when none occurs. Points into `prepared`.
const char* StorageKeyFromPath(const char* prepared);

// All three steps for a raw path: "\" -> "/", lower-case, StorageKeyFromPath.
// False (and no key) for a path over kMaxStoragePath bytes.
bool StorageKeyOf(const std::string& path, std::string* key);

// The module name of a path ending in ".pm", e.g. File::Basename, for the
// advice line. Prefixes, tried in order with exact case: "lib/site/",
// "TARVONIX_STORAGE/", the interpreter's own library directories (see
// SetLibraryRoots), "lib/MSWin32-x86-object/", "lib/". With no prefix: the
// "/"-separated path, ".pm" kept. Returns a process-wide buffer overwritten by
// the next call; nullptr for a path over kMaxStoragePath bytes.
const char* ModuleNameFromPath(const char* path);

// The interpreter's built-in library directories (absolute paths, such as
// /usr/share/perl/5.36). A path under one of them names its module by the
// rest of the path, as "lib/" does for relative library directories.
void SetLibraryRoots(const std::vector<std::string>& roots);

#endif  // TARVONIX_STORAGE_STORAGE_KEY_H_
