#include "launcher/launch_directory.h"

#include <optional>

#include "launcher/program_processes.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"
#include "runtime/configuration.h"
#include "runtime/opened_archive.h"

namespace {

constexpr char kLaunchDirectoryPrefix[] = "tarvonix-";

// Everything this process knows of its launch directory, settled as the
// run asks for it.
struct LaunchDirectoryState {
  std::optional<std::string> temp_directory;
  std::string temp_problem;  // why no temporary directory is safe; empty when one is
  std::optional<std::string> launch_directory;
  int owner = 0;  // the process that chose it
  bool made = false;
  std::string error;  // why it could not be made
  // The made directory, and this program's shared hold on its lock, with
  // what they were when made: a program may close every descriptor (a
  // daemon does) and the numbers then name its own files.
  platform::File directory = platform::kNoFile;
  platform::File lock = platform::kNoFile;
  platform::FileIdentity directory_identity;
  platform::FileIdentity lock_identity;
  void (*made_handler)() = nullptr;
  std::string interpreter_link;  // empty until the launch names it
  bool link_inherited = false;   // the link of the program that started this perl
  bool link_failure_told = false;
  bool unnamed_failure_told = false;
};

LaunchDirectoryState g_state;

// Whether `file` is still the file it was when `identity` was taken (device
// and inode: a directory's size and time change as it is used).
bool StillNames(platform::File file, const platform::FileIdentity& identity) {
  platform::FileIdentity now;
  return file != platform::kNoFile && platform::QueryIdentity(file, &now) &&
         now.device == identity.device && now.inode == identity.inode;
}

}  // namespace

const std::string& TempDirectory() {
  if (!g_state.temp_directory) {
    // Never the current directory, never one where others could swap what
    // we write: each candidate is checked (platform::IsSafeTemporaryDirectory)
    // and an unsafe one is skipped, with a line saying why. Empty counts as
    // unset.
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
      const std::optional<std::string> value = platform::GetEnvironment(variable);
      if (!value || value->empty()) continue;
      std::string resolved, reason;
      if (platform::IsSafeTemporaryDirectory(*value, &resolved, &reason)) {
        g_state.temp_directory = resolved;
        return *g_state.temp_directory;
      }
      platform::PrintStderr("tarvonix: not using %s=%s as the temporary directory: %s\n", variable,
                            value->c_str(), reason.c_str());
    }
    const std::string system = platform::SystemTemporaryDirectory();
    std::string resolved, reason;
    if (platform::IsSafeTemporaryDirectory(system, &resolved, &reason)) {
      g_state.temp_directory = resolved;
    } else {
      // Named all the same, but nothing is ever made there.
      g_state.temp_directory = system;
      g_state.temp_problem = "no safe temporary directory (" + system + ": " + reason + ")";
    }
  }
  return *g_state.temp_directory;
}

const std::string& LaunchDirectory() {
  if (!g_state.launch_directory) {
    g_state.launch_directory =
        platform::JoinPath(TempDirectory(), kLaunchDirectoryPrefix + platform::RandomName(16));
    g_state.owner = platform::ProcessId();
  }
  return *g_state.launch_directory;
}

bool EnsureLaunchDirectory() {
  if (g_state.made) return true;
  const std::string& directory = LaunchDirectory();
  if (!g_state.temp_problem.empty()) {
    g_state.error = "cannot make a private directory: " + g_state.temp_problem;
    return false;
  }
  // What earlier programs of this user left behind when they were killed
  // goes before this one adds its own.
  RemoveUnusedLaunchDirectories();
  std::string reason;
  g_state.directory = platform::KeepOutOfTheWay(
      platform::MakePrivateDirectoryIn(TempDirectory(), platform::BaseName(directory), &reason));
  if (g_state.directory != platform::kNoFile) {
    g_state.lock = platform::KeepOutOfTheWay(platform::CreateUserLock(g_state.directory));
    platform::QueryIdentity(g_state.directory, &g_state.directory_identity);
    platform::QueryIdentity(g_state.lock, &g_state.lock_identity);
    if (g_state.lock == platform::kNoFile) {
      g_state.error = "cannot make the lock file in " + directory;
      platform::RemoveTreeAt(platform::kNoFile, directory.c_str());
      platform::CloseFile(g_state.directory);
      g_state.directory = platform::kNoFile;
      return false;
    }
    g_state.made = true;
  } else if (platform::IsOwnPrivateDirectory(directory)) {
    // Made earlier by this launch (a forked child of the program, say).
    g_state.made = true;
  } else {
    g_state.error = reason;
  }
  if (g_state.made && g_state.made_handler != nullptr) g_state.made_handler();
  return g_state.made;
}

void OnLaunchDirectoryMade(void (*handler)()) { g_state.made_handler = handler; }


bool LaunchDirectoryUnusedByOthers() {
  // A descriptor the program closed tells nothing (and its number may be
  // the program's own file now, which is not ours to close).
  if (!StillNames(g_state.directory, g_state.directory_identity)) return false;
  const platform::File own = StillNames(g_state.lock, g_state.lock_identity) ? g_state.lock : platform::kNoFile;
  const platform::File exclusive = platform::LockIfUnused(g_state.directory, own);
  g_state.lock = platform::kNoFile;
  // Held (exclusively) until the process ends: no later start removes the
  // directory under this process's own removal.
  return exclusive != platform::kNoFile;
}

