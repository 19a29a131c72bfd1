// The one layer through which tarvonix talks to the operating system.
//
// Everything the runtime and the packer need from the OS is declared here:
// files, the INI reader for LOAD.INI, the environment, the executable's own
// path, temporary directories, library loading and console output. The rest
// of the code never includes an OS header. One implementation file per OS
// (platform_linux.cc today); porting means writing another one.
#ifndef TARVONIX_PLATFORM_PLATFORM_H_
#define TARVONIX_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- Files --------------------------------------------------------------

// A plain descriptor. kNoFile marks "no file".
using File = int;
constexpr File kNoFile = -1;

// Opens an existing file read-only. kNoFile on failure (errno kept).
File OpenForReading(const std::string& path);
// Creates a new file for writing, exclusively: fails when anything (file,
// directory or symlink) already stands at `path`; never follows a symlink.
File CreateExclusive(const std::string& path);
void CloseFile(File file);
// Sets the permission bits of an open file.
bool SetMode(File file, int mode);

// Reads up to `n` bytes at the current position: the count, 0 at the end of
// the file, -1 on failure. Retries interrupted reads.
int64_t Read(File file, void* buffer, size_t n);
// Reads up to `n` bytes at `offset` without moving the position.
int64_t ReadAt(File file, void* buffer, size_t n, int64_t offset);
// Copies `n` bytes of `from` at `offset` to the position of `to`, in the
// kernel where it can (no copy through our memory). Returns the count
// copied, short when `from` ends first; -1 when nothing could be copied.
int64_t CopyFileData(File from, int64_t offset, File to, int64_t n);
// Writes all `n` bytes; false on failure.
bool WriteAll(File file, const void* data, size_t n);

enum class Whence { kStart, kCurrent, kEnd };
// Moves the position; returns the new position, -1 on failure.
int64_t Seek(File file, int64_t offset, Whence whence);

// What identifies one version of a file: if any field changes, the file was
// replaced or rewritten.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified_ns == o.modified_ns;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
bool QueryIdentity(File file, FileIdentity* identity);

bool FileExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsSymlink(const std::string& path);
bool ReadWholeFile(const std::string& path, std::string* contents);
// Writes a whole file (replacing it), with the given permission bits.
bool WriteWholeFile(const std::string& path, std::string_view contents, int mode = 0644);
bool DeleteFile(const std::string& path);
// Creates a symbolic link at `path` pointing to `target`.
bool MakeSymlink(const std::string& target, const std::string& path);
// Renames `from` to `to` within one file system, replacing `to` atomically.
bool RenameFile(const std::string& from, const std::string& to);
// Creates one directory with mode 0700; false if it exists or cannot be made.
bool MakeDirectory(const std::string& path);
bool RemoveDirectory(const std::string& path);
// Creates a new directory with an unpredictable name and mode 0700 inside
// `parent`, atomically; returns its path, or nullopt.
std::optional<std::string> MakePrivateDirectory(const std::string& parent,
                                                const std::string& prefix);
// Whether `path` is a real directory (not a link) of this user that nobody
// else can enter or write (no group or other permission bits).
bool IsOwnPrivateDirectory(const std::string& path);
// `length` characters [a-z0-9] from the system's random source.
std::string RandomName(size_t length);
// Reads a file that may steer this program: a regular file (not a link)
// owned by this user or root that nobody else may write. False, and nothing
// read, for any other file. Checked and read through one descriptor.
bool ReadTrustedFile(const std::string& path, std::string* contents);
// Removes a directory tree that this process made (does not follow links).
void RemoveTree(const std::string& path);
std::string CurrentDirectory();
// Absolute form of `path` against the current directory (no link resolution).
std::string AbsolutePath(const std::string& path);
// Names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> ListDirectory(const std::string& path);

// A descriptor that reads `n` bytes from memory like a read-only file of the
// same contents (seekable, sealed against writes).
File MakeMemoryFile(const char* name, const void* data, size_t n, bool close_on_exec);

// ---- Launch options (INI files) ----------------------------------------

