#include "launcher/interpreter_argv.h"

#include <cstring>
#include <optional>

#include "platform/platform.h"
#include "util/strings.h"

namespace {

std::optional<std::string> g_temp_directory;
std::optional<std::string> g_launch_directory;
bool g_launch_directory_made = false;
int g_launch_owner = 0;

// InterpreterArgv and the strings it owns. Entries that are the process's
// own arguments or constants are not copies; the temporary directory and the
// options words are kept here for the whole run.
std::vector<char*>* g_interpreter_argv = nullptr;
std::vector<std::string>* g_argv_texts = nullptr;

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

std::vector<std::string> SplitOptionsLine(const std::string& options_line) {
  return util::SplitWords(options_line, " ");
}

void BuildInterpreterArgv(int& argc, char**& argv, const std::string& options_line) {
  ReleaseInterpreterArgv();
  g_interpreter_argv = new std::vector<char*>();
  std::vector<char*>& out = *g_interpreter_argv;
  auto constant = [](const char* text) { return const_cast<char*>(text); };
  // Every options word is passed on, however many there are. The texts are
  // reserved up front so the pointers handed to the interpreter stay valid.
  std::vector<std::string> words = SplitOptionsLine(options_line);
  g_argv_texts = new std::vector<std::string>();
  g_argv_texts->reserve(1 + words.size());
  g_argv_texts->push_back(LaunchDirectory());
  for (const std::string& word : words) g_argv_texts->push_back(word);

  out.push_back(argc > 0 ? argv[0] : constant("tarvonix"));
  out.push_back(constant("-I"));
  out.push_back(constant(kStorageDirectory));
  out.push_back(constant("-I"));
  out.push_back(g_argv_texts->at(0).data());
  out.push_back(constant("-I"));
  out.push_back(constant("lib/site"));
  for (size_t i = 1; i < g_argv_texts->size(); ++i) out.push_back((*g_argv_texts)[i].data());
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "-tvx_", 5) == 0) continue;
    out.push_back(argv[i]);
  }
  argc = static_cast<int>(out.size());
  out.push_back(nullptr);
  argv = out.data();
}

void ReleaseInterpreterArgv() {
  delete g_interpreter_argv;
  g_interpreter_argv = nullptr;
  delete g_argv_texts;
  g_argv_texts = nullptr;
}

void ResetInterpreterArgvForTesting() {
  ReleaseInterpreterArgv();
  if (g_launch_directory_made && g_launch_directory) platform::RemoveDirectory(*g_launch_directory);
  g_temp_directory.reset();
  g_launch_directory.reset();
  g_launch_directory_made = false;
}
