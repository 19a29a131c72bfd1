// perl's loading of extension libraries (DynaLoader's dlopen): linked-in
// extensions get the executable's own handle; libraries the archive holds
// are loaded from it (archived_libraries.h); others load their sibling
// libraries first.
#include "archive/entry_files.h"
#include "launcher/archived_libraries.h"
#include "platform/libraries.h"
#include "runtime/static_extensions.h"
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
  archive::EntryHeader entry;
  if (hooks::TreeFileEntryAt(file, &entry) && archive::IsLibraryName(entry.name))
    return LoadArchivedLibrary(entry, mode);
  return platform::LoadLibraryWithSiblings(file, mode);
}
