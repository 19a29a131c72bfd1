#include "launcher/archived_libraries.h"

#include <cstring>
#include <map>
#include <set>
#include <mutex>
#include <optional>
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
#include "runtime/module_names.h"
#include "util/strings.h"

namespace {

enum class LoadingWay { kUndecided, kMemory, kLaunchDirectory };

struct LibraryState {
  std::recursive_mutex mutex;  // perl's threads load extensions too
  LoadingWay way = LoadingWay::kUndecided;
  // The file each library was loaded through (a memory file, or the
  // installed copy), by entry name (lower case). Never closed: the loader
  // knows the library by the file's /proc name, and a number reused for
  // another library would make a later load of that name return this one.
  // A second load of the same library goes through the same name, so the
  // loader counts it as the same object.
  std::map<std::string, platform::File> loaded_files;
  // Every descriptor number a library was loaded through. The program may
  // close our descriptors (a daemon closing all it inherited); a number it
  // freed can come back for another library's file, whose /proc name the
  // loader would then take for the library loaded before under it.
  std::set<platform::File> used_numbers;
  // Libraries written into the launch directory, by entry name (lower case).
  std::map<std::string, std::string> written;
  // perl's include directories (absolute, as perl parsed: LibraryRoots())
  // that hold extension libraries ("auto"), found at the first load.
  std::optional<std::vector<std::string>> perl_library_directories;
  // The C library's directory, found at the first load of another library.
  std::optional<std::string> system_library_directory;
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

// The archived libraries that the library of `entry`, open in `file`, needs.
// Its needs are read only where the archive holds another library beside it:
// most extensions need none but the C library's.
std::vector<archive::EntryHeader> ArchivedNeedsOf(const archive::EntryHeader& entry,
                                                  platform::File file) {
  if (!HasLibraryBeside(entry.name)) return {};
  return ArchivedNeeds(entry.name, platform::NeededLibrariesOf(file));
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
void* LoadNotLoaded(const archive::EntryHeader& entry, int flags, LibraryState& state);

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

// Loads the archived libraries that the library of `entry`, open in `file`,
// needs and that are not loaded yet, before it: the loader then takes them
// (by soname) instead of looking for them on the system. They stay loaded:
// the library needs them.
void LoadArchivedNeeds(const archive::EntryHeader& entry, platform::File file, int flags,
                       LibraryState& state) {
  for (const archive::EntryHeader& sibling : ArchivedNeedsOf(entry, file)) {
    if (state.loaded_files.count(util::LowerCaseAscii(sibling.name)) == 0)
      LoadNotLoaded(sibling, flags, state);
  }
}

// A library not loaded yet (its callers look first).
void* LoadFromMemory(const archive::EntryHeader& entry, int flags, LibraryState& state) {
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
  state.loaded_files[util::LowerCaseAscii(entry.name)] = file;
  state.used_numbers.insert(file);
  LoadArchivedNeeds(entry, file, flags, state);
  return platform::LoadLibraryFromFile(file, flags);
}

// ---- The installed copy -----------------------------------------------------

// Whether `name` is where perl puts an XS library: "auto/Foo/Bar/Bar.so"
// for Foo::Bar.
bool IsExtensionLibraryName(const std::string& name) {
  const std::string directory = platform::DirectoryOf(name);
  return util::StartsWith(name, "auto/") &&
         platform::BaseName(name) == platform::BaseName(directory) + ".so";
}

struct Candidate {
  std::string path;
  // Installed libraries are reached through their soname, often a link to
  // their versioned file: there, the file it leads to is the one judged.
  bool follow_links;
};

// The places where the library of `entry` may be installed: an XS library
// below perl's include directories, by its name there; any other (a library
// an extension links to, packed beside it by its soname) in the C library's
// directory, where the system's loader would look for it.
std::vector<Candidate> InstalledCandidates(const archive::EntryHeader& entry, LibraryState& state) {
  std::vector<Candidate> candidates;
  if (IsExtensionLibraryName(entry.name)) {
    if (!state.perl_library_directories) {
      state.perl_library_directories.emplace();
      for (const std::string& directory : LibraryRoots()) {
        if (platform::IsDirectory(platform::JoinPath(directory, "auto")))
          state.perl_library_directories->push_back(directory);
      }
    }
    for (const std::string& directory : *state.perl_library_directories)
      candidates.push_back({platform::JoinPath(directory, entry.name), /*follow_links=*/false});
  } else {
    if (!state.system_library_directory)
      state.system_library_directory = platform::SystemLibraryDirectory();
    if (!state.system_library_directory->empty())
      candidates.push_back({platform::JoinPath(*state.system_library_directory, platform::BaseName(entry.name)),
                            /*follow_links=*/true});
  }
  return candidates;
}

// The installed copy of the library of `entry`, open: a file where the
// system or perl would load it from (InstalledCandidates) that is the same
// build (same size, same build ID, same first page) and that only root or
// this user can have written. kNoFile when there is none.
platform::File InstalledCopy(const archive::EntryHeader& entry, LibraryState& state) {
  // Only a library stored as it is can be compared by its first bytes.
  if (entry.scrambled() || entry.compressed()) return platform::kNoFile;
  // The first page holds the ELF headers and the build ID note.
  constexpr size_t kStart = 4096;
  std::string packed_start, packed_id;
  bool packed_read = false;
  for (const Candidate& candidate : InstalledCandidates(entry, state)) {
    int64_t size = 0;
    const platform::File file = platform::OpenTrustedFile(candidate.path, &size, candidate.follow_links);
    if (file == platform::kNoFile) continue;
    if (size == entry.length()) {
      if (!packed_read) {
        packed_read = true;
        if (ReadPlainEntryStart(entry, kStart, &packed_start))
          packed_id = platform::LibraryBuildId(packed_start.data(), packed_start.size());
      }
      if (packed_id.empty()) {  // no build ID to tell the same build by
        platform::CloseFile(file);
        return platform::kNoFile;
      }
      char start[kStart];
      const int64_t got = platform::ReadAt(file, start, sizeof start, 0);
      // The build ID is in the packed copy's first page: the same page
      // holds the same one.
      if (got == static_cast<int64_t>(packed_start.size()) &&
          std::memcmp(start, packed_start.data(), packed_start.size()) == 0)
        return file;
    }
    platform::CloseFile(file);
  }
  return platform::kNoFile;
}

// Loads the installed copy of the library of `entry`, when there is one (see
// InstalledCopy): the loader's handle, or nullptr (the caller then loads the
// packed copy).
void* LoadInstalledCopy(const archive::EntryHeader& entry, int flags, LibraryState& state) {
  platform::File file = WithUnusedNumber(InstalledCopy(entry, state), state);
  if (file == platform::kNoFile) return nullptr;
  // Counted as loaded before its needs, as a memory file is: a library that
  // needs itself, or two that need each other, end there.
  const std::string key = util::LowerCaseAscii(entry.name);
  state.loaded_files[key] = file;
  state.used_numbers.insert(file);
  LoadArchivedNeeds(entry, file, flags, state);
  void* handle = platform::LoadLibraryFromFile(file, flags);
  if (handle == nullptr) {  // the loader keeps nothing of a failed load
    state.loaded_files.erase(key);
    state.used_numbers.erase(file);
    platform::CloseFile(file);
  }
  return handle;
}

// A library not loaded yet: its installed copy, or the packed one, from
// memory or the launch directory. The installed copy loads through its
// /proc/self/fd name, like a memory file: not where that was found
// impossible.
void* LoadNotLoaded(const archive::EntryHeader& entry, int flags, LibraryState& state) {
  if (state.way != LoadingWay::kLaunchDirectory) {
    if (void* handle = LoadInstalledCopy(entry, flags, state)) return handle;
  }
  if (state.way == LoadingWay::kLaunchDirectory) return LoadFromLaunchDirectory(entry, flags, state);
  return LoadFromMemory(entry, flags, state);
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
  const auto loaded = state.loaded_files.find(util::LowerCaseAscii(entry.name));
  if (loaded != state.loaded_files.end()) return platform::LoadLibraryFromFile(loaded->second, flags);
  return LoadNotLoaded(entry, flags, state);
}

