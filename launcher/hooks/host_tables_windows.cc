// The hooks of the Windows runtime. perl536.dll calls the OS through tables
// of functions of its host (file descriptors and names, directories,
// processes...), which every host copies from constant tables of the DLL;
// the linker cannot reach into the DLL, so the runtime replaces entries of
// those constant tables, once, before any interpreter exists. Each
// replacement calls perl's own entry for whatever is not the runtime's.
//
//   open by name     the main script and include candidates are served
//                    through OpenScript; files of the storage tree as they
//                    are stored; the "DBG:" trace lines, as on Linux
//                    (open_roles.cc decides which open is which).
//   served bytes     Windows has no memory files: a descriptor perl gets for
//                    served bytes is a real one (opened on NUL, so its number
//                    is perl's like any other) that the read, seek, stat and
//                    close entries answer from memory.
//   stat by name     the storage tree: regular files and directories, never
//                    the disk (XSLoader so finds a packed .dll as a file).
//   directories      opendir of a directory of the storage tree lists it
//                    from the archive ("." and ".." first, then its entries
//                    in archive order), as a listing of perl's own kind:
//                    glob, File::Find, plugin searches.
//   DynaLoad         the loader's LoadLibrary: a library of the storage tree
//                    is written to the launch directory first (with the
//                    archived libraries it imports) and loaded from there.
#include "launcher/hooks/host_tables_windows.h"

#include "launcher/archived_libraries.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "runtime/entry_lookup.h"
#include "runtime/open_script.h"
#include "runtime/opened_archive.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

// windows.h (through perl's headers) names the ANSI call LoadLibrary.
#undef LoadLibrary

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Exported by perl536.dll (win32/perllib.c); no header declares it.
EXTERN_C void perl_get_host_info(struct IPerlMemInfo*, struct IPerlMemInfo*, struct IPerlMemInfo*,
                                 struct IPerlEnvInfo*, struct IPerlStdIOInfo*,
                                 struct IPerlLIOInfo*, struct IPerlDirInfo*,
                                 struct IPerlSockInfo*, struct IPerlProcInfo*);

using namespace hooks;

