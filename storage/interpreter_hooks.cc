// How the unchanged perl library is made to read its program from the archive.
//
// perl opens, stats and loads files through a handful of C library calls.
// The runtime is linked with the linker's --wrap for exactly those calls, so
// every reference to open64 (and friends) from libperl.a lands in the
// __wrap_ functions below; __real_open64 is the C library's. The wraps look
// at the interpreter's current op to see what perl is doing, and act only
// where the runtime has something to say:
//
//   main script      perl_parse opens the script named on the command line
//                    with no op running and the path equal to
//                    PL_origfilename: served through OpenScript.
//   require / do     each include-list candidate "dir/name" (op require or
//                    dofile) is served through OpenScript; perl's own ".pmc"
//                    probes and names that are not searched ("/x", "./x",
//                    "../x") are left to the disk.
//   served bytes     a StorageFile becomes a sealed in-memory descriptor, so
//                    perl reads, seeks, closes (and hands to DATA) an
//                    ordinary read-only file; closing it releases the copy.
//   stat             a path containing TARVONIX_STORAGE or "/Tk/." succeeds
//                    with an all-zero record without touching the disk.
//   trace lines      with debug_win32 on: opendir, open() of a file by name,
//                    -T/-B and truncate by name print their "DBG:" lines.
//   dlopen           DynaLoader's loads: linked-in extensions get the
//                    executable's own handle; others load their sibling
//                    libraries first (the altered search path).
//   fork / exec /    every process of the program shares the launch's
//   _exit            files and the last one to end removes them; the
//                    interpreter link ($^X) is made before anything is
//                    started.
//
// The runtime's own calls do not reach the wraps: the OS layer calls the
// __real_ functions through its system-call table (platform/system_calls.h),
// which main fills before anything else runs. A wrap only acts while an
// interpreter of the program is the current perl context, so calls made
// before the interpreter exists, after it is gone, or from threads perl
// knows nothing of pass through unchanged.
//
// To tell an include candidate from a name perl opens directly, the hooks
// need the name given to require/do. The require and dofile ops are wrapped
// (PL_ppaddr, before any code is compiled) to note that name while perl
// searches for it.

// Our headers first: perl.h defines macros (Move, Copy...) that clash with
// ordinary C++ names.
#include "archive/extraction.h"

#include <EXTERN.h>
#include <perl.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "launcher/interpreter_argv.h"
#include "launcher/interpreter_host.h"
#include "launcher/launch_options.h"
#include "platform/platform.h"
#include "storage/interpreter_hooks.h"
#include "storage/open_script.h"
#include "storage/static_extensions.h"
#include "storage/storage_key.h"
#include "util/strings.h"

extern "C" {
int __real_open64(const char* path, int flags, ...);
int __real___open64_2(const char* path, int flags);
int __real_stat64(const char* path, struct stat64* st);
int __real_lstat64(const char* path, struct stat64* st);
DIR* __real_opendir(const char* name);
int __real_truncate64(const char* path, off64_t length);
void* __real_dlopen(const char* file, int mode);
int __real_execv(const char* path, char* const argv[]);
int __real_execvp(const char* file, char* const argv[]);
pid_t __real_fork();

int __wrap_open64(const char* path, int flags, ...);
int __wrap___open64_2(const char* path, int flags);
int __wrap_stat64(const char* path, struct stat64* st);
int __wrap_lstat64(const char* path, struct stat64* st);
DIR* __wrap_opendir(const char* name);
int __wrap_truncate64(const char* path, off64_t length);
void* __wrap_dlopen(const char* file, int mode);
int __wrap_execv(const char* path, char* const argv[]);
int __wrap_execvp(const char* file, char* const argv[]);
int __wrap_execl(const char* path, const char* arg, ...);
pid_t __wrap_fork();
}

