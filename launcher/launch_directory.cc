#include "launcher/launch_directory.h"

#include <optional>

#include "platform/files.h"
#include "platform/processes.h"

namespace {

std::optional<std::string> g_temp_directory;
std::optional<std::string> g_launch_directory;
bool g_launch_directory_made = false;
int g_launch_owner = 0;
std::string g_interpreter_link;  // empty until the launch names it

}  // namespace

const std::string& TempDirectory() {
  if (!g_temp_directory) {
    // An empty TEMP still counts: it was set on purpose. Where neither TEMP
    // nor TMP is set, use the Unix variable and then /tmp, never the current
    // directory: that is not a safe place for native libraries.
    if (auto temp = platform::GetEnvironment("TEMP")) {
      g_temp_directory = *temp;
    } else if (auto tmp = platform::GetEnvironment("TMP")) {
      g_temp_directory = *tmp;
    } else if (auto tmpdir = platform::GetEnvironment("TMPDIR"); tmpdir && !tmpdir->empty()) {
      g_temp_directory = *tmpdir;
    } else {
      g_temp_directory = platform::SystemTemporaryDirectory();
    }
  }
  return *g_temp_directory;
}

const std::string& LaunchDirectory() {
  if (!g_launch_directory) {
    // Absolute, so that the program may change its current directory.
    std::string parent =
        TempDirectory().empty() ? "" : platform::AbsolutePath(TempDirectory()).value_or(TempDirectory());
    if (parent.empty() || parent.back() != '/') parent += '/';
    g_launch_directory = parent + "tarvonix-" + platform::RandomName(16);
    g_launch_owner = platform::ProcessId();
  }
  return *g_launch_directory;
}

bool EnsureLaunchDirectory() {
  if (!g_launch_directory_made) {
    const std::string& directory = LaunchDirectory();
    // Made now, or made earlier by this launch (a forked child of the
    // program, say): anything else at that name is not ours to use.
    g_launch_directory_made =
        platform::MakeDirectory(directory) || platform::IsOwnPrivateDirectory(directory);
  }
  return g_launch_directory_made;
}

bool IsLaunchOwner() { return g_launch_directory && g_launch_owner == platform::ProcessId(); }

bool LaunchDirectoryChosen() { return g_launch_directory.has_value(); }

void NameInterpreterLink() { g_interpreter_link = LaunchDirectory() + "/perl"; }

const std::string& InterpreterLink() { return g_interpreter_link; }

bool EnsureInterpreterLink() {
  if (g_interpreter_link.empty() || !EnsureLaunchDirectory()) return false;
  return platform::IsSymlink(g_interpreter_link) ||
         platform::MakeSymlink(platform::ExecutablePath(), g_interpreter_link);
}

void ResetLaunchDirectoryForTesting() {
  if (g_launch_directory_made && g_launch_directory) platform::RemoveDirectory(*g_launch_directory);
  g_temp_directory.reset();
  g_launch_directory.reset();
  g_launch_directory_made = false;
  g_interpreter_link.clear();
}
