// perl's loading of extension libraries (DynaLoader's dlopen): linked-in
// extensions get the executable's own handle; libraries the archive holds
// are loaded from it (archived_libraries.h); others load their sibling
// libraries first.
#include "archive/entry_files.h"
#include "launcher/archived_libraries.h"
#include "platform/libraries.h"
#include "runtime/entry_lookup.h"
#include "runtime/static_extensions.h"
#include "runtime/storage_tree.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

extern "C" {
void* __real_dlopen(const char* file, int mode);
void* __wrap_dlopen(const char* file, int mode);
}

namespace {

// The archive entry that stands at `path` as a file of the storage tree
// ("TARVONIX_STORAGE/auto/Foo/Foo.so", or "dir/auto/..." below a directory
// that served a module).
bool TreeFileAt(const char* path, archive::EntryHeader* entry) {
  const int64_t below = hooks::StorageTreeOffset(path);
  const StorageTree* tree = below >= 0 ? CurrentStorageTree() : nullptr;
  int32_t node = 0;
  if (tree == nullptr || tree->Resolve(path + below, &node) != StorageTree::Result::kFound ||
      tree->node(node).directory)
    return false;
  *entry = tree->node(node).entry;
  return true;
}

}  // namespace

extern "C" void* __wrap_dlopen(const char* file, int mode) {
  if (hooks::LiveInterpreter() == nullptr || file == nullptr) return __real_dlopen(file, mode);
  if (IsStaticExtension(file)) return __real_dlopen(nullptr, mode);
  archive::EntryHeader entry;
  if (TreeFileAt(file, &entry) && archive::IsLibraryName(entry.name))
    return LoadArchivedLibrary(entry, mode);
  return platform::LoadLibraryWithSiblings(file, mode);
}