namespace {

bool g_constructed = false;
bool g_main_script_opened = false;

// The file name given to the require or do being executed, while perl
// searches for it: the op, and the string SV perl's own stack holds for it.
// Plain pointers only: when the require dies perl leaves this frame by
// longjmp, which would skip any C++ destructor.
struct RequireName {
  const OP* op = nullptr;
  SV* name = nullptr;
  bool traced_missing = false;  // its "NOT FOUND" trace line is out
};
thread_local RequireName g_require;
Perl_ppaddr_t g_original_require = nullptr;
Perl_ppaddr_t g_original_dofile = nullptr;

// The interpreter running on this thread: the one the launcher made, or one
// that perl cloned from it for a thread (use threads). Null in threads perl
// knows nothing of, and before construction or after destruction.
PerlInterpreter* LiveInterpreter() {
  if (!g_constructed || CurrentInterpreter == nullptr) return nullptr;
  return static_cast<PerlInterpreter*>(PERL_GET_CONTEXT);
}

// The interpreter the hooks serve, or null when the call is not perl's.
PerlInterpreter* ServedInterpreter() { return LiveInterpreter(); }

bool TraceWin32() { return CurrentLaunchOptions().debug_win32 != 0; }

int CurrentOpType(pTHX) { return PL_op ? PL_op->op_type : -1; }

// A name that require/do opens as it is instead of searching @INC.
bool IsUnsearchedName(const std::string& name) {
  return name.compare(0, 1, "/") == 0 || name.compare(0, 2, "./") == 0 ||
         name.compare(0, 3, "../") == 0;
}

// ---- Noting the name of a require or do ---------------------------------

OP* RequireNotingName(pTHX) {
  SV* argument = *PL_stack_sp;
  const RequireName saved = g_require;
  g_require = RequireName();
  if (argument != nullptr) {
    // Fetch a tied or magical value and stringify an object once, here, and
    // hand perl the plain result: perl then sees the same value, and the
    // hooks know the very name perl searches for.
    SvGETMAGIC(argument);
    const bool version = PL_op->op_type == OP_REQUIRE && !SvROK(argument) &&
                         (SvNIOKp(argument) || SvVOK(argument));
    if (SvGMAGICAL(argument) || SvROK(argument)) {
      if (version) {
        argument = sv_mortalcopy_flags(argument, SV_NOSTEAL);
      } else {
        STRLEN length;
        const char* text = SvPV_nomg_const(argument, length);
        argument = newSVpvn_flags(text, length, SVs_TEMP | (SvUTF8(argument) ? SVf_UTF8 : 0));
      }
      *PL_stack_sp = argument;
    }
    if (!version) g_require = RequireName{PL_op, argument, false};
  }
  Perl_ppaddr_t original = PL_op->op_type == OP_DOFILE ? g_original_dofile : g_original_require;
  OP* next = original(aTHX);
  g_require = saved;
  return next;
}

// The name the running require or do searches for; nullptr when perl is
// doing something else.
const char* RequiredName(pTHX) {
  if (g_require.op == nullptr || g_require.op != PL_op) return nullptr;
  return SvPV_nolen_const(g_require.name);
}

// ---- Serving a file through OpenScript -----------------------------------

// Opens `path` through OpenScript and returns a descriptor perl can read as
// an ordinary file: the archive's bytes in a sealed memory file, or a
// duplicate of the disk file's descriptor. -1 with errno as OpenScript left it.
int OpenThroughStorage(const char* path, int flags) {
  const bool close_on_exec = (flags & O_CLOEXEC) != 0;
  ScriptStream* stream = OpenScript(path, "r");
  if (stream == nullptr) return -1;
  int fd;
  int error;
  if (IsStorageFile(stream)) {
    const StorageFile* file = static_cast<const StorageFile*>(stream);
    fd = platform::MakeMemoryFile("tarvonix", file->data, static_cast<size_t>(file->length),
                                  close_on_exec);
  } else {
    fd = platform::DuplicateFile(platform::StreamFile(static_cast<FILE*>(stream)), close_on_exec);
  }
  error = errno;
  StorageClose(stream);
  errno = error;
  return fd;
}

enum class OpenRole {
  kPassThrough,   // not ours to change
  kServed,        // main script or include candidate: through OpenScript
  kTraceFopen,    // open() of a file by name, or require of an unsearched name
  kTraceOpen,     // -T / -B on a name
};

OpenRole ClassifyOpen(pTHX_ const char* path, int flags) {
  if ((flags & O_ACCMODE) != O_RDONLY) {
    return CurrentOpType(aTHX) == OP_OPEN ? OpenRole::kTraceFopen : OpenRole::kPassThrough;
  }
  switch (CurrentOpType(aTHX)) {
    case -1:
      // perl_parse opening the program: no op runs yet, and perl has just
      // set PL_origfilename to the script's name. (Under -e perl opens no
      // script at all: the program comes from the switches.)
      if (!g_main_script_opened && PL_phase == PERL_PHASE_START && PL_origfilename &&
          strcmp(path, PL_origfilename) == 0) {
        g_main_script_opened = true;
        return OpenRole::kServed;
      }
      return OpenRole::kPassThrough;
    case OP_REQUIRE:
    case OP_DOFILE: {
      const char* required = RequiredName(aTHX);
      if (required == nullptr) return OpenRole::kPassThrough;
      const std::string name(required);
      if (IsUnsearchedName(name)) {
        // A name under the storage directory can only be in the archive:
        // AutoLoader asks for "./TARVONIX_STORAGE/auto/..." when -r said
        // yes to the storage path (it does for root, which may read
        // anything).
        if (name.find(std::string(kStorageDirectory) + "/") != std::string::npos)
          return OpenRole::kServed;
        return OpenRole::kTraceFopen;
      }
      if (util::EndsWith(path, "/" + name)) return OpenRole::kServed;
      return OpenRole::kPassThrough;  // perl's "X.pmc" probe
    }
    case OP_OPEN:
      return OpenRole::kTraceFopen;
    case OP_FTTEXT:
    case OP_FTBINARY:
      return OpenRole::kTraceOpen;
    default:
      return OpenRole::kPassThrough;
  }
}

template <typename RealOpen>
int HookedOpen(const char* path, int flags, RealOpen real_open) {
  PerlInterpreter* my_perl = ServedInterpreter();
  if (my_perl == nullptr || path == nullptr) return real_open();
  switch (ClassifyOpen(aTHX_ path, flags)) {
    case OpenRole::kServed:
      return OpenThroughStorage(path, flags);
    case OpenRole::kTraceFopen: {
      int fd = real_open();
      if (TraceWin32()) {
        platform::PrintStdout(fd >= 0 ? "DBG: win32_fopen: %s FOUND\n"
                                      : "DBG: win32_fopen: %s NOT FOUND\n",
                              path);
      }
      return fd;
    }
    case OpenRole::kTraceOpen:
      if (TraceWin32()) platform::PrintStdout("DBG: win32_open: %s\n", path);
      return real_open();
    case OpenRole::kPassThrough:
      break;
  }
  return real_open();
}

// Whether a stat of `path` is perl checking an include candidate before it
// opens it (require and do stat each candidate first).
bool IsCandidateStat(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  if (required == nullptr) return false;
  const std::string name(required);
  return !IsUnsearchedName(name) && util::EndsWith(path, "/" + name);
}

// Whether a stat of `path` is perl checking a name that require or do opens
// as it is ("/x", "./x"): perl gives up there when the file is missing,
// before any open.
bool IsUnsearchedRequireStat(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  return required != nullptr && IsUnsearchedName(required) && strcmp(path, required) == 0;
}

int HookedStat(const char* path, struct stat64* st, bool follow_links) {
  PerlInterpreter* my_perl = ServedInterpreter();
  auto real_stat = [&] { return follow_links ? __real_stat64(path, st) : __real_lstat64(path, st); };
  if (my_perl == nullptr || path == nullptr) return real_stat();
  // The storage pseudo-directory (and, as perl/Tk expects on the original
  // platform, "/Tk/." paths) exists for every test, holds no file type and
  // no size, and never reaches the disk.
  if (strstr(path, "/Tk/.") != nullptr || strstr(path, kStorageDirectory) != nullptr) {
    memset(st, 0, sizeof *st);
    return 0;
  }
  // $^X names the interpreter link, made when first needed: also when the
  // program looks at it (-x $^X) before starting it.
  const std::string& link = CurrentLaunchState().interpreter_link;
  if (!link.empty() && link == path) {
    EnsureInterpreterLink();
  }
  int result = real_stat();
  if (result != 0 && follow_links && TraceWin32() && IsUnsearchedRequireStat(aTHX_ path)) {
    // Where the open would have failed, the trace still reports it (once:
    // perl checks the name twice).
    if (!g_require.traced_missing) {
      g_require.traced_missing = true;
      platform::PrintStdout("DBG: win32_fopen: %s NOT FOUND\n", path);
    }
    return result;
  }
  if (result != 0 && follow_links && IsCandidateStat(aTHX_ path)) {
    // A candidate missing on disk may still be in the archive: let perl go
    // on to open it, which asks OpenScript (and fails with the disk's own
    // error when neither has it).
    memset(st, 0, sizeof *st);
    return 0;
  }
  return result;
}

// ---- Output order ----------------------------------------------------------

// The runtime writes its lines straight to standard output; whatever the
// program has printed before must come out first.
void FlushInterpreterStdout() {
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl == nullptr) return;
  PerlIO* out = PerlIO_stdout();
  if (out != nullptr) PerlIO_flush(out);
}

}  // namespace

