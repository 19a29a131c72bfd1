#include "launcher/launch_files.h"

#include <errno.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <new>

#include "archive/entry_files.h"
#include "launcher/launch_directory.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace {

// Directories that extraction made below the launch directory, parents
// before their children; clean-up removes them in reverse.
std::vector<std::string>& CreatedDirectories() {
  static std::vector<std::string> directories;
  return directories;
}

}  // namespace

std::vector<std::string>& ExtractedFiles() {
  static std::vector<std::string> files;
  return files;
}

namespace {
void RefreshRemovalList();
}  // namespace

void RecordExtractedFile(const std::string& path, const std::vector<std::string>& directories) {
  ExtractedFiles().push_back(path);
  CreatedDirectories().insert(CreatedDirectories().end(), directories.begin(), directories.end());
  RefreshRemovalList();
}

namespace {
// How many processes of the program use the launch's files, and which, in a
// page all of them share (mapped when the program first forks or execs:
// until then its one process is the launch's owner, and most programs do
// neither). The last one to leave removes the files, whichever it is: a
// daemon's child may outlive its parent, a parent may outlive its children.
// A process that ends without counting itself out (killed by a signal whose
// handler the program reset, kill -9, a crash) stays counted; its entry in
// the table of process ids shows it gone, so the last live process still
// knows it is the last.
struct ProgramProcesses {
  std::atomic<int> users;
  std::atomic<int> table_full;  // a process could not be entered: trust the count alone
  static constexpr int kSlots = 1000;
  std::atomic<int> ids[kSlots];
};
ProgramProcesses* g_processes = nullptr;
std::atomic<int>* g_users = nullptr;

void EnterProcess(int id) {
  if (g_processes == nullptr) return;
  for (std::atomic<int>& slot : g_processes->ids) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, id)) return;
  }
  g_processes->table_full.store(1);
}

void LeaveProcess(int id) {
  if (g_processes == nullptr) return;
  for (std::atomic<int>& slot : g_processes->ids) {
    int own = id;
    if (slot.compare_exchange_strong(own, 0)) return;
  }
}

// Whether every other process of the program entered in the table is gone.
// Safe in a signal handler.
bool OtherProcessesGone() {
  if (g_processes == nullptr || g_processes->table_full.load() != 0) return false;
  const int self = platform::ProcessId();
  for (std::atomic<int>& slot : g_processes->ids) {
    const int id = slot.load();
    if (id != 0 && id != self && platform::ProcessAlive(id)) return false;
  }
  return true;
}

// The launch's files in removal order (children before their directories),
// kept as C strings so that a signal handler can remove them. A new list is
// published with one atomic store, so a signal arriving while files are
// recorded sees either the old list or the new one, both whole.
struct RemovalList {
  std::vector<std::string> paths;
  std::vector<const char*> list;
};
std::atomic<RemovalList*> g_removal{nullptr};
std::vector<std::string> g_extra_files;
bool g_armed = false;

void RemovePublishedPaths() {
  const RemovalList* removal = g_removal.load();
  if (removal != nullptr) platform::RemovePathsNow(removal->list.data(), removal->list.size());
}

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
  LeaveProcess(platform::ProcessId());
  if (g_users->fetch_sub(1) == 1) return true;
  // Others are counted: are they alive? Then the directory's lock tells
  // whether any process still holds it.
  return OtherProcessesGone() && LaunchDirectoryUnusedByOthers();
}

// Maps the shared page at the program's first fork or exec, counting this
// process in: a watcher started for an exec must see the processes a failed
// exec goes on to fork. A shared mapping costs a start tens of
// microseconds, which a program that does neither need not pay.
void ShareProcessCount() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!g_armed) return;
    void* shared = platform::MapSharedMemory(sizeof(ProgramProcesses));
    if (shared == nullptr) return;
    // Until now nothing has counted this process out: it is the one user.
    g_processes = new (shared) ProgramProcesses();
    g_processes->users.store(1);
    EnterProcess(platform::ProcessId());
    // A terminating signal's handler reads the count: it sees no page or a
    // whole one.
    std::atomic_signal_fence(std::memory_order_release);
    g_users = &g_processes->users;
  });
}

// Set at the program's first fork or exec: from then on another process of
// the program may have made the launch directory.
bool g_shared = false;

