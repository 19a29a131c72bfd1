// Module names for the advice lines, derived from paths as the interpreter
// builds them: an include directory joined by "/" to a relative file name.
#ifndef TARVONIX_RUNTIME_MODULE_NAMES_H_
#define TARVONIX_RUNTIME_MODULE_NAMES_H_

#include <string>
#include <vector>

// The module name of a path ending in ".pm", e.g. File::Basename, for the
// advice line. Prefixes, tried in order with exact case: "lib/site/",
// "TARVONIX_STORAGE/", the interpreter's own library directories (see
// SetLibraryRoots), "lib/MSWin32-x86-object/", "lib/". With no prefix: the
// "/"-separated path, ".pm" kept. Returns a per-thread buffer overwritten by
// the next call; nullptr for a path over archive::kMaxStoragePath bytes.
const char* ModuleNameFromPath(const char* path);

// The interpreter's library directories that are absolute paths (such as
// $Config{privlibexp}), in the order perl searches them, as they are while
// perl parses (before the program can change them). A path under one of
// them names its module by the rest of the path, as "lib/" does for
// relative library directories.
void SetLibraryRoots(std::vector<std::string> roots);
// The same directories, in perl's order.
const std::vector<std::string>& LibraryRoots();

#endif  // TARVONIX_RUNTIME_MODULE_NAMES_H_