// ---- The wrapped C library calls ------------------------------------------

extern "C" int __wrap_open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return HookedOpen(path, flags, [&] { return __real_open64(path, flags, mode); });
}

extern "C" int __wrap___open64_2(const char* path, int flags) {
  return HookedOpen(path, flags, [&] { return __real___open64_2(path, flags); });
}

extern "C" int __wrap_stat64(const char* path, struct stat64* st) {
  return HookedStat(path, st, true);
}

extern "C" int __wrap_lstat64(const char* path, struct stat64* st) {
  return HookedStat(path, st, false);
}

extern "C" DIR* __wrap_opendir(const char* name) {
  if (ServedInterpreter() != nullptr && TraceWin32()) {
    platform::PrintStdout("DBG: win32_opendir: %s\n", name);
  }
  return __real_opendir(name);
}

extern "C" int __wrap_truncate64(const char* path, off64_t length) {
  PerlInterpreter* my_perl = ServedInterpreter();
  if (my_perl != nullptr && TraceWin32() && CurrentOpType(aTHX) == OP_TRUNCATE) {
    platform::PrintStdout("DBG: win32_open: %s\n", path);
  }
  return __real_truncate64(path, length);
}

extern "C" void* __wrap_dlopen(const char* file, int mode) {
  if (ServedInterpreter() == nullptr || file == nullptr) return __real_dlopen(file, mode);
  if (IsStaticExtension(file)) return __real_dlopen(nullptr, mode);
  return platform::LoadLibraryWithSiblings(file, mode);
}

