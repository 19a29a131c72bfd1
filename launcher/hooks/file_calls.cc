// The file calls perl makes: open (the main script and include candidates
// are served through OpenScript), stat, and the trace lines of opendir,
// open and truncate. See interpreter_hooks.h for the whole picture.
#include "archive/entry_naming.h"
#include "launcher/launch_directory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "runtime/entry_lookup.h"
#include "runtime/open_script.h"
#include "util/strings.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

extern "C" {
int __real_open64(const char* path, int flags, ...);
int __real___open64_2(const char* path, int flags);
int __real_stat64(const char* path, struct stat64* st);
int __real_lstat64(const char* path, struct stat64* st);
DIR* __real_opendir(const char* name);
int __real_truncate64(const char* path, off64_t length);

int __wrap_open64(const char* path, int flags, ...);
int __wrap___open64_2(const char* path, int flags);
int __wrap_stat64(const char* path, struct stat64* st);
int __wrap_lstat64(const char* path, struct stat64* st);
DIR* __wrap_opendir(const char* name);
int __wrap_truncate64(const char* path, off64_t length);
}

using namespace hooks;

namespace {

// Opens `path` through OpenScript and returns a descriptor perl can read as
// an ordinary file: the archive's bytes in a sealed memory file, or a
// duplicate of the disk file's descriptor. -1 with errno as OpenScript left it.
int OpenThroughStorage(pTHX_ const char* path, int flags) {
  bool from_archive = false;
  const int fd = OpenScriptFile(path, (flags & O_CLOEXEC) != 0, &from_archive);
  // A module perl found in "dir/Foo/Bar.pm" makes its loader look for the
  // module's shared object in "dir/auto/Foo/Bar/": the archive's, too.
  const char* required = RequiredName(aTHX);
  if (from_archive && required != nullptr && !archive::IsInStorageDirectory(path) &&
      archive::IsSearchedName(required) &&
      util::EndsWith(path, std::string("/") + required)) {
    NoteArchiveRoot(std::string(path, strlen(path) - strlen(required) - 1));
  }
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
      if (!MainScriptOpened() && PL_phase == PERL_PHASE_START && PL_origfilename &&
          strcmp(path, PL_origfilename) == 0) {
        SetMainScriptOpened(true);
        return OpenRole::kServed;
      }
      return OpenRole::kPassThrough;
    case OP_REQUIRE:
    case OP_DOFILE: {
      const char* required = RequiredName(aTHX);
      if (required == nullptr) return OpenRole::kPassThrough;
      const std::string name(required);
      if (!archive::IsSearchedName(name)) {
        // A name under the storage directory can only be in the archive:
        // AutoLoader asks for "./TARVONIX_STORAGE/auto/..." when -r said
        // yes to the storage path (it does for root, which may read
        // anything).
        if (archive::IsInStorageDirectory(name)) return OpenRole::kServed;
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
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl == nullptr || path == nullptr) return real_open();
  switch (ClassifyOpen(aTHX_ path, flags)) {
    case OpenRole::kServed:
      return OpenThroughStorage(aTHX_ path, flags);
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
  return archive::IsSearchedName(name) && util::EndsWith(path, "/" + name);
}

// Whether a stat of `path` is perl looking for the compiled form of an
// include candidate ("dir/Foo.pmc" for "Foo.pm").
bool IsPmcProbe(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  if (required == nullptr || !archive::IsSearchedName(required)) return false;
  const size_t length = strlen(path);
  return length > 1 && path[length - 1] == 'c' &&
         util::EndsWith(std::string(path, length - 1), "/" + std::string(required));
}

// Whether OpenScript traces each candidate perl opens: those lines need the
// open even of a candidate that is known to be missing.
bool TracesCandidateOpens() {
  const Configuration& settings = CurrentConfiguration();
  return settings.debug2 != 0 || settings.debug_notfound != 0;
}

// Whether a stat of `path` is perl checking a name that require or do opens
// as it is ("/x", "./x"): perl gives up there when the file is missing,
// before any open.
bool IsUnsearchedRequireStat(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  return required != nullptr && !archive::IsSearchedName(required) && strcmp(path, required) == 0;
}

// ---- Archived file -> regular file stat ----------------------------------
// perl's XSLoader loads an extension only when `-f` says its shared object
// (TARVONIX_STORAGE/auto/Foo/Foo.so) is a file; otherwise it falls back to
// DynaLoader, which plain perl never loads. A path at which the archive holds
// a file is therefore a regular read-only file of the entry's size.
// DynaLoader (which modules such as DBI still use) looks only into
// directories that `-d` confirms: "TARVONIX_STORAGE/auto/Foo/Bar" is one when
// the archive holds its extension "auto/Foo/Bar/Bar.so".
bool ArchivedFileStat(const char* path, struct stat64* st) {
  archive::EntryHeader entry;
  bool directory = false;
  if (!ArchivedFileAt(path, &entry)) {
    if (strstr(path, "/auto/") == nullptr) return false;
    std::string extension(path);
    while (!extension.empty() && extension.back() == '/') extension.pop_back();
    const size_t slash = extension.rfind('/');
    if (slash == std::string::npos) return false;
    extension += extension.substr(slash) + ".so";
    if (!ArchivedFileAt(extension.c_str(), &entry)) return false;
    directory = true;
  }
  memset(st, 0, sizeof *st);
  st->st_mode = directory ? S_IFDIR | 0555 : S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = directory ? 0 : entry.length();
  st->st_blksize = 4096;
  st->st_blocks = (st->st_size + 511) / 512;
  return true;
}

int HookedStat(const char* path, struct stat64* st, bool follow_links) {
  PerlInterpreter* my_perl = LiveInterpreter();
  auto real_stat = [&] { return follow_links ? __real_stat64(path, st) : __real_lstat64(path, st); };
  if (my_perl == nullptr || path == nullptr) return real_stat();
  // The storage pseudo-directory (and, as perl/Tk expects on the original
  // platform, "/Tk/." paths) exists for every test, holds no file type and
  // no size, and never reaches the disk.
  if (InArchiveMode() && ArchivedFileStat(path, st)) return 0;
  if (strstr(path, "/Tk/.") != nullptr || strstr(path, archive::kStorageDirectory) != nullptr) {
    // A candidate the archive does not hold is missing: answered from the
    // index, so perl goes on to the next directory without an open. With
    // the OpenScript trace on, perl opens it as before, for its lines.
    // So is perl's ".pmc" probe of a candidate (it looks for "Foo.pmc"
    // before "Foo.pm"), which no trace line reports.
    if (InArchiveMode() && (IsPmcProbe(aTHX_ path) ||
                            (IsCandidateStat(aTHX_ path) && !TracesCandidateOpens())) &&
        !MayHoldKeyOf(path)) {
      errno = ENOENT;
      return -1;
    }
    memset(st, 0, sizeof *st);
    return 0;
  }
  // $^X names the interpreter link, made when first needed: also when the
  // program looks at it (-x $^X) before starting it.
  const std::string& link = InterpreterLink();
  if (!link.empty() && link == path) EnsureInterpreterLink();
  int result = real_stat();
  if (result != 0 && follow_links && TraceWin32() && IsUnsearchedRequireStat(aTHX_ path)) {
    // Where the open would have failed, the trace still reports it (once:
    // perl checks the name twice).
    if (FirstMissingTrace()) platform::PrintStdout("DBG: win32_fopen: %s NOT FOUND\n", path);
    return result;
  }
  if (result != 0 && follow_links && IsCandidateStat(aTHX_ path) &&
      (!InArchiveMode() || TracesCandidateOpens() || MayHoldKeyOf(path))) {
    // A candidate missing on disk may still be in the archive: let perl go
    // on to open it, which asks OpenScript (and fails with the disk's own
    // error when neither has it).
    memset(st, 0, sizeof *st);
    return 0;
  }
  return result;
}

}  // namespace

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
  if (LiveInterpreter() != nullptr && TraceWin32()) {
    platform::PrintStdout("DBG: win32_opendir: %s\n", name);
  }
  return __real_opendir(name);
}

extern "C" int __wrap_truncate64(const char* path, off64_t length) {
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl != nullptr && TraceWin32() && CurrentOpType(aTHX) == OP_TRUNCATE) {
    platform::PrintStdout("DBG: win32_open: %s\n", path);
  }
  return __real_truncate64(path, length);
}