namespace {

// perl's own entries, as its tables held them before the runtime's went in.
// Each replacement calls perl's entry with the table it was called with: it
// belongs to the host of the calling interpreter, which several of perl's
// entries find from it.
struct IPerlLIO g_perl_lio;
struct IPerlDir g_perl_dir;
struct IPerlProc g_perl_proc;

// ---- Descriptors on served bytes -----------------------------------------

struct ServedBytes {
  std::string data;
  int64_t position = 0;
};

struct ServedDescriptors {
  std::mutex mutex;  // perl's threads (pseudo-fork) share the descriptors
  std::map<int, std::shared_ptr<ServedBytes>> open;
};

ServedDescriptors& Served() {
  static ServedDescriptors* served = new ServedDescriptors;  // outlives exit handlers
  return *served;
}

std::shared_ptr<ServedBytes> ServedAt(int fd) {
  ServedDescriptors& served = Served();
  std::lock_guard<std::mutex> lock(served.mutex);
  const auto it = served.open.find(fd);
  return it == served.open.end() ? nullptr : it->second;
}

// A descriptor that reads `data`: a real one, on the NUL device, so that its
// number is taken for as long as perl keeps it.
int ServeBytes(struct IPerlLIO* table, std::string data) {
  const int fd = g_perl_lio.pOpen3(table, "NUL", O_RDONLY | O_BINARY, 0);
  if (fd < 0) return -1;
  auto bytes = std::make_shared<ServedBytes>();
  bytes->data = std::move(data);
  ServedDescriptors& served = Served();
  std::lock_guard<std::mutex> lock(served.mutex);
  served.open[fd] = std::move(bytes);
  return fd;
}

void ForgetServed(int fd) {
  ServedDescriptors& served = Served();
  std::lock_guard<std::mutex> lock(served.mutex);
  served.open.erase(fd);
}

// perl's own stat record (its st_ino and st_size are wider than the C
// runtime's): read-only for everyone, a directory or a regular file.
void FillPerlStat(const platform::VirtualFileStatus& status, Stat_t* st) {
  memset(st, 0, sizeof *st);
  st->st_dev = static_cast<Dev_t>(status.device);
  st->st_ino = status.inode;
  st->st_mode = static_cast<unsigned short>(status.directory ? (S_IFDIR | 0555) : (S_IFREG | 0444));
  st->st_nlink = status.links;
  st->st_size = status.size;
  st->st_mtime = st->st_atime = st->st_ctime = static_cast<time_t>(status.modified_ns / 1000000000);
}

// The stat record of a path of the storage tree (`below`: the text after
// the storage directory's name).
int StatTree(const char* below, Stat_t* st) {
  const int32_t node = TreeNodeAt(below);
  if (node < 0) return -1;
  const StorageTree* tree = CurrentStorageTree();
  FillPerlStat(tree->StatusOf(node), st);
  return 0;
}

// Opens `path` through OpenScript: the archive's bytes (carriage returns
// removed) behind a served descriptor, or a descriptor on the disk file.
int OpenThroughStorage(pTHX_ struct IPerlLIO* table, const char* path) {
  OpenedScript script;
  if (!OpenScript(path, /*close_on_exec=*/false, &script)) return -1;
  if (!script.from_archive) return script.file;
  NoteServedCandidate(aTHX_ path);
  return ServeBytes(table, std::move(script.bytes));
}

// Opens a file of the storage tree: its bytes exactly as stored (carriage
// returns kept). The tree is read-only.
int OpenTreeFile(struct IPerlLIO* table, const char* below, int flags) {
  // EACCES: what Windows says for a directory opened as a file.
  const int32_t node = TreeFileForOpen(below, flags, EACCES);
  if (node < 0) return -1;
  const StorageTree* tree = CurrentStorageTree();
  std::string data;
  if (!ReadEntryBytes(tree->node(node).entry, &data)) {
    errno = EIO;
    return -1;
  }
  return ServeBytes(table, std::move(data));
}

// ---- The file entries ----------------------------------------------------

template <typename PerlOpen>
int HookedOpen(struct IPerlLIO* table, const char* path, int flags, PerlOpen perl_open) {
  const int64_t below = StorageTreeOffset(path);
  auto real_open = [&] { return below >= 0 ? OpenTreeFile(table, path + below, flags) : perl_open(); };
  PerlInterpreter* my_perl = LiveInterpreter();
  if (my_perl == nullptr || path == nullptr) return real_open();
  const OpenRole role = ClassifyOpen(aTHX_ path, flags & (O_RDONLY | O_WRONLY | O_RDWR));
  return OpenInRole(role, path, real_open, [&] { return OpenThroughStorage(aTHX_ table, path); });
}

// A descriptor perl's own entries hand out is the disk's, whatever was
// served under its number before: a close that did not pass through this
// table (an XS module's own) leaves no served bytes behind it.
int FreshDescriptor(int fd) {
  if (fd >= 0) ForgetServed(fd);
  return fd;
}

int Open3(struct IPerlLIO* table, const char* path, int flags, int mode) {
  return HookedOpen(table, path, flags, [&] {
    return FreshDescriptor(g_perl_lio.pOpen3(table, path, flags, mode));
  });
}

int Open(struct IPerlLIO* table, const char* path, int flags) {
  return HookedOpen(table, path, flags, [&] { return FreshDescriptor(g_perl_lio.pOpen(table, path, flags)); });
}

template <typename PerlStat>
int HookedStat(const char* path, Stat_t* st, PerlStat perl_stat) {
  const int64_t below = StorageTreeOffset(path);
  if (below >= 0) return StatTree(path + below, st);
  PerlInterpreter* my_perl = LiveInterpreter();
  const int result = perl_stat();
  if (my_perl == nullptr || path == nullptr || result == 0) return result;
  TraceMissingUnsearchedRequire(aTHX_ path);
  return result;
}

int NameStat(struct IPerlLIO* table, const char* path, Stat_t* st) {
  return HookedStat(path, st, [&] { return g_perl_lio.pNameStat(table, path, st); });
}

int Lstat(struct IPerlLIO* table, const char* path, Stat_t* st) {
  return HookedStat(path, st, [&] { return g_perl_lio.pLstat(table, path, st); });
}

// The tree is readable, read-only and holds no programs.
int Access(struct IPerlLIO* table, const char* path, int mode) {
  const int64_t below = StorageTreeOffset(path);
  if (below < 0) return g_perl_lio.pAccess(table, path, mode);
  Stat_t st;
  if (StatTree(path + below, &st) != 0) return -1;
  if ((mode & 2) != 0) {  // W_OK
    errno = EROFS;
    return -1;
  }
  return 0;
}

int Read(struct IPerlLIO* table, int fd, void* buffer, unsigned int count) {
  const std::shared_ptr<ServedBytes> bytes = ServedAt(fd);
  if (bytes == nullptr) return g_perl_lio.pRead(table, fd, buffer, count);
  const int64_t size = static_cast<int64_t>(bytes->data.size());
  const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, size - bytes->position));
  if (n > 0) memcpy(buffer, bytes->data.data() + bytes->position, static_cast<size_t>(n));
  bytes->position += n;
  return static_cast<int>(n);
}

