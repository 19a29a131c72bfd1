// What the hooks share: which interpreter a call comes from, and the name
// of the require or do that perl is executing. Internal to launcher/hooks.
#ifndef TARVONIX_LAUNCHER_HOOKS_HOOK_CONTEXT_H_
#define TARVONIX_LAUNCHER_HOOKS_HOOK_CONTEXT_H_

// Our headers first: perl.h defines macros (Move, Copy...) that clash with
// ordinary C++ names.
#include "archive/directory.h"
#include "platform/console.h"
#include "runtime/configuration.h"

#include <string>
#include <vector>

#include <EXTERN.h>
#include <perl.h>

namespace hooks {

// The interpreter running on this thread: the one the launcher made, or one
// that perl cloned from it for a thread (use threads). Null in threads perl
// knows nothing of, and before construction or after destruction: the hooks
// then pass every call through.
PerlInterpreter* LiveInterpreter();
// Whether the launcher's interpreter has been constructed and not destroyed.
void SetInterpreterConstructed(bool constructed);

inline bool TraceWin32() { return CurrentConfiguration().debug_win32 != 0; }
inline bool InArchiveMode() { return CurrentConfiguration().mode == ArchiveMode::kArchive; }

// Where the part of `path` below the storage directory starts, when the
// runtime serves an archive and `path` has the storage directory as a
// component, or names a node of the tree below an include directory that
// served modules from the archive, or a file of the tree below one of
// perl's own library directories; -1 otherwise (the path is the disk's).
int64_t StorageTreeOffset(const char* path);
// For a path the disk lacks: the place below the storage tree that it names
// when it lies in the program's own directory ("$FindBin::Bin/data.json",
// dirname($0), or "./data.json" as dirname(__FILE__) gives it for the main
// script, whose name has no directory): files added with -a stand there.
// Empty for any other path.
std::string ProgramDirectoryTreePath(const char* path);
// perl's own library directories as compiled into it (privlib, archlib),
// where modules look for perl's files through %Config.
std::vector<const char*> CompiledLibraryDirectories();
// Whether the interpreter link is made when the program first reads $^X.
// Where perl starts programs through calls the runtime can wrap (Linux's
// exec), it is made there; the Windows perl starts them with calls of its
// own DLL, and a program that starts $^X has read it first.
bool InterpreterLinkMadeOnRead();
// Notes an include directory that served a module from the archive.
void NoteServingDirectory(const std::string& directory);
// After OpenScript served the candidate `path` of the running require or do
// from the archive: notes the include directory it was found under.
void NoteServedCandidate(pTHX_ const char* path);

// The node of the storage tree at `below` (the text after the storage
// directory's name), or -1 with errno set (ENOENT, ENOTDIR).
int32_t TreeNodeAt(const char* below);
// The same for a directory: ENOTDIR also when the node is a file.
int32_t TreeDirectoryAt(const char* below);
// The archive entry that stands at `path` as a file of the storage tree
// ("TARVONIX_STORAGE/auto/Foo/Foo.so", or "dir/auto/..." below a directory
// that served a module); false when none does.
bool TreeFileEntryAt(const char* path, archive::EntryHeader* entry);
// The file of the storage tree that an open of `below` (the text after the
// storage directory's name) with `flags` reads: its node, or -1 with errno
// set: EROFS for any write (the tree is read-only), ENOENT, ENOTDIR, and
// `directory_error` for a directory (each system says its own).
int32_t TreeFileForOpen(const char* below, int flags, int directory_error);

// What an open by name is for (open_roles.cc).
enum class OpenRole {
  kPassThrough,   // not ours to change
  kServed,        // main script or include candidate: through OpenScript
  kTraceFopen,    // open() of a file by name, or require of an unsearched name
  kTraceOpen,     // -T / -B on a name
};
// `flags`: the open's access flags (O_RDONLY...). Telling the main script
// apart takes it (the next open of its name is no longer the script's),
// unless `claim_main_script` is false: then the caller takes it
// (SetMainScriptOpened) only once it has served the script.
OpenRole ClassifyOpen(pTHX_ const char* path, int flags, bool claim_main_script = true);
// Opens `path` as its role asks: through `served_open` (OpenScript) or
// `real_open`, with the trace lines of debug_win32.
template <typename RealOpen, typename ServedOpen>
int OpenInRole(OpenRole role, const char* path, RealOpen real_open, ServedOpen served_open) {
  switch (role) {
    case OpenRole::kServed:
      return served_open();
    case OpenRole::kTraceFopen: {
      const int fd = real_open();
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
// Where the archive serves the include candidate `path` by the name perl
// searches for, though the path's own key is not in it: `path` lies in an
// absolute include directory ahead of the storage directory (use lib
// '/usr/share/someapp'), and the archive holds that name (packed from that
// directory, the first that had it). Sets `storage_path` to the name below
// the storage directory.
bool ArchiveServesCandidateByName(pTHX_ const char* path, std::string* storage_path);
// Whether a stat of `path` is perl checking an include candidate before it
// opens it (require and do stat each candidate first).
bool IsCandidateStat(pTHX_ const char* path);
// Whether OpenScript traces each candidate perl opens: those lines need the
// open even of a candidate that is known to be missing.
bool TracesCandidateOpens();
// Whether a stat of `path` is perl checking a name that require or do opens
// as it is ("/x", "./x"): perl gives up there when the file is missing,
// before any open.
bool IsUnsearchedRequireStat(pTHX_ const char* path);
// After a failed stat of `path`: where perl checked a name that require or
// do opens as it is, and so will not open it, the trace still reports the
// missing file (once: perl checks the name twice).
void TraceMissingUnsearchedRequire(pTHX_ const char* path);

// While the packer traces a program (the runtime as a plain perl, with
// TARVONIX_FILE_TRACE naming a file), every path that perl or an XS module
// opens, stats or lists is appended to that file, one per line ("use\tPATH"
// or "list\tPATH"): the packer takes the files a program reads from its
// library directories.
constexpr char kFileTraceVariable[] = "TARVONIX_FILE_TRACE";
void NoteFileUse(const char* path, bool listed);

inline int CurrentOpType(pTHX) { return PL_op ? PL_op->op_type : -1; }

// The name the running require or do searches for; nullptr when perl is
// doing something else.
const char* RequiredName(pTHX);
// True the first time it is called for the running require or do: its
// "NOT FOUND" trace line is to be printed once (perl checks the name twice).
bool FirstMissingTrace();
// Wraps the require and dofile ops so that they note their name (once).
void InstallRequireNoting();
// Wraps the interpreter's peephole optimiser so that the heap's growth is
// mapped ahead as code compiles (compile_memory.cc).
void MapHeapWhileCompiling(pTHX);
// perl's table of op functions (PL_ppaddr), shared by every interpreter.
Perl_ppaddr_t* OpFunctions();

// Whether the main script has been served in this interpreter.
bool MainScriptOpened();
void SetMainScriptOpened(bool opened);

}  // namespace hooks

#endif  // TARVONIX_LAUNCHER_HOOKS_HOOK_CONTEXT_H_