// An INI file, read once: `key` of `[section]`. Section and key names match
// case-insensitively, white space around names and values is trimmed, lines
// starting with ';' or '#' are comments, the first occurrence of a key wins.
// A missing file, section or key gives the default. Integers are decimal with
// an optional sign; text that is not a number reads as 0.
class IniFile {
 public:
  // The file's settings only if ReadTrustedFile accepts it; else none.
  static IniFile ReadTrusted(const std::string& path);
  int Integer(const std::string& section, const std::string& key, int default_value) const;
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& default_value) const;

 private:
  std::optional<std::string> Lookup(const std::string& section, const std::string& key) const;
  std::string contents_;  // empty when the file could not be read
};

// ---- Environment ---------------------------------------------------------

std::optional<std::string> GetEnvironment(const char* name);
void SetEnvironment(const char* name, const std::string& value);

// ---- The running program ------------------------------------------------

// Full path of the running executable, as the OS reports it.
std::string ExecutablePath();
// Size of the ELF image at the start of `file` (the end of its section
// header table, which the linker writes last): anything after it was
// appended. 0 when the file is not an ELF executable.
int64_t ElfImageSize(File file);
// Where the interpreter's temporary files may go when the environment names
// no temporary directory.
std::string SystemTemporaryDirectory();

// ---- Libraries -----------------------------------------------------------

// Handles are the OS's (dlopen's). nullptr on failure.
void* LoadLibrary(const std::string& path, int flags);
// Takes one more reference on a library that is loaded already; nullptr if
// the library is not loaded (it is never loaded by this call).
void* ReferenceLoadedLibrary(const std::string& path);
void ReleaseLibrary(void* handle);
// Loads the shared object at `path` as extension libraries are loaded: the
// libraries it needs that stand in its own directory are loaded first, by
// full path and their own needs first, so that a library packed beside an
// extension is used even on a system that has none.
void* LoadLibraryWithSiblings(const std::string& path, int flags);
// The names a shared object lists as needed (ELF DT_NEEDED), in order.
// Empty when the file is not a readable ELF shared object.
std::vector<std::string> NeededLibraries(const std::string& path);
// Directory part of a path ("." when it has none) and its last component.
std::string DirectoryOf(const std::string& path);
std::string BaseName(const std::string& path);

// ---- Child processes -----------------------------------------------------

// Runs the program arguments[0] (searched in PATH when it holds no "/") with
// `arguments` as its argument vector and waits for it. Its standard output
// and standard error are collected into `output` and `errors` when those are
// non-null, otherwise shared with this process; standard input is shared.
// Returns the exit status (128 + the signal number when a signal ended it),
// or -1 when the program could not be started.
int RunProgram(const std::vector<std::string>& arguments, std::string* output,
               std::string* errors);

// ---- Process ---------------------------------------------------------------

int ProcessId();
// Calls `cleanup` when one of the signals that end a process by default
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2)
// arrives while its disposition is still the default; the signal then takes
// its default action. `cleanup` runs in a signal handler: it may only use
// async-signal-safe calls. Signals that are ignored stay ignored.
void OnTerminatingSignal(void (*cleanup)());
// Removes each path (a file or link with unlink, an empty directory with
// rmdir), in order, ignoring failures. Async-signal-safe.
void RemovePathsNow(const char* const* paths, size_t count);
// Zeroed memory shared with every process this one forks; nullptr on failure.
void* MapSharedMemory(size_t size);
// Starts a detached process that waits until this process has ended (also
// when it has become another program through exec) and then calls `action`.
// Not done for the first process of a PID namespace (a container's init),
// which would have to reap the waiting process itself.
bool RunWhenProcessEnds(void (*action)());

// ---- Console output ------------------------------------------------------

// Formatted printing to standard output and standard error. Each call writes
// its text at once (no buffering of ours), after calling the flush hook, so
// that lines of the runtime and output of the program it hosts appear in the
// order in which they were produced.
void PrintStdout(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintStderr(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);
// Called before the runtime writes to standard output: flushes whatever the
// hosted program has buffered for the same stream.
void SetStdoutFlushHook(void (*hook)());

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PLATFORM_H_
