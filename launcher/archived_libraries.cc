#include "launcher/archived_libraries.h"

#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include "archive/entry_files.h"
#include "launcher/launch_directory.h"
#include "launcher/launch_files.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "runtime/configuration.h"
#include "runtime/entry_lookup.h"
#include "util/strings.h"

namespace {

enum class LoadingWay { kUndecided, kMemory, kLaunchDirectory };

struct LibraryState {
  std::recursive_mutex mutex;  // perl's threads load extensions too
  LoadingWay way = LoadingWay::kUndecided;
  // The memory file of each library loaded from memory, by entry name
  // (lower case). Never closed: the loader knows the library by the file's
  // /proc name, and a number reused for another library would make a later
  // load of that name return this one. A second load of the same library
  // goes through the same name, so the loader counts it as the same object.
  std::map<std::string, platform::File> memory_files;
  // Every descriptor number a library was loaded through. The program may
  // close our descriptors (a daemon closing all it inherited); a number it
  // freed can come back for another library's file, whose /proc name the
  // loader would then take for the library loaded before under it.
  std::set<platform::File> used_numbers;
  // Libraries written into the launch directory, by entry name (lower case).
  std::map<std::string, std::string> written;
};

LibraryState& State() {
  static LibraryState* state = new LibraryState;  // outlives exit handlers
  return *state;
}

// The archived libraries `needed` names (DT_NEEDED sonames), looked up beside
// the library whose entry is `entry_name`, as the packer puts them.
std::vector<archive::EntryHeader> ArchivedNeeds(const std::string& entry_name,
                                                const std::vector<std::string>& needed) {
  std::vector<archive::EntryHeader> found;
  // Entry names have no "./": a library at the archive's root has its
  // siblings there too.
  const bool at_root = entry_name.find('/') == std::string::npos;
  const std::string directory = platform::DirectoryOf(entry_name);
  for (const std::string& soname : needed) {
    archive::EntryHeader sibling;
    if (FindNamedEntry(at_root ? soname : directory + "/" + soname, &sibling))
      found.push_back(sibling);
  }
  return found;
}

// ---- From the launch directory -------------------------------------------

// Writes the library and the archived libraries it needs into the launch
// directory (once each); its path there, or "" when it could not be written.
std::string WriteForLoading(const archive::EntryHeader& entry, LibraryState& state) {
  const std::string key = util::LowerCaseAscii(entry.name);
  const auto done = state.written.find(key);
  if (done != state.written.end()) return done->second;
  state.written[key] = "";  // a library that needs itself ends here
  if (!archive::IsSafeRelativeName(entry.name) || !EnsureLaunchDirectory()) {
    platform::PrintStderr("tarvonix: cannot make the directory %s for the library %s\n",
                          LaunchDirectory().c_str(), entry.name.c_str());
    return "";
  }
  const std::string path = platform::JoinPath(LaunchDirectory(), entry.name);
  std::vector<std::string> directories;
  const bool written = ExtractEntry(entry, LaunchDirectory(), &directories);
  // The libraries it needs are recorded before it, so that clean-up, which
  // releases in the reverse order, lets go of a library before those it uses
  // (a library still in use cannot be deleted everywhere).
  if (written) {
    for (const archive::EntryHeader& sibling : ArchivedNeeds(entry.name, platform::NeededLibraries(path)))
      WriteForLoading(sibling, state);
  }
  // Recorded also when the write failed: clean-up then finds less to do.
  RecordExtractedFile(path, directories);
  if (!written) {
    platform::PrintStderr("tarvonix: cannot write the library %s\n", path.c_str());
    return "";
  }
  state.written[key] = path;
  return path;
}

void* LoadFromLaunchDirectory(const archive::EntryHeader& entry, int flags, LibraryState& state) {
  const std::string path = WriteForLoading(entry, state);
  if (path.empty()) return nullptr;
  // Its needed libraries stand beside it now: loaded first, by full path.
  return platform::LoadLibraryWithSiblings(path, flags);
}

// ---- From memory -----------------------------------------------------------

void* LoadFromMemory(const archive::EntryHeader& entry, int flags, LibraryState& state);

// Libraries are written to the launch directory from now on, for `why`
// (said on standard error with debug=1).
void DecideLaunchDirectory(const std::string& why) {
  State().way = LoadingWay::kLaunchDirectory;
  if (CurrentConfiguration().debug) {
    platform::PrintStderr("tarvonix: %s; native libraries are written to %s\n", why.c_str(),
                          LaunchDirectory().c_str());
  }
}

// Decides, on the first library, whether libraries can be loaded from memory
// files here. `file` holds that library.
bool MemoryLoadingWorks(platform::File file, LibraryState& state) {
  if (state.way != LoadingWay::kUndecided) return state.way == LoadingWay::kMemory;
  std::string why;
  if (platform::CanLoadLibraryFromFile(file, &why)) {
    state.way = LoadingWay::kMemory;
    return true;
  }
  DecideLaunchDirectory(why);
  return false;
}

// `file`, or a duplicate of it under a number no library was loaded through.
platform::File WithUnusedNumber(platform::File file, LibraryState& state) {
  std::vector<platform::File> tried;
  while (file != platform::kNoFile && state.used_numbers.count(file) != 0) {
    tried.push_back(file);
    file = platform::DuplicateFile(file, /*close_on_exec=*/true);
  }
  for (platform::File spare : tried) platform::CloseFile(spare);
  return file;
}

void* LoadFromMemory(const archive::EntryHeader& entry, int flags, LibraryState& state) {
  const std::string key = util::LowerCaseAscii(entry.name);
  const auto loaded = state.memory_files.find(key);
  if (loaded != state.memory_files.end()) return platform::LoadLibraryFromFile(loaded->second, flags);

  platform::File file = EntryMemoryFile(entry, /*executable=*/true);
  if (file == platform::kNoFile && state.way == LoadingWay::kUndecided) {
    // Executable memory files refused outright (vm.memfd_noexec=2 or a
    // security policy): the launch directory serves.
    DecideLaunchDirectory("executable memory files cannot be made (" + platform::LastErrorText() + ")");
    return LoadFromLaunchDirectory(entry, flags, state);
  }
  if (file == platform::kNoFile) {
    platform::PrintStderr("tarvonix: cannot read the library %s from the archive\n", entry.name.c_str());
    return nullptr;
  }
  if (!MemoryLoadingWorks(file, state)) {
    platform::CloseFile(file);
    return LoadFromLaunchDirectory(entry, flags, state);
  }
  file = WithUnusedNumber(file, state);
  if (file == platform::kNoFile) return nullptr;
  state.memory_files[key] = file;
  state.used_numbers.insert(file);
  // The libraries it needs that are packed beside it go first: the loader
  // then takes them (by soname) instead of looking for them on the system.
  for (const archive::EntryHeader& sibling : ArchivedNeeds(entry.name, platform::NeededLibrariesOf(file))) {
    if (state.memory_files.count(util::LowerCaseAscii(sibling.name)) == 0)
      LoadFromMemory(sibling, flags, state);  // stays loaded: the library needs it
  }
  return platform::LoadLibraryFromFile(file, flags);
}

}  // namespace

std::string ArchivedLibraryFile(const archive::EntryHeader& entry) {
  LibraryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  return WriteForLoading(entry, state);
}

void* LoadArchivedLibrary(const archive::EntryHeader& entry, int flags) {
  LibraryState& state = State();
  std::lock_guard<std::recursive_mutex> lock(state.mutex);
  if (state.way == LoadingWay::kLaunchDirectory) return LoadFromLaunchDirectory(entry, flags, state);
  return LoadFromMemory(entry, flags, state);
}

