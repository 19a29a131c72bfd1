// The file calls perl and its XS modules make: open (the main script and
// include candidates are served through OpenScript, files of the storage
// tree as they are stored), stat and access (the storage tree), and the
// trace lines of open and truncate. See interpreter_hooks.h for the whole
// picture.
#include "launcher/hooks/library_definitions.h"
#include "launcher/launch_directory.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/files_linux.h"
#include "platform/libraries.h"
#include "platform/processes.h"
#include "runtime/entry_lookup.h"
#include "runtime/open_script.h"
#include "runtime/opened_archive.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

extern "C" {
// The C library's checked open relative to a directory (what fortified
// openat calls); declared by no header.
int __openat64_2(int directory, const char* path, int flags);
int __real_truncate64(const char* path, off64_t length);
int __wrap_truncate64(const char* path, off64_t length);
}

using namespace hooks;

namespace hooks {

Perl_ppaddr_t* OpFunctions() { return PL_ppaddr; }

// Made before exec (process_calls.cc) and when the program looks at it.
bool InterpreterLinkMadeOnRead() { return false; }

std::vector<const char*> CompiledLibraryDirectories() {
  std::vector<const char*> directories{PRIVLIB_EXP, ARCHLIB_EXP};
  // The vendor's and the site's too: modules hard-code their installed
  // place below them (/usr/share/perl5/Some/Module/js).
#ifdef PERL_VENDORLIB_EXP
  directories.push_back(PERL_VENDORLIB_EXP);
#endif
#ifdef PERL_VENDORARCH_EXP
  directories.push_back(PERL_VENDORARCH_EXP);
#endif
#ifdef SITELIB_EXP
  directories.push_back(SITELIB_EXP);
#endif
#ifdef SITEARCH_EXP
  directories.push_back(SITEARCH_EXP);
#endif
  return directories;
}

namespace {

// The C library's file calls under the names of theirs this executable does
// not define (the *at forms, relative to the current directory: what the
// plain calls do), so that nothing is looked up at start.
int RealOpen64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return ::openat64(AT_FDCWD, path, flags, mode);
}
int RealOpen64Checked(const char* path, int flags) { return ::__openat64_2(AT_FDCWD, path, flags); }
int RealStat64(const char* path, struct stat64* st) { return ::fstatat64(AT_FDCWD, path, st, 0); }
int RealLstat64(const char* path, struct stat64* st) {
  return ::fstatat64(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
}
int RealAccess(const char* path, int mode) { return ::faccessat(AT_FDCWD, path, mode, 0); }

// The directory calls have no other names: each is found after this
// executable's own definition the first time it is needed (most programs
// list no directory).
template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(platform::NextDefinition(name));
}
DIR* RealOpendir(const char* name) {
  static const auto real = Next<DIR* (*)(const char*)>("opendir");
  return real(name);
}
struct dirent64* RealReaddir64(DIR* dir) {
  static const auto real = Next<struct dirent64* (*)(DIR*)>("readdir64");
  return real(dir);
}
struct dirent* RealReaddir(DIR* dir) {
  static const auto real = Next<struct dirent* (*)(DIR*)>("readdir");
  return real(dir);
}
int RealClosedir(DIR* dir) {
  static const auto real = Next<int (*)(DIR*)>("closedir");
  return real(dir);
}
void RealRewinddir(DIR* dir) {
  static const auto real = Next<void (*)(DIR*)>("rewinddir");
  real(dir);
}
long RealTelldir(DIR* dir) {
  static const auto real = Next<long (*)(DIR*)>("telldir");
  return real(dir);
}
void RealSeekdir(DIR* dir, long position) {
  static const auto real = Next<void (*)(DIR*, long)>("seekdir");
  real(dir, position);
}
int RealDirfd(DIR* dir) {
  static const auto real = Next<int (*)(DIR*)>("dirfd");
  return real(dir);
}

}  // namespace

