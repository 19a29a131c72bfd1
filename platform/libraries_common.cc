// The library functions that need nothing of the OS beyond the rest of this
// layer: one copy for every system.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"

namespace platform {

namespace {

void LoadSiblingsOf(const std::string& path, int flags, std::vector<std::string>* seen) {
  const std::string directory = DirectoryOf(path);
  for (const std::string& name : NeededLibraries(path)) {
    const std::string sibling = JoinPath(directory, name);
    if (std::find(seen->begin(), seen->end(), sibling) != seen->end()) continue;
    seen->push_back(sibling);
    if (!FileExists(sibling)) continue;  // the system's copy will do
    LoadSiblingsOf(sibling, flags, seen);
    LoadLibrary(sibling, flags);  // stays loaded: the library needs it
  }
}

}  // namespace

// Each sibling is loaded by its own path and keeps that reference, so that
// every library written beside another is held once by the runtime, not only
// through the imports of the one that needs it: clean-up can then drop
// exactly that reference (launch_files.cc).
void* LoadLibraryWithSiblings(const std::string& path, int flags) {
  std::vector<std::string> seen{path};
  LoadSiblingsOf(path, flags, &seen);
  return LoadLibrary(path, flags);
}

}  // namespace platform