// Whatever the program starts may be $^X, the interpreter link: it is made
// here, the first time it can be needed, not at every launch. A process that
// runs exec stops using the launch's files (see archive::BeforeExec).
static void BeforeExec() {
  const LaunchState& launch = CurrentLaunchState();
  if (!launch.archive_opened || launch.stand_alone) return;
  EnsureInterpreterLink();
  archive::BeforeExec();
}

static void AfterFailedExec() {
  const LaunchState& launch = CurrentLaunchState();
  if (launch.archive_opened && !launch.stand_alone) archive::AfterFailedExec();
}

extern "C" int __wrap_execv(const char* path, char* const argv[]) {
  BeforeExec();
  int result = __real_execv(path, argv);
  AfterFailedExec();
  return result;
}

extern "C" int __wrap_execvp(const char* file, char* const argv[]) {
  BeforeExec();
  int result = __real_execvp(file, argv);
  AfterFailedExec();
  return result;
}

// Every process the program forks shares the launch's files: it is counted
// before it exists, so that its parent cannot remove them under it.
extern "C" pid_t __wrap_fork() {
  archive::BeforeFork();
  pid_t pid = __real_fork();
  if (pid < 0) archive::AfterFailedFork();
  return pid;
}

// A process that ends with _exit (perl's child after a failed exec,
// POSIX::_exit as IPC::Open3 uses it) still stops using the launch's files.
// Defined here rather than wrapped: the executable exports it, so the XS
// modules' calls (POSIX.so) come here too, not only libperl's.
extern "C" [[noreturn]] void _exit(int status) {
  archive::BeforeImmediateExit();
  platform::ExitProcessNow(status);
}

