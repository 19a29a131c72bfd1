// Setting the interpreter up: the hooks installed before any interpreter
// exists, and what the launch adds while perl parses ($0, $^X, the library
// roots of the advice lines).
#include "launcher/hooks/interpreter_hooks.h"

#include "archive/entry_naming.h"
#include "launcher/interpreter_host.h"
#include "launcher/launch_directory.h"
#include "platform/console.h"
#include "platform/heap.h"
#include "runtime/module_names.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <string.h>

#include <atomic>
#include <string>
#include <vector>

namespace hooks {

namespace {
bool g_constructed = false;
bool g_main_script_opened = false;
}  // namespace

PerlInterpreter* LiveInterpreter() {
  if (!g_constructed || CurrentInterpreter == nullptr) return nullptr;
  return static_cast<PerlInterpreter*>(PERL_GET_CONTEXT);
}

void SetInterpreterConstructed(bool constructed) { g_constructed = constructed; }

bool MainScriptOpened() { return g_main_script_opened; }
void SetMainScriptOpened(bool opened) { g_main_script_opened = opened; }

}  // namespace hooks

using namespace hooks;

namespace {

// The runtime writes its lines straight to standard output; whatever the
// program has printed before must come out first.
void FlushInterpreterStdout() {
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl == nullptr) return;
  PerlIO* out = PerlIO_stdout();
  if (out != nullptr) PerlIO_flush(out);
}

// The value $0 is to take (empty once it has).
std::string g_program_name;
Perl_keyword_plugin_t g_next_keyword_plugin = nullptr;

// Sets $0 as perl sets it from the command line: the value alone, tainted
// like the rest of the command line under -T. An assignment would run $0's
// magic, which retitles the process (ps, pgrep and killall would see a
// truncated path instead of the program's name, and lose its arguments).
void SetProgramName(PerlInterpreter* my_perl) {
  if (g_program_name.empty() || my_perl == nullptr || my_perl != CurrentInterpreter) return;
  GV* program = gv_fetchpvs("0", GV_ADD | GV_NOTQUAL, SVt_PV);
  const bool tainted = TAINT_get;
  TAINT;
  sv_setpvn(GvSV(program), g_program_name.data(), g_program_name.size());
  TAINT_set(tainted);
  std::string().swap(g_program_name);
}

// perl asks the keyword plugins about each word it compiles; the first one
// comes before any of the program's code (BEGIN, use) can run.
int KeywordSettingProgramName(pTHX_ char* keyword, STRLEN length, OP** op) {
  if (!g_program_name.empty()) SetProgramName(LiveInterpreter());
  return g_next_keyword_plugin(aTHX_ keyword, length, op);
}

}  // namespace

void InstallInterpreterHooks() {
  InstallRequireNoting();
  platform::SetStdoutFlushHook(FlushInterpreterStdout);
}

void InterpreterConstructed(void* interpreter) {
  SetInterpreterConstructed(interpreter != nullptr);
  SetMainScriptOpened(false);
  if (interpreter != nullptr) {
    dTHXa(static_cast<PerlInterpreter*>(interpreter));
    MapHeapWhileCompiling(aTHX);
  }
}

namespace {

// The launch directory, on the include list after the storage directory
// (and before lib/site), as if named by -I there: without looking for
// version and architecture directories below it, which a directory not
// made yet cannot hold.
void AddLaunchDirectoryToIncludeList(pTHX) {
  AV* inc = GvAVn(PL_incgv);
  SSize_t after = -1;
  for (SSize_t i = 0; i <= av_top_index(inc); ++i) {
    SV** entry = av_fetch(inc, i, 0);
    if (entry != nullptr && SvPOK(*entry) && strcmp(SvPVX(*entry), archive::kStorageDirectory) == 0) {
      after = i;
      break;
    }
  }
  const std::string& directory = LaunchDirectory();
  SV* name = newSVpvn(directory.data(), directory.size());
  const SSize_t at = after + 1;
  const SSize_t top = av_top_index(inc);
  av_extend(inc, top + 1);
  for (SSize_t i = top; i >= at; --i) {
    SV** moved = av_fetch(inc, i, 0);
    av_store(inc, i + 1, moved != nullptr ? SvREFCNT_inc_simple(*moved) : nullptr);
  }
  av_store(inc, at, name);
}

// $^X's get magic where the link is made on the program's first read of it
// (InterpreterLinkMadeOnRead): a program that starts $^X, or looks at its
// file, has read it. Once made, each read costs a flag.
int MakeLinkOnRead(pTHX_ SV*, MAGIC*) {
  // Threads and pseudo-processes read it too.
  static std::atomic<bool> made{false};
  if (!made.load(std::memory_order_relaxed) && EnsureInterpreterLink()) made = true;
  return 0;
}
const MGVTBL kMakeLinkOnRead = {MakeLinkOnRead, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

void InterpreterParsing(void* interpreter) {
  dTHXa(static_cast<PerlInterpreter*>(interpreter));
  if (InArchiveMode()) AddLaunchDirectoryToIncludeList(aTHX);

  // Advice lines name a module found on disk by its path below the include
  // directory; perl's own library directories are absolute paths.
  // The same directories are where an installed copy of a packed XS
  // library is looked for (archived_libraries.h).
  std::vector<std::string> roots;
  AV* inc = GvAVn(PL_incgv);
  roots.reserve(static_cast<size_t>(av_top_index(inc) + 1));
  for (SSize_t i = 0; i <= av_top_index(inc); ++i) {
    SV** entry = av_fetch(inc, i, 0);
    if (entry == nullptr || !SvPOK(*entry) || SvCUR(*entry) == 0 || SvPVX(*entry)[0] != '/') continue;
    roots.emplace_back(SvPVX(*entry), SvCUR(*entry));
  }
  SetLibraryRoots(std::move(roots));
  // The program's compile comes next.
  platform::PrefaultHeapGrowth();

  // A packaged program's $0 is the executable as the user started it, the
  // way the kernel hands a script's path to its interpreter: FindBin, -f $0
  // and "$FindBin::Bin/../lib" then work. Messages, __FILE__ and caller keep
  // the script's own name. perl sets $0 after this initialiser returns; the
  // program's value goes in when perl first meets a word (or before the
  // program runs, if it has none), before any of the program's code can run.
  if (!InArchiveMode()) return;
  if (!CurrentConfiguration().acting_as_interpreter) {
    const char* started_as = PL_origargv && PL_origargv[0] ? PL_origargv[0] : "";
    g_program_name = strchr(started_as, '/') != nullptr ? std::string(started_as)
                                                         : CurrentConfiguration().executable_path;
    // Installs the wrap once: perl does nothing while the pointer is set.
    wrap_keyword_plugin(KeywordSettingProgramName, &g_next_keyword_plugin);
  }
  // $^X names the interpreter link (see PrepareLaunch), so that scripts the
  // program runs through $^X find the packaged modules. perl has set its own
  // already.
  const std::string& link = InterpreterLink();
  if (link.empty()) return;
  SV* interpreter_path = GvSVn(gv_fetchpvs("\030", GV_ADD | GV_NOTQUAL, SVt_PV));
  sv_setpvn(interpreter_path, link.data(), link.size());
  if (InterpreterLinkMadeOnRead())
    sv_magicext(interpreter_path, nullptr, PERL_MAGIC_ext, &kMakeLinkOnRead, nullptr, 0);
}

void InterpreterRunning(void* interpreter) {
  SetProgramName(static_cast<PerlInterpreter*>(interpreter));
}
