// perl's loading of extension libraries (DynaLoader's dlopen): linked-in
// extensions get the executable's own handle; others load their sibling
// libraries first.
#include "launcher/launch_directory.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "runtime/static_extensions.h"
#include "runtime/storage_tree.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

extern "C" {
void* __real_dlopen(const char* file, int mode);
void* __wrap_dlopen(const char* file, int mode);
}

extern "C" void* __wrap_dlopen(const char* file, int mode) {
  if (hooks::LiveInterpreter() == nullptr || file == nullptr) return __real_dlopen(file, mode);
  if (IsStaticExtension(file)) return __real_dlopen(nullptr, mode);
  // DynaLoader finds an extension's object in the storage tree (it stands
  // there at its place, auto/Foo/Foo.so): what loads is the copy written
  // into the launch directory at start, under its entry name.
  const int64_t below = hooks::StorageTreeOffset(file);
  const StorageTree* tree = below >= 0 ? CurrentStorageTree() : nullptr;
  int32_t node = 0;
  if (tree != nullptr && tree->Resolve(file + below, &node) == StorageTree::Result::kFound &&
      !tree->node(node).directory) {
    const std::string written = platform::JoinPath(LaunchDirectory(), tree->node(node).entry.name);
    return platform::LoadLibraryWithSiblings(written, mode);
  }
  return platform::LoadLibraryWithSiblings(file, mode);
}
