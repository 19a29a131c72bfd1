#include "archive/extraction.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <cstdlib>

#include "archive/primitives.h"
#include "launcher/interpreter_argv.h"
#include "platform/platform.h"

namespace archive {

namespace {

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Extension libraries by their names: the archive's ".pll"/".dll" names and
// the shared objects perl loads here ("Foo.so", "libfoo.so.1").
bool IsLibraryName(const std::string& name) {
  return Contains(name, ".pll") || Contains(name, ".dll") || EndsWith(name, ".so") ||
         Contains(name, ".so.");
}

std::string JoinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// Directories that extraction made below the target directory, parents
// before their children; clean-up removes them in reverse.
std::vector<std::string>& CreatedDirectories() {
  static std::vector<std::string> directories;
  return directories;
}

// Makes the directories leading to `name` below `directory`. An existing real
// directory is used as it is; a symlink anywhere on the way is refused, so a
// write can never be redirected out of `directory`.
bool MakeParentDirectories(const std::string& directory, const std::string& name) {
  std::string path = directory;
  size_t start = 0;
  for (size_t slash = name.find('/'); slash != std::string::npos;
       start = slash + 1, slash = name.find('/', start)) {
    path = JoinPath(path, name.substr(start, slash - start));
    if (platform::IsSymlink(path)) return false;
    if (platform::IsDirectory(path)) continue;
    if (!platform::MakeDirectory(path)) return false;
    CreatedDirectories().push_back(path);
  }
  return true;
}

// Copies the `length` bytes under the position into a new file at `target`.
int CopyEntryData(ArchiveFile& file, const std::string& target, int64_t length, bool scrambled) {
  const platform::File out = platform::CreateExclusive(target);
  if (out == platform::kNoFile) return -2;
  // A truncated archive holds fewer bytes than the size line claims; the
  // buffer need not be larger than what is there.
  int64_t available = length;
  platform::FileIdentity identity;
  if (file.Identity(&identity)) {
    available = std::max<int64_t>(0, std::min(length, identity.size - file.Position()));
  }
  if (!scrambled) {
    // Plain data go from file to file inside the kernel.
    const int64_t copied = platform::CopyFileData(file.descriptor(), file.Position(), out, available);
    platform::CloseFile(out);
    return copied == length ? 0 : -2;
  }
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(available) + 1));
  if (buffer == nullptr) {
    platform::CloseFile(out);
    return -2;
  }
  int64_t done = 0;
  while (done < available) {
    const int64_t got = file.Read(buffer + done, available - done);
    if (got <= 0) break;  // a truncated archive: what is there is written
    done += got;
  }
  // Descrambled as one piece, so the key position runs from the entry's first
  // data byte however the reads were split.
  if (scrambled) XorScramble(buffer, done, kScrambleKey, kScrambleKeyLength, buffer);
  const bool written = platform::WriteAll(out, buffer, static_cast<size_t>(done));
  std::free(buffer);
  platform::CloseFile(out);
  return written && done == length ? 0 : -2;
}

}  // namespace

EntryKind ClassifyEntry(const std::string& name) {
  if (Contains(name, "perlglob.exe")) return EntryKind::kGlobProgram;
  if (Contains(name, "tvxdll.dll")) return EntryKind::kNeverWritten;
  if (IsLibraryName(name)) return EntryKind::kLibrary;
  return EntryKind::kNotWritten;
}

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    const std::string component =
        name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

int ExtractEntryToFile(ArchiveFile& file, const std::string& directory, const std::string& name,
                       int32_t size) {
  const bool scrambled = size < 0;
  const int64_t length = scrambled ? -static_cast<int64_t>(size) : size;
  const int64_t after_data = file.Position() + length;
  int result = -2;
  if (IsSafeRelativeName(name) && MakeParentDirectories(directory, name)) {
    result = CopyEntryData(file, JoinPath(directory, name), length, scrambled);
  }
  file.Seek(after_data);
  return result;
}

std::vector<std::string>& ExtractedFiles() {
  static std::vector<std::string> files;
  return files;
}

bool IsWrittenAtStart(const std::string& name) {
  const EntryKind kind = ClassifyEntry(name);
  return kind == EntryKind::kLibrary || kind == EntryKind::kGlobProgram;
}

void ExtractIfNative(ArchiveFile& file, const EntryHeader& entry, const std::string& directory) {
  if (!IsWrittenAtStart(entry.name)) return;
  // A name that could reach outside the directory is neither written nor
  // recorded: clean-up deletes every recorded path.
  if (!IsSafeRelativeName(entry.name)) return;
  ExtractEntryToFile(file, directory, entry.name, entry.size);
  // Recorded also when the write failed; clean-up then finds nothing to do.
  ExtractedFiles().push_back(JoinPath(directory, entry.name));
}