platform::File LaunchDirectoryLock() {
  return StillNames(g_state.lock, g_state.lock_identity) ? g_state.lock : platform::kNoFile;
}

platform::File LaunchDirectoryDescriptor() {
  return StillNames(g_state.directory, g_state.directory_identity) ? g_state.directory : platform::kNoFile;
}

platform::File NewUnnamedLaunchFile(bool close_on_exec) {
  if (!EnsureLaunchDirectory()) {
    if (!g_state.unnamed_failure_told)
      platform::PrintStderr("tarvonix: memory files are refused and %s\n", g_state.error.c_str());
    g_state.unnamed_failure_told = true;
    return platform::kNoFile;
  }
  // A process forked after the directory was made shares its descriptor;
  // one that found it made by its name, or closed it, opens it.
  const platform::File made = LaunchDirectoryDescriptor();
  if (made != platform::kNoFile) return platform::NewUnnamedFileIn(made, close_on_exec);
  const platform::File directory = platform::OpenPrivateDirectory(LaunchDirectory());
  if (directory == platform::kNoFile) return platform::kNoFile;
  const platform::File file = platform::NewUnnamedFileIn(directory, close_on_exec);
  platform::CloseFile(directory);
  return file;
}

void RemoveUnusedLaunchDirectories() {
  if (!g_state.temp_problem.empty()) return;
  platform::RemoveUnusedPrivateDirectories(TempDirectory(), kLaunchDirectoryPrefix,
                                           ProcessTableShowsAlive);
}

void RemoveLaunchDirectoryNow() {
  if (g_state.made && g_state.launch_directory && IsLaunchOwner() &&
      platform::IsOwnPrivateDirectory(*g_state.launch_directory))
    platform::RemoveTree(*g_state.launch_directory);
}

bool IsLaunchOwner() { return g_state.launch_directory && g_state.owner == platform::ProcessId(); }

bool LaunchDirectoryChosen() { return g_state.launch_directory.has_value(); }

bool LaunchDirectoryMade() { return g_state.made; }

void NameInterpreterLink(const std::string& started_as) {
  // A perl the program started through its $^X keeps that $^X: the
  // program's link, which lives as long as the program does. A build tool
  // writes its $^X into a Makefile that the program runs after this perl
  // has ended.
  if (platform::IsAbsolutePath(started_as) &&
      (platform::IsRegularFileNoFollow(started_as) || platform::IsSymlink(started_as)) &&
      platform::SameFile(started_as, platform::ExecutablePath())) {
    g_state.interpreter_link = started_as;
    g_state.link_inherited = true;
    return;
  }
  // In the system's own form: shells read it as the program's name.
  g_state.interpreter_link =
      platform::SystemPathForm(platform::JoinPath(LaunchDirectory(), platform::kInterpreterFileName));
}

const std::string& InterpreterLink() { return g_state.interpreter_link; }

bool InterpreterLinkInherited() { return g_state.link_inherited; }

namespace {

// Makes `path` the file the program started from: a new name of it where
// the system allows one, a copy of it otherwise. A program whose archive
// is another file (LOAD.INI's sourceFile) gets a symbolic link to the
// executable, which runs that file's code again.
bool MakeInterpreterFile(const std::string& path) {
  if (platform::LinkRunningExecutable(path)) return true;
  const OpenedArchive* archive = CurrentArchive();
  if (archive == nullptr || !CurrentConfiguration().source_file.empty())
    return platform::MakeSymlink(platform::ExecutablePath(), path);
  // The archive is the executable, mapped whole: its bytes are the file.
  const char* bytes = archive->BytesFrom(0);
  const platform::File out = bytes != nullptr ? platform::CreateExclusive(path) : platform::kNoFile;
  if (out == platform::kNoFile) return false;
  const bool written = platform::WriteAll(out, bytes, static_cast<size_t>(archive->identity().size));
  platform::CloseFile(out);
  return written;
}

}  // namespace

bool EnsureInterpreterLink() {
  if (g_state.interpreter_link.empty()) return false;
  if (g_state.link_inherited) {
    return platform::IsRegularFileNoFollow(g_state.interpreter_link) ||
           platform::IsSymlink(g_state.interpreter_link);
  }
  if (!EnsureLaunchDirectory()) return false;
  const std::string& link = g_state.interpreter_link;
  if (platform::IsRegularFileNoFollow(link) || platform::IsSymlink(link)) return true;
  // Made under a name of its own and renamed into place: a process that
  // finds "perl" finds it whole, and processes of the program that make it
  // at once each end with the same file.
  const std::string part = link + ".part-" + platform::RandomName(12);
  if (MakeInterpreterFile(part) && platform::RenameFile(part, link)) return true;
  g_state.error = "cannot make " + link + ": " + platform::LastErrorText();
  platform::DeleteFile(part);
  return false;
}

void TellMissingInterpreterLink() {
  // Said once: the program's $^X will not start.
  if (g_state.link_failure_told || g_state.interpreter_link.empty()) return;
  g_state.link_failure_told = true;
  platform::PrintStderr("tarvonix: no $^X link: %s\n", g_state.error.c_str());
}

void ResetLaunchDirectoryForTesting() {
  if (g_state.made && g_state.launch_directory) platform::RemoveTree(*g_state.launch_directory);
  platform::CloseFile(g_state.lock);
  platform::CloseFile(g_state.directory);
  g_state = LaunchDirectoryState();
}