const LibraryDefinitions& Library() {
  static const LibraryDefinitions definitions = {
      RealOpen64,  RealOpen64Checked, RealStat64,    RealLstat64, RealAccess,
      RealOpendir, RealReaddir64,     RealReaddir,   RealClosedir, RealRewinddir,
      RealTelldir, RealSeekdir,       RealDirfd};
  return definitions;
}

void NoteFileUse(const char* path, bool listed) {
  // Opened on first use; -1 when no trace was asked for.
  static const int trace = [] {
    if (CurrentConfiguration().mode != ArchiveMode::kStandAlone) return -1;
    const std::optional<std::string> file = platform::GetEnvironment(kFileTraceVariable);
    if (!file || file->empty()) return -1;
    return Library().open64(file->c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  }();
  if (trace < 0 || path == nullptr || strchr(path, '\n') != nullptr) return;
  const int saved = errno;
  std::string line(listed ? "list\t" : "use\t");
  line += path;
  line += '\n';
  platform::WriteAll(trace, line.data(), line.size());
  errno = saved;
}

}  // namespace hooks

namespace {

// Opens `path` through OpenScript and returns a descriptor perl can read as
// an ordinary file: the archive's bytes in a sealed memory file, or a
// duplicate of the disk file's descriptor. -1 with errno as OpenScript left it.
int OpenThroughStorage(pTHX_ const char* path, int flags) {
  bool from_archive = false;
  std::string by_name;
  const int fd = ArchiveServesCandidateByName(aTHX_ path, &by_name)
                     ? OpenScriptFile(by_name.c_str(), (flags & O_CLOEXEC) != 0, &from_archive)
                     : OpenScriptFile(path, (flags & O_CLOEXEC) != 0, &from_archive);
  // A module perl found in "dir/Foo/Bar.pm" makes its loader look for the
  // module's shared object in "dir/auto/Foo/Bar/", and the module for its
  // files beside it: the archive's, too.
  if (from_archive) NoteServedCandidate(aTHX_ path);
  return fd;
}

// Opens a file of the storage tree: its bytes exactly as stored (carriage
// returns kept) in a sealed memory file. The tree is read-only.
int OpenTreeFile(const char* below, int flags) {
  const int32_t node = TreeFileForOpen(below, flags, EISDIR);
  if (node < 0) return -1;
  const StorageTree* tree = CurrentStorageTree();
  const platform::File file = EntryMemoryFile(tree->node(node).entry, /*executable=*/false,
                                              (flags & O_CLOEXEC) != 0);
  if (file == platform::kNoFile) errno = EIO;
  return file;
}

template <typename RealOpen>
int HookedOpen(const char* path, int flags, RealOpen real_open_by_name) {
  // A path of the storage tree never reaches the disk.
  const int64_t below = StorageTreeOffset(path);
  auto real_open = [&] {
    if (below >= 0) return OpenTreeFile(path + below, flags);
    const int fd = real_open_by_name();
    if (fd >= 0) NoteFileUse(path, false);
    // A file the disk lacks in the program's own directory: one added with
    // -a, from the archive.
    if (fd < 0 && errno == ENOENT && (flags & O_ACCMODE) == O_RDONLY) {
      const std::string in_tree = ProgramDirectoryTreePath(path);
      if (!in_tree.empty()) return OpenTreeFile(in_tree.c_str(), flags);
      errno = ENOENT;
    }
    return fd;
  };
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl == nullptr || path == nullptr) return real_open();
  return OpenInRole(ClassifyOpen(aTHX_ path, flags), path, real_open,
                    [&] { return OpenThroughStorage(aTHX_ path, flags); });
}

// The stat record of a path of the storage tree (`below`: the text after
// the storage directory's name).
int StatTree(const char* below, struct stat64* st) {
  const int32_t node = TreeNodeAt(below);
  if (node < 0) return -1;
  const StorageTree* tree = CurrentStorageTree();
  platform::FillStat(tree->StatusOf(node), st);
  return 0;
}