extern "C" [[noreturn]] void _Exit(int status) { _exit(status); }

// perl runs shell commands with execl(sh, "sh", "-c", command, NULL).
extern "C" int __wrap_execl(const char* path, const char* arg, ...) {
  std::vector<char*> argv{const_cast<char*>(arg)};
  va_list args;
  va_start(args, arg);
  while (argv.back() != nullptr) argv.push_back(va_arg(args, char*));
  va_end(args);
  return __wrap_execv(path, argv.data());
}

// ---- Installation -----------------------------------------------------------

void InstallInterpreterHooks() {
  // Ops take their function from PL_ppaddr when they are built, so this must
  // happen before any code is compiled; PL_ppaddr is shared by interpreters.
  if (g_original_require == nullptr) {
    g_original_require = PL_ppaddr[OP_REQUIRE];
    g_original_dofile = PL_ppaddr[OP_DOFILE];
    PL_ppaddr[OP_REQUIRE] = RequireNotingName;
    PL_ppaddr[OP_DOFILE] = RequireNotingName;
  }
  platform::SetStdoutFlushHook(FlushInterpreterStdout);
}

void InterpreterConstructed(void* interpreter) {
  g_constructed = interpreter != nullptr;
  g_main_script_opened = false;
}

void InterpreterParsing(void* interpreter) {
  PerlInterpreter* my_perl = static_cast<PerlInterpreter*>(interpreter);

  // Advice lines name a module found on disk by its path below the include
  // directory; perl's own library directories are absolute paths.
  std::vector<std::string> roots;
  AV* inc = GvAVn(PL_incgv);
  for (SSize_t i = 0; i <= av_top_index(inc); ++i) {
    SV** entry = av_fetch(inc, i, 0);
    if (entry == nullptr || !SvPOK(*entry)) continue;
    std::string dir(SvPVX(*entry), SvCUR(*entry));
    if (!dir.empty() && dir[0] == '/') roots.push_back(dir);
  }
  SetLibraryRoots(roots);

  // A packaged program's $0 is the executable as the user started it, the
  // way the kernel hands a script's path to its interpreter: FindBin, -f $0
  // and "$FindBin::Bin/../lib" then work. Messages, __FILE__ and caller keep
  // the script's own name. perl sets $0 after this initialiser returns, so
  // the assignment goes first into the program's preamble (where -M puts its
  // "use" lines), hex-encoded so no path can change the code.
  const LaunchState& launch = CurrentLaunchState();
  if (!launch.archive_opened || launch.stand_alone) return;
  std::string preamble;
  if (!launch.acting_as_interpreter) {
    const char* started_as = PL_origargv && PL_origargv[0] ? PL_origargv[0] : "";
    std::string program = strchr(started_as, '/') != nullptr ? std::string(started_as)
                                                                : platform::ExecutablePath();
    preamble += "$0 = pack(q{H*}, q{" + util::HexOf(program) + "});";
  }
  // $^X names the interpreter link (see PrepareLaunch), so that scripts the
  // program runs through $^X find the packaged modules.
  if (!launch.interpreter_link.empty())
    preamble += "$^X = pack(q{H*}, q{" + util::HexOf(launch.interpreter_link) + "});";
  if (preamble.empty()) return;
  SV* line = newSVpvf("BEGIN { %s }", preamble.c_str());
  if (PL_preambleav == nullptr) PL_preambleav = newAV();
  av_unshift(PL_preambleav, 1);
  av_store(PL_preambleav, 0, line);
}
