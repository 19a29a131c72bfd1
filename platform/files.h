// Files and directories: descriptors, whole-file reads and writes, private
// directories, in-memory files and unpredictable names.
#ifndef TARVONIX_PLATFORM_FILES_H_
#define TARVONIX_PLATFORM_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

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
  uint32_t owner = 0;  // user and group: not part of the version
  uint32_t group = 0;
  bool operator==(const FileIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified_ns == o.modified_ns;
  }
  bool operator!=(const FileIdentity& o) const { return !(*this == o); }
};
bool QueryIdentity(File file, FileIdentity* identity);
// Whether two paths lead to the same file (device and inode). False when
// either cannot be opened.
bool SameFile(const std::string& a, const std::string& b);

// The status of a file that lives in no file system (an entry of the
// archive's tree), which each system's hooks write in its own stat record
// (FillStat in files_linux.h).
struct VirtualFileStatus {
  bool directory = false;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  int64_t modified_ns = 0;
  int64_t size = 0;
  uint32_t links = 1;
};

bool FileExists(const std::string& path);
// Whether `path` leads (through links) to something that is not a directory.
bool IsRegularFile(const std::string& path);
// The size of the file at `path` in bytes, without reading it; -1 when it
// cannot be opened.
int64_t FileSize(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsSymlink(const std::string& path);
// Whether `path` itself (not followed if it is a link) is a regular file.
bool IsRegularFileNoFollow(const std::string& path);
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
// Fills `buffer` with `length` bytes from the system's random source
// (falling back to the clock and the process id where it has none).
void RandomBytes(void* buffer, size_t length);
// `length` characters [a-z0-9] from the system's random source.
std::string RandomName(size_t length);
// Reads a file that may steer this program: a regular file (not a link)
// owned by this user or root that nobody else may write, of at most
// `max_size` bytes. False, and nothing read, for any other file (a FIFO, a
// device, a symlink). Checked and read through one descriptor; the open
// never waits.
bool ReadTrustedFile(const std::string& path, std::string* contents, size_t max_size);
// Opens for reading a file that ReadTrustedFile would read (whatever its
// size, which goes to `size`); kNoFile for any other file. With
// `follow_links`, a symbolic link is followed and the file it leads to is
// the one judged.
File OpenTrustedFile(const std::string& path, int64_t* size, bool follow_links = false);
// Opens a regular file for reading without following a final symlink and
// without waiting (a FIFO is refused, not waited on). kNoFile with the
// reason in `reason` otherwise. With `identity`, the file's identity as
// the same check found it.
File OpenRegularFile(const std::string& path, std::string* reason,
                     FileIdentity* identity = nullptr);
// Removes a directory tree that this process made (does not follow links).
void RemoveTree(const std::string& path);
// The current directory; nullopt when it cannot be told (removed, say).
std::optional<std::string> CurrentDirectory();
// Absolute form of `path` against the current directory (no link
// resolution); nullopt for a relative path when the current directory cannot
// be told.
std::optional<std::string> AbsolutePath(const std::string& path);
// Names of the entries of a directory (without "." and ".."), sorted.
std::vector<std::string> ListDirectory(const std::string& path);

// A C stream on `path`, opened as fopen would with `mode` ("r", "rb"...);
// nullptr with errno set on failure.
std::FILE* OpenStream(const char* path, const char* mode);
// A new descriptor on the same open file; kNoFile on failure.
File DuplicateFile(File file, bool close_on_exec);
// Moves a descriptor the runtime keeps for the whole run out of the low
// numbers that programs close wholesale ("close 3 .. 255" when a daemon
// detaches) and reuse: the new descriptor (closed on exec), or `file` as it
// was when no higher number is free.
File KeepOutOfTheWay(File file);
// The descriptor under a C stream.
File StreamFile(std::FILE* stream);
// The next byte of a C stream (0..255), or -1 at its end or on failure.
int ReadStreamByte(std::FILE* stream);
// Closes a C stream: fclose's result.
int CloseStream(std::FILE* stream);

// A descriptor that reads `n` bytes from memory like a read-only file of the
// same contents (seekable, sealed against writes).
File MakeMemoryFile(const char* name, const void* data, size_t n, bool close_on_exec);
// A read-only view of `length` bytes of `file` from `offset`: only the pages
// looked at are read. data() is nullptr when the range cannot be mapped.
class MappedRegion {
 public:
  MappedRegion(File file, int64_t offset, int64_t length);
  ~MappedRegion();
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  const char* data() const { return data_; }

 private:
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  const char* data_ = nullptr;
};

// An empty in-memory file to be filled (WriteAll, CopyFileData) and then
// sealed. `executable`: it may be mapped for execution (a library to be
// loaded from it); where the system forbids that, the file is made anyway and
// the loading fails later (see CanLoadLibraryFromFile). kNoFile on failure.
File NewMemoryFile(const char* name, bool executable, bool close_on_exec);
// Seals a memory file against every change and rewinds it. False when it
// cannot be rewound.
bool SealMemoryFile(File file);

// A new memory file of `size` bytes mapped for writing, to be filled in
// place (a compressed entry decoded straight into it) and then sealed: its
// bytes are never copied on the way. data() is nullptr when it cannot be
// made (no memory files here, or no memory).
class MemoryFileFill {
 public:
  MemoryFileFill(const char* name, int64_t size, bool executable, bool close_on_exec);
  ~MemoryFileFill();  // a file not handed out by Finish is closed
  MemoryFileFill(const MemoryFileFill&) = delete;
  MemoryFileFill& operator=(const MemoryFileFill&) = delete;
  char* data() const { return data_; }
  // Ends the filling: the file cut to its first `length` bytes (at most
  // its size), sealed against every change and rewound. kNoFile when that
  // fails.
  File Finish(int64_t length);

 private:
  File file_ = kNoFile;
  void* mapping_ = nullptr;
  size_t mapped_ = 0;
  char* data_ = nullptr;
};

}  // namespace platform

#endif  // TARVONIX_PLATFORM_FILES_H_
