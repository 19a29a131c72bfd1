#include "launcher/interpreter_argv.h"

#include <cstring>

#include "archive/entry_naming.h"
#include "archive/options_line.h"
#include "launcher/launch_directory.h"
#include "platform/paths.h"
#include "platform/processes.h"

namespace {

// InterpreterArgv and the strings it owns. Entries that are the process's
// own arguments or constants are not copies; the temporary directory and the
// options words are kept here for the whole run.
std::vector<char*>* g_interpreter_argv = nullptr;
std::vector<std::string>* g_argv_texts = nullptr;

}  // namespace

void BuildInterpreterArgv(int& argc, char**& argv, const std::string& options_line) {
  ReleaseInterpreterArgv();
  g_interpreter_argv = new std::vector<char*>();
  std::vector<char*>& out = *g_interpreter_argv;
  auto constant = [](const char* text) { return const_cast<char*>(text); };
  // Every options word is passed on, however many there are. The texts are
  // reserved up front so the pointers handed to the interpreter stay valid.
  std::vector<std::string> words = archive::SplitOptionsLine(options_line);
  g_argv_texts = new std::vector<std::string>();
  g_argv_texts->reserve(1 + words.size());
  // Site modules shipped beside the program: next to the executable, never
  // relative to the current directory (which may be anyone's).
  g_argv_texts->push_back(platform::JoinPath(platform::DirectoryOf(platform::ExecutablePath()), "lib/site"));
  for (const std::string& word : words) g_argv_texts->push_back(word);

  // The launch directory comes second on the include list, but is put
  // there while perl parses (InterpreterParsing), not by -I: perl looks for
  // version and architecture directories below each -I directory, and the
  // launch directory is never there yet.
  out.push_back(argc > 0 ? argv[0] : constant("tarvonix"));
  out.push_back(constant("-I"));
  out.push_back(constant(archive::kStorageDirectory));
  out.push_back(constant("-I"));
  out.push_back(g_argv_texts->at(0).data());
  // -tvx_compile (the packer's check): the program is compiled, not run,
  // as under perl -c.
  bool compile_only = false;
  for (int i = 1; i < argc; ++i) compile_only = compile_only || std::strcmp(argv[i], "-tvx_compile") == 0;
  for (size_t i = 1; i < g_argv_texts->size(); ++i) {
    if (compile_only && !words.empty() && i + 1 == g_argv_texts->size()) out.push_back(constant("-c"));
    out.push_back((*g_argv_texts)[i].data());
  }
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
  ResetLaunchDirectoryForTesting();
}
