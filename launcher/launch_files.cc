#include "launcher/launch_files.h"

#include <atomic>
#include <cstdlib>

#include "archive/entry_files.h"
#include "launcher/launch_directory.h"
#include "launcher/program_processes.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace {

// The launch's files in removal order (children before their directories),
// kept as C strings so that a signal handler can remove them. A new list is
// published with one atomic store, so a signal arriving while files are
// recorded sees either the old list or the new one, both whole.
struct RemovalList {
  std::vector<std::string> paths;
  std::vector<const char*> list;
};

// What this process knows of the launch's files.
struct LaunchFiles {
  // Library files written into the launch directory (also those whose write
  // failed), in order.
  std::vector<std::string> extracted;
  // Directories that extraction made below the launch directory, parents
  // before their children; clean-up removes them in reverse.
  std::vector<std::string> created_directories;
  // Files made in the launch directory later, if at all (the $^X link).
  std::vector<std::string> extra_files;
  // Whether the files go also when the program does not return to the
  // launcher (ArmLaunchFileRemoval).
  bool armed = false;
  std::atomic<RemovalList*> removal{nullptr};
  // Lists replaced by newer ones: kept, a handler may still read one.
  std::vector<RemovalList*> retired;
  // The directory a watcher removes after the last process ran exec.
  std::string exit_removal_directory;
  bool watching = false;
};

LaunchFiles g_files;

void RemovePublishedPaths() {
  const RemovalList* removal = g_files.removal.load();
  if (removal != nullptr) platform::RemovePathsNow(removal->list.data(), removal->list.size());
}

// Published once the launch directory is made (most programs never make
// it): before that there is nothing to remove.
void RefreshRemovalList() {
  if (!g_files.armed || !LaunchDirectoryMade()) return;
  RemovalList* removal = new RemovalList;
  removal->paths = g_files.extracted;
  removal->paths.insert(removal->paths.end(), g_files.extra_files.begin(), g_files.extra_files.end());
  const std::vector<std::string>& directories = g_files.created_directories;
  removal->paths.insert(removal->paths.end(), directories.rbegin(), directories.rend());
  removal->paths.push_back(platform::JoinPath(LaunchDirectory(), platform::kUserLockName));
  removal->paths.push_back(platform::JoinPath(LaunchDirectory(), kProcessTableName));
  removal->paths.push_back(LaunchDirectory());
  for (const std::string& path : removal->paths) removal->list.push_back(path.c_str());
  if (RemovalList* old = g_files.removal.exchange(removal)) g_files.retired.push_back(old);
}

// Whether the launch directory may be there to remove: this process made it,
// or it has shared the launch with another process. Most programs do
// neither, and their end asks nothing of the file system.
bool DirectoryMayExist() {
  return LaunchDirectoryChosen() && (SharedWithOtherProcesses() || LaunchDirectoryMade());
}

void RemoveFromSignalHandler() {
  if (LastUserLeaves()) RemovePublishedPaths();
}

void RemoveExitDirectory() {
  // A process whose exec failed went on and counted itself in again: the
  // program's last process removes the files then.
  if (AnyProcessCounted()) return;
  if (platform::IsOwnPrivateDirectory(g_files.exit_removal_directory))
    platform::RemoveTree(g_files.exit_removal_directory);
}

// A process that ends through exit() without returning to the launcher
// (perl's threads can end it so) counts itself out here; on the ordinary
// path clean-up has done so already and this does nothing.
void CountOutAtExit() {
  if (!DirectoryMayExist()) return;
  if (LastUserLeaves() && platform::IsOwnPrivateDirectory(LaunchDirectory()))
    platform::RemoveTree(LaunchDirectory());
}

}  // namespace

const std::vector<std::string>& ExtractedFiles() { return g_files.extracted; }

void RecordExtractedFile(const std::string& path, const std::vector<std::string>& directories) {
  g_files.extracted.push_back(path);
  g_files.created_directories.insert(g_files.created_directories.end(), directories.begin(),
                                     directories.end());
  RefreshRemovalList();
}

void ArmLaunchFileRemoval(const std::vector<std::string>& extra_files) {
  if (!LaunchDirectoryChosen()) return;
  g_files.extra_files = extra_files;
  g_files.armed = true;
  // The signal handlers wait for the directory: until something is written
  // there is nothing for them to remove, and most programs write nothing.
  // From then on the program's processes are counted in the directory,
  // where other programs see that they are alive.
  OnLaunchDirectoryMade([] {
    CountProcessesFromNow();
    RefreshRemovalList();
    platform::OnTerminatingSignal(RemoveFromSignalHandler);
  });
  std::atexit(CountOutAtExit);
}

void BeforeFork() {
  ShareWithOtherProcesses(g_files.armed);
  CountChildToBe();
}

void AfterFork(int child) { EnterChild(child); }

void AfterFailedFork() { UncountFailedChild(); }

void BeforeExec() {
  ShareWithOtherProcesses(g_files.armed);
  if (!LastUserLeaves() || g_files.watching || !LaunchDirectoryChosen() ||
      !platform::IsOwnPrivateDirectory(LaunchDirectory()))
    return;
  // The last user becomes another program, which may still need the files
  // (it may be $^X, through the link): they go once this process has ended.
  g_files.watching = true;
  g_files.exit_removal_directory = LaunchDirectory();
  // The watcher holds the directory's lock meanwhile, so that no later
  // start takes the directory for abandoned.
  platform::RunWhenProcessEnds(RemoveExitDirectory, LaunchDirectoryLock());
}

void AfterFailedExec() { CountBackIn(); }

void BeforeImmediateExit() {
  if (!CountMapped()) return;
  if (LastUserLeaves()) RemovePublishedPaths();
}

int LaunchCleanup() {
  // Nothing was written (libraries load from memory), and no other process
  // of the program could have written anything.
  if (!DirectoryMayExist() && g_files.extracted.empty() && g_files.created_directories.empty())
    return 0;
  if (!LastUserLeaves()) {
    // Other processes of the program still use the files; the last one
    // removes them.
    g_files.extracted.clear();
    g_files.created_directories.clear();
    return 0;
  }
  // The interpreter loaded each library once from its path; that reference
  // goes too, so the file is no longer in use when it is deleted. A library
  // that is not loaded is left alone (never loaded here). Libraries are
  // recorded after those they need, and released in the reverse order: a
  // library lets go of the ones it uses before they are released, and none
  // is unloaded under a library that still runs.
  std::vector<std::string>& files = g_files.extracted;
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (!archive::IsLibraryName(*it)) continue;
    if (void* handle = platform::ReferenceLoadedLibrary(*it)) {
      platform::ReleaseLibrary(handle);
      platform::ReleaseLibrary(handle);
    }
  }
  for (const std::string& path : files) platform::DeleteFile(path);
  files.clear();

  std::vector<std::string>& directories = g_files.created_directories;
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    platform::RemoveDirectory(*it);
  }
  directories.clear();

  // The private directory is this launch's alone: whatever is left in it
  // (files the program put there) goes with it.
  if (LaunchDirectoryChosen() && platform::IsOwnPrivateDirectory(LaunchDirectory()))
    platform::RemoveTree(LaunchDirectory());

  return 0;
}

void ResetLaunchFilesForTesting() {
  // A published list is never freed: a handler may still read it.
  if (RemovalList* published = g_files.removal.exchange(nullptr)) g_files.retired.push_back(published);
  g_files.extracted.clear();
  g_files.created_directories.clear();
  g_files.extra_files.clear();
  g_files.armed = false;
  g_files.exit_removal_directory.clear();
  g_files.watching = false;
}