Off_t Lseek(struct IPerlLIO* table, int fd, Off_t offset, int origin) {
  const std::shared_ptr<ServedBytes> bytes = ServedAt(fd);
  if (bytes == nullptr) return g_perl_lio.pLseek(table, fd, offset, origin);
  const int64_t base = origin == SEEK_SET ? 0
                       : origin == SEEK_CUR ? bytes->position
                                            : static_cast<int64_t>(bytes->data.size());
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) {
    errno = EINVAL;
    return -1;
  }
  if (base + offset < 0) {
    errno = EINVAL;
    return -1;
  }
  bytes->position = base + offset;
  return bytes->position;
}

int FileStat(struct IPerlLIO* table, int fd, Stat_t* st) {
  const std::shared_ptr<ServedBytes> bytes = ServedAt(fd);
  if (bytes == nullptr) return g_perl_lio.pFileStat(table, fd, st);
  platform::VirtualFileStatus status;
  status.size = static_cast<int64_t>(bytes->data.size());
  status.modified_ns = CurrentStorageTree() ? CurrentStorageTree()->archive.modified_ns : 0;
  FillPerlStat(status, st);
  return 0;
}

int Isatty(struct IPerlLIO* table, int fd) {
  if (ServedAt(fd) != nullptr) return 0;
  return g_perl_lio.pIsatty(table, fd);
}

int Close(struct IPerlLIO* table, int fd) {
  ForgetServed(fd);
  return g_perl_lio.pClose(table, fd);
}

// A duplicate of a served descriptor reads the same bytes from its own
// position, like a reopened file.
int Dup(struct IPerlLIO* table, int fd) {
  const int copy = FreshDescriptor(g_perl_lio.pDup(table, fd));
  const std::shared_ptr<ServedBytes> bytes = ServedAt(fd);
  if (copy >= 0 && bytes != nullptr) {
    auto duplicate = std::make_shared<ServedBytes>(*bytes);
    ServedDescriptors& served = Served();
    std::lock_guard<std::mutex> lock(served.mutex);
    served.open[copy] = std::move(duplicate);
  }
  return copy;
}

int Dup2(struct IPerlLIO* table, int from, int to) {
  const int result = g_perl_lio.pDup2(table, from, to);
  if (result < 0) return result;
  ForgetServed(to);
  const std::shared_ptr<ServedBytes> bytes = ServedAt(from);
  if (bytes != nullptr) {
    ServedDescriptors& served = Served();
    std::lock_guard<std::mutex> lock(served.mutex);
    served.open[to] = std::make_shared<ServedBytes>(*bytes);
  }
  return result;
}

// ---- Listing directories --------------------------------------------------

// A directory of the tree opens as one of perl's own listings with all its
// names read ("." and ".." first, then its entries in archive order), as
// perl's opendir keeps those it has read: perl's own entries then read, seek
// and close it, and copy it for a new thread or pseudo-process (which reads
// a listing's fields directly).
DIR* OpenTreeListing(const StorageTree& tree, int32_t node) {
  dTHX;
  std::string names;  // each followed by its NUL
  long count = 0;
  auto add = [&](const std::string& name) {
    if (name.size() >= sizeof(DIR{}.dirstr.d_name)) return;  // no file system holds such a name
    names.append(name.c_str(), name.size() + 1);
    ++count;
  };
  add(".");
  add("..");
  for (const int32_t child : tree.node(node).children) add(tree.node(child).name);
  DIR* dir;
  Newxz(dir, 1, DIR);
  dir->handle = INVALID_HANDLE_VALUE;  // nothing more to find
  dir->size = static_cast<long>(names.size());
  dir->nfiles = count;
  Newx(dir->start, names.size(), char);
  memcpy(dir->start, names.data(), names.size());
  dir->curr = dir->start;
  dir->end = dir->start + names.size();
  return dir;
}