namespace {
// How many processes of the program use the launch's files, in a page all of
// them share (mapped before the program can fork). The last one to leave
// removes the files, whichever it is: a daemon's child may outlive its
// parent, a parent may outlive its children.
std::atomic<int>* g_users = nullptr;

// The launch's files in removal order (children before their directories),
// kept as C strings so that a signal handler can remove them.
std::vector<std::string> g_removal_paths;
std::vector<const char*> g_removal_list;

std::string g_exit_removal_directory;

// Whether this process is still counted in g_users (a forked child is
// counted by its parent before it exists).
bool g_counted = true;

// This process stops using the files (once); true when it was the last.
// Safe in a signal handler.
bool LastUserLeaves() {
  // Uncounted (no shared page): only the process that chose the directory.
  if (g_users == nullptr) return !LaunchDirectoryChosen() || IsLaunchOwner();
  if (!g_counted) return false;
  g_counted = false;
  return g_users->fetch_sub(1) == 1;
}

void RemoveFromSignalHandler() {
  if (LastUserLeaves()) platform::RemovePathsNow(g_removal_list.data(), g_removal_list.size());
}

void RemoveExitDirectory() {
  // A process whose exec failed went on and counted itself in again: the
  // program's last process removes the files then.
  if (g_users != nullptr && g_users->load() > 0) return;
  if (platform::IsOwnPrivateDirectory(g_exit_removal_directory))
    platform::RemoveTree(g_exit_removal_directory);
}

// A process that ends through exit() without returning to the launcher
// (perl's threads can end it so) counts itself out here; on the ordinary
// path clean-up has done so already and this does nothing.
void CountOutAtExit() {
  if (LastUserLeaves() && LaunchDirectoryChosen() &&
      platform::IsOwnPrivateDirectory(LaunchDirectory()))
    platform::RemoveTree(LaunchDirectory());
}

}  // namespace

void ArmLaunchFileRemoval(const std::vector<std::string>& extra_files) {
  if (!LaunchDirectoryChosen()) return;
  g_removal_paths = ExtractedFiles();
  g_removal_paths.insert(g_removal_paths.end(), extra_files.begin(), extra_files.end());
  const std::vector<std::string>& directories = CreatedDirectories();
  g_removal_paths.insert(g_removal_paths.end(), directories.rbegin(), directories.rend());
  g_removal_paths.push_back(LaunchDirectory());
  g_removal_list.clear();
  for (const std::string& path : g_removal_paths) g_removal_list.push_back(path.c_str());
  if (void* shared = platform::MapSharedMemory(sizeof(std::atomic<int>)))
    g_users = new (shared) std::atomic<int>(1);
  platform::OnTerminatingSignal(RemoveFromSignalHandler);
  std::atexit(CountOutAtExit);
}

void BeforeFork() {
  if (g_users != nullptr) g_users->fetch_add(1);
}

void AfterFailedFork() {
  if (g_users != nullptr) g_users->fetch_sub(1);
}

void BeforeExec() {
  static bool watching = false;
  if (!LastUserLeaves() || watching || !LaunchDirectoryChosen() ||
      !platform::IsOwnPrivateDirectory(LaunchDirectory()))
    return;
  // The last user becomes another program, which may still need the files
  // (it may be $^X, through the link): they go once this process has ended.
  watching = true;
  g_exit_removal_directory = LaunchDirectory();
  platform::RunWhenProcessEnds(RemoveExitDirectory);
}

void AfterFailedExec() {
  if (g_users != nullptr && !g_counted) {
    g_users->fetch_add(1);
    g_counted = true;
  }
}

void BeforeImmediateExit() {
  if (g_users == nullptr) return;
  if (LastUserLeaves()) platform::RemovePathsNow(g_removal_list.data(), g_removal_list.size());
}

int LaunchCleanup() {
  if (!LastUserLeaves()) {
    // Other processes of the program still use the files; the last one
    // removes them.
    ExtractedFiles().clear();
    CreatedDirectories().clear();
    ReleaseInterpreterArgv();
    return 0;
  }
  for (const std::string& path : ExtractedFiles()) {
    // The interpreter loaded the library once from this path; drop that
    // reference too, so the file is no longer mapped when it is deleted.
    // A library that is not loaded is left alone (never loaded here).
    if (IsLibraryName(path)) {
      if (void* handle = platform::ReferenceLoadedLibrary(path)) {
        platform::ReleaseLibrary(handle);
        platform::ReleaseLibrary(handle);
      }
    }
    platform::DeleteFile(path);
  }
  ExtractedFiles().clear();

  std::vector<std::string>& directories = CreatedDirectories();
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    platform::RemoveDirectory(*it);
  }
  directories.clear();

  // The private directory is this launch's alone: whatever is left in it
  // (files the program put there) goes with it.
  if (LaunchDirectoryChosen() && platform::IsOwnPrivateDirectory(LaunchDirectory()))
    platform::RemoveTree(LaunchDirectory());

  ReleaseInterpreterArgv();
  return 0;
}

}  // namespace archive
