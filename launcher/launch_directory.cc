#include "launcher/launch_directory.h"

#include <optional>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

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
  // The made directory, and this program's shared hold on its lock.
  platform::File directory = platform::kNoFile;
  platform::File lock = platform::kNoFile;
  void (*made_handler)() = nullptr;
  std::string interpreter_link;  // empty until the launch names it
  bool link_failure_told = false;
};

LaunchDirectoryState g_state;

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
  if (g_state.directory == platform::kNoFile) return false;
  const platform::File exclusive = platform::LockIfUnused(g_state.directory, g_state.lock);
  g_state.lock = platform::kNoFile;
  // Held (exclusively) until the process ends: no later start removes the
  // directory under this process's own removal.
  return exclusive != platform::kNoFile;
}

platform::File LaunchDirectoryLock() { return g_state.lock; }

void RemoveUnusedLaunchDirectories() {
  if (!g_state.temp_problem.empty()) return;
  platform::RemoveUnusedPrivateDirectories(TempDirectory(), kLaunchDirectoryPrefix);
}

void RemoveLaunchDirectoryNow() {
  if (g_state.made && g_state.launch_directory && IsLaunchOwner() &&
      platform::IsOwnPrivateDirectory(*g_state.launch_directory))
    platform::RemoveTree(*g_state.launch_directory);
}

bool IsLaunchOwner() { return g_state.launch_directory && g_state.owner == platform::ProcessId(); }

bool LaunchDirectoryChosen() { return g_state.launch_directory.has_value(); }

bool LaunchDirectoryMade() { return g_state.made; }

void NameInterpreterLink() { g_state.interpreter_link = LaunchDirectory() + "/perl"; }

const std::string& InterpreterLink() { return g_state.interpreter_link; }

bool EnsureInterpreterLink() {
  if (g_state.interpreter_link.empty()) return false;
  if (!EnsureLaunchDirectory()) {
    // Said once: the program's $^X will not start.
    if (!g_state.link_failure_told)
      platform::PrintStderr("tarvonix: no $^X link: %s\n", g_state.error.c_str());
    g_state.link_failure_told = true;
    return false;
  }
  return platform::IsSymlink(g_state.interpreter_link) ||
         platform::MakeSymlink(platform::ExecutablePath(), g_state.interpreter_link);
}

void ResetLaunchDirectoryForTesting() {
  if (g_state.made && g_state.launch_directory) platform::RemoveTree(*g_state.launch_directory);
  platform::CloseFile(g_state.lock);
  platform::CloseFile(g_state.directory);
  g_state = LaunchDirectoryState();
}