DIR* DirOpen(struct IPerlDir* table, const char* path) {
  const int64_t below = StorageTreeOffset(path);
  DIR* dir = nullptr;
  if (below < 0) {
    dir = g_perl_dir.pOpen(table, path);
  } else {
    const int32_t node = TreeDirectoryAt(path + below);
    if (node >= 0) dir = OpenTreeListing(*CurrentStorageTree(), node);
  }
  if (LiveInterpreter() != nullptr && TraceWin32())
    platform::PrintStdout("DBG: win32_opendir: %s\n", path);
  return dir;
}

// ---- Loading libraries ------------------------------------------------------

void* DynaLoad(struct IPerlProc* table, const char* path) {
  if (StorageTreeOffset(path) < 0) return g_perl_proc.pDynaLoader(table, path);
  archive::EntryHeader entry;
  if (!TreeFileEntryAt(path, &entry)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::string file = ArchivedLibraryFile(entry);
  if (file.empty()) return nullptr;
  // Loaded by its wide name, as perl's own loader does it but for the
  // encoding: perl hands its path to the ANSI call, which cannot name a
  // temporary directory in another script (C:\Users\José under a code
  // page without é, or 日本). Ours is UTF-8. GetLastError tells perl why a
  // load failed, as before.
  return platform::LoadLibrary(file, 0);
}

void* g_perl_library = nullptr;

}  // namespace

// The DLL's data cannot come through delay-loaded imports (only functions
// do): the table is looked up in the loaded DLL.
Perl_ppaddr_t* hooks::OpFunctions() {
  return static_cast<Perl_ppaddr_t*>(platform::FindSymbol(g_perl_library, "PL_ppaddr"));
}

bool hooks::InterpreterLinkMadeOnRead() { return true; }

// The Windows perl finds its library relative to its DLL, not at a
// compiled-in place.
std::vector<const char*> hooks::CompiledLibraryDirectories() { return {}; }

bool InstallHostTables(void* perl_library, std::string* error) {
  g_perl_library = perl_library;
  struct IPerlLIOInfo lio_info;
  lio_info.nCount = sizeof(struct IPerlLIO) / sizeof(void*);
  struct IPerlDirInfo dir_info;
  dir_info.nCount = sizeof(struct IPerlDir) / sizeof(void*);
  struct IPerlProcInfo proc_info;
  proc_info.nCount = sizeof(struct IPerlProc) / sizeof(void*);
  perl_get_host_info(nullptr, nullptr, nullptr, nullptr, nullptr, &lio_info, &dir_info, nullptr,
                     &proc_info);
  g_perl_lio = lio_info.perlLIOList;
  g_perl_dir = dir_info.perlDirList;
  g_perl_proc = proc_info.perlProcList;

  struct IPerlLIO lio = g_perl_lio;
  lio.pOpen = Open;
  lio.pOpen3 = Open3;
  lio.pNameStat = NameStat;
  lio.pLstat = Lstat;
  lio.pAccess = Access;
  lio.pRead = Read;
  lio.pLseek = Lseek;
  lio.pFileStat = FileStat;
  lio.pIsatty = Isatty;
  lio.pClose = Close;
  lio.pDup = Dup;
  lio.pDup2 = Dup2;
  struct IPerlDir dir = g_perl_dir;
  dir.pOpen = DirOpen;
  struct IPerlProc proc = g_perl_proc;
  proc.pDynaLoader = DynaLoad;

  // perl copies these tables into every host it makes: the first
  // interpreter's, and those of the interpreters it clones for a thread or
  // a pseudo-process (fork), which therefore serve the archive too. The
  // tables are constant data of the DLL, replaced here once, before any
  // interpreter exists.
  struct Table {
    const char* name;
    const void* perl;
    const void* runtime;
    size_t size;
  } tables[] = {{"file", &g_perl_lio, &lio, sizeof lio},
                {"directory", &g_perl_dir, &dir, sizeof dir},
                {"process", &g_perl_proc, &proc, sizeof proc}};
  for (const Table& table : tables) {
    if (!platform::ReplaceConstantData(perl_library, table.perl, table.runtime, table.size)) {
      *error = std::string("cannot find perl's ") + table.name + " function table in its DLL";
      return false;
    }
  }
  return true;
}
