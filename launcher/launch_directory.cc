#include "launcher/launch_directory.h"

#include <optional>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace {

constexpr char kLaunchDirectoryPrefix[] = "tarvonix-";

std::optional<std::string> g_temp_directory;
std::string g_temp_problem;  // why no temporary directory is safe; empty when one is
std::optional<std::string> g_launch_directory;
bool g_launch_directory_made = false;
int g_launch_owner = 0;
std::string g_interpreter_link;  // empty until the launch names it
std::string g_launch_error;
// The made directory, and this program's shared hold on its lock.
platform::File g_directory = platform::kNoFile;
platform::File g_lock = platform::kNoFile;
void (*g_made_handler)() = nullptr;

}  // namespace

const std::string& TempDirectory() {
  if (!g_temp_directory) {
    // Never the current directory, never one where others could swap what
    // we write: each candidate is checked (platform::IsSafeTemporaryDirectory)
    // and an unsafe one is skipped, with a line saying why. Empty counts as
    // unset.
    for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
      const std::optional<std::string> value = platform::GetEnvironment(variable);
      if (!value || value->empty()) continue;
      std::string resolved, reason;
      if (platform::IsSafeTemporaryDirectory(*value, &resolved, &reason)) {
        g_temp_directory = resolved;
        return *g_temp_directory;
      }
      platform::PrintStderr("tarvonix: not using %s=%s as the temporary directory: %s\n", variable,
                            value->c_str(), reason.c_str());
    }
    const std::string system = platform::SystemTemporaryDirectory();
    std::string resolved, reason;
    if (platform::IsSafeTemporaryDirectory(system, &resolved, &reason)) {
      g_temp_directory = resolved;
    } else {
      // Named all the same, but nothing is ever made there.
      g_temp_directory = system;
      g_temp_problem = "no safe temporary directory (" + system + ": " + reason + ")";
    }
  }
  return *g_temp_directory;
}

const std::string& LaunchDirectory() {
  if (!g_launch_directory) {
    g_launch_directory =
        platform::JoinPath(TempDirectory(), kLaunchDirectoryPrefix + platform::RandomName(16));
    g_launch_owner = platform::ProcessId();
  }
  return *g_launch_directory;
}

bool EnsureLaunchDirectory() {
  if (g_launch_directory_made) return true;
  const std::string& directory = LaunchDirectory();
  if (!g_temp_problem.empty()) {
    g_launch_error = "cannot make a private directory: " + g_temp_problem;
    return false;
  }
  // What earlier programs of this user left behind when they were killed
  // goes before this one adds its own.
  RemoveUnusedLaunchDirectories();
  std::string reason;
  g_directory = platform::KeepOutOfTheWay(
      platform::MakePrivateDirectoryIn(TempDirectory(), platform::BaseName(directory), &reason));
  if (g_directory != platform::kNoFile) {
    g_lock = platform::KeepOutOfTheWay(platform::CreateUserLock(g_directory));
    if (g_lock == platform::kNoFile) {
      g_launch_error = "cannot make the lock file in " + directory;
      platform::RemoveTreeAt(platform::kNoFile, directory.c_str());
      platform::CloseFile(g_directory);
      g_directory = platform::kNoFile;
      return false;
    }
    g_launch_directory_made = true;
  } else if (platform::IsOwnPrivateDirectory(directory)) {
    // Made earlier by this launch (a forked child of the program, say).
    g_launch_directory_made = true;
  } else {
    g_launch_error = reason;
  }
  if (g_launch_directory_made && g_made_handler != nullptr) g_made_handler();
  return g_launch_directory_made;
}

void OnLaunchDirectoryMade(void (*handler)()) { g_made_handler = handler; }


bool LaunchDirectoryUnusedByOthers() {
  if (g_directory == platform::kNoFile) return false;
  const platform::File exclusive = platform::LockIfUnused(g_directory, g_lock);
  g_lock = platform::kNoFile;
  // Held (exclusively) until the process ends: no later start removes the
  // directory under this process's own removal.
  return exclusive != platform::kNoFile;
}

platform::File LaunchDirectoryLock() { return g_lock; }

void RemoveUnusedLaunchDirectories() {
  if (!g_temp_problem.empty()) return;
  platform::RemoveUnusedPrivateDirectories(TempDirectory(), kLaunchDirectoryPrefix);
}

void RemoveLaunchDirectoryNow() {
  if (g_launch_directory_made && g_launch_directory && IsLaunchOwner() &&
      platform::IsOwnPrivateDirectory(*g_launch_directory))
    platform::RemoveTree(*g_launch_directory);
}

bool IsLaunchOwner() { return g_launch_directory && g_launch_owner == platform::ProcessId(); }

bool LaunchDirectoryChosen() { return g_launch_directory.has_value(); }

bool LaunchDirectoryMade() { return g_launch_directory_made; }

void NameInterpreterLink() { g_interpreter_link = LaunchDirectory() + "/perl"; }

const std::string& InterpreterLink() { return g_interpreter_link; }

bool EnsureInterpreterLink() {
  if (g_interpreter_link.empty()) return false;
  if (!EnsureLaunchDirectory()) {
    // Said once: the program's $^X will not start.
    static bool told = false;
    if (!told) platform::PrintStderr("tarvonix: no $^X link: %s\n", g_launch_error.c_str());
    told = true;
    return false;
  }
  return platform::IsSymlink(g_interpreter_link) ||
         platform::MakeSymlink(platform::ExecutablePath(), g_interpreter_link);
}

void ResetLaunchDirectoryForTesting() {
  if (g_launch_directory_made && g_launch_directory) platform::RemoveTree(*g_launch_directory);
  platform::CloseFile(g_lock);
  platform::CloseFile(g_directory);
  g_lock = g_directory = platform::kNoFile;
  g_temp_directory.reset();
  g_temp_problem.clear();
  g_launch_directory.reset();
  g_launch_directory_made = false;
  g_made_handler = nullptr;
  g_interpreter_link.clear();
  g_launch_error.clear();
}