int HookedStat(const char* path, struct stat64* st, bool follow_links) {
  PerlInterpreter* my_perl = LiveInterpreter();
  auto real_stat = [&] {
    return follow_links ? Library().stat64(path, st) : Library().lstat64(path, st);
  };
  const int64_t below = StorageTreeOffset(path);
  if (below >= 0) {
    // require and do check each candidate before they open it, and their
    // open (through OpenScript, with its trace lines) decides: the key
    // lookup finds modules under names that need not be their tree paths.
    if (my_perl != nullptr && follow_links && IsCandidateStat(aTHX_ path)) {
      // A candidate the archive does not hold is missing: answered from the
      // index, so perl goes on to the next directory without an open. With
      // the OpenScript trace on, perl opens it as before, for its lines.
      if (!TracesCandidateOpens() && !MayHoldKeyOf(path)) {
        errno = ENOENT;
        return -1;
      }
      memset(st, 0, sizeof *st);
      return 0;
    }
    return StatTree(path + below, st);
  }
  if (my_perl == nullptr || path == nullptr) return real_stat();
  // As perl/Tk expects on the original platform, "/Tk/." paths exist for
  // every test, hold no file type and no size, and never reach the disk.
  if (strstr(path, "/Tk/.") != nullptr) {
    memset(st, 0, sizeof *st);
    return 0;
  }
  // $^X names the interpreter link, made when first needed: also when the
  // program looks at it (-x $^X) before starting it.
  const std::string& link = InterpreterLink();
  if (!link.empty() && link == path && !EnsureInterpreterLink()) TellMissingInterpreterLink();
  int result = real_stat();
  if (result == 0) NoteFileUse(path, false);
  if (result != 0 && errno == ENOENT && !IsCandidateStat(aTHX_ path)) {
    const std::string in_tree = ProgramDirectoryTreePath(path);
    if (!in_tree.empty()) return StatTree(in_tree.c_str(), st);
    errno = ENOENT;
  }
  if (result != 0 && follow_links) TraceMissingUnsearchedRequire(aTHX_ path);
  std::string by_name;
  if (result != 0 && follow_links && IsCandidateStat(aTHX_ path) &&
      (!InArchiveMode() || TracesCandidateOpens() || MayHoldKeyOf(path) ||
       ArchiveServesCandidateByName(aTHX_ path, &by_name))) {
    // A candidate missing on disk may still be in the archive: let perl go
    // on to open it, which asks OpenScript (and fails with the disk's own
    // error when neither has it).
    memset(st, 0, sizeof *st);
    return 0;
  }
  return result;
}

}  // namespace

// The C library's names, defined here so that perl and its XS modules both
// reach them (library_definitions.h says why).

extern "C" int open64(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
  }
  return HookedOpen(path, flags, [&] { return Library().open64(path, flags, mode); });
}

extern "C" int __open64_2(const char* path, int flags) {
  return HookedOpen(path, flags, [&] { return Library().open64_2(path, flags); });
}

extern "C" int stat64(const char* path, struct stat64* st) __THROW {
  return HookedStat(path, st, true);
}

extern "C" int lstat64(const char* path, struct stat64* st) __THROW {
  return HookedStat(path, st, false);
}

// POSIX::access and `use filetest "access"`: the tree is readable, read-only
// and holds no programs.
extern "C" int access(const char* path, int mode) __THROW {
  const int64_t below = StorageTreeOffset(path);
  if (below < 0) return Library().access(path, mode);
  struct stat64 st;
  if (StatTree(path + below, &st) != 0) return -1;
  if ((mode & W_OK) != 0) {
    errno = EROFS;
    return -1;
  }
  if ((mode & X_OK) != 0 && !S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

extern "C" int __wrap_truncate64(const char* path, off64_t length) {
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl != nullptr && TraceWin32() && CurrentOpType(aTHX) == OP_TRUNCATE) {
    platform::PrintStdout("DBG: win32_open: %s\n", path);
  }
  if (StorageTreeOffset(path) >= 0) {
    errno = EROFS;
    return -1;
  }
  return __real_truncate64(path, length);
}