// Whether the launch directory may be there to remove: this process made it,
// or it has shared the launch with another process. Most programs do
// neither, and their end asks nothing of the file system.
bool DirectoryMayExist() {
  return LaunchDirectoryChosen() && (g_shared || LaunchDirectoryMade());
}

void RemoveFromSignalHandler() {
  if (LastUserLeaves()) RemovePublishedPaths();
}

void RefreshRemovalList() {
  if (!g_armed) return;
  RemovalList* removal = new RemovalList;
  removal->paths = ExtractedFiles();
  removal->paths.insert(removal->paths.end(), g_extra_files.begin(), g_extra_files.end());
  const std::vector<std::string>& directories = CreatedDirectories();
  removal->paths.insert(removal->paths.end(), directories.rbegin(), directories.rend());
  removal->paths.push_back(platform::JoinPath(LaunchDirectory(), platform::kUserLockName));
  removal->paths.push_back(LaunchDirectory());
  for (const std::string& path : removal->paths) removal->list.push_back(path.c_str());
  static std::vector<RemovalList*> retired;  // kept: a handler may still read one
  if (RemovalList* old = g_removal.exchange(removal)) retired.push_back(old);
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
  if (!DirectoryMayExist()) return;
  if (LastUserLeaves() && platform::IsOwnPrivateDirectory(LaunchDirectory()))
    platform::RemoveTree(LaunchDirectory());
}

}  // namespace

void ArmLaunchFileRemoval(const std::vector<std::string>& extra_files) {
  if (!LaunchDirectoryChosen()) return;
  g_extra_files = extra_files;
  g_armed = true;
  RefreshRemovalList();
  // The signal handlers wait for the directory: until something is written
  // there is nothing for them to remove, and most programs write nothing.
  OnLaunchDirectoryMade([] { platform::OnTerminatingSignal(RemoveFromSignalHandler); });
  std::atexit(CountOutAtExit);
}

void BeforeFork() {
  g_shared = true;
  ShareProcessCount();
  if (g_users != nullptr) g_users->fetch_add(1);
}

void AfterFork(int child) { EnterProcess(child); }

void AfterFailedFork() {
  if (g_users != nullptr) g_users->fetch_sub(1);
}

void BeforeExec() {
  g_shared = true;
  ShareProcessCount();
  static bool watching = false;
  if (!LastUserLeaves() || watching || !LaunchDirectoryChosen() ||
      !platform::IsOwnPrivateDirectory(LaunchDirectory()))
    return;
  // The last user becomes another program, which may still need the files
  // (it may be $^X, through the link): they go once this process has ended.
  watching = true;
  g_exit_removal_directory = LaunchDirectory();
  // The watcher holds the directory's lock meanwhile, so that no later
  // start takes the directory for abandoned.
  platform::RunWhenProcessEnds(RemoveExitDirectory, LaunchDirectoryLock());
}

void AfterFailedExec() {
  if (g_users != nullptr && !g_counted) {
    g_users->fetch_add(1);
    EnterProcess(platform::ProcessId());
    g_counted = true;
  }
}

void BeforeImmediateExit() {
  if (g_users == nullptr) return;
  if (LastUserLeaves()) RemovePublishedPaths();
}

int LaunchCleanup() {
  // Nothing was written (libraries load from memory), and no other process
  // of the program could have written anything.
  if (!DirectoryMayExist() && ExtractedFiles().empty() && CreatedDirectories().empty()) return 0;
  if (!LastUserLeaves()) {
    // Other processes of the program still use the files; the last one
    // removes them.
    ExtractedFiles().clear();
    CreatedDirectories().clear();
    return 0;
  }
  // The interpreter loaded each library once from its path; that reference
  // goes too, so the file is no longer in use when it is deleted. A library
  // that is not loaded is left alone (never loaded here). Libraries are
  // recorded after those they need, and released in the reverse order: a
  // library lets go of the ones it uses before they are released, and none
  // is unloaded under a library that still runs.
  std::vector<std::string>& files = ExtractedFiles();
  for (auto it = files.rbegin(); it != files.rend(); ++it) {
    if (!archive::IsLibraryName(*it)) continue;
    if (void* handle = platform::ReferenceLoadedLibrary(*it)) {
      platform::ReleaseLibrary(handle);
      platform::ReleaseLibrary(handle);
    }
  }
  for (const std::string& path : files) platform::DeleteFile(path);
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

  return 0;
}

