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
#include "launcher/hooks/tree_directory_windows.h"

#include "archive/entry_naming.h"
#include "launcher/archived_libraries.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/libraries.h"
#include "runtime/config_library_directories.h"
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
struct IPerlEnv g_perl_env;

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
  const PathFromTreeDirectory from(path);
  path = from.get();
  return HookedOpen(table, path, flags, [&] {
    return FreshDescriptor(g_perl_lio.pOpen3(table, path, flags, mode));
  });
}

int Open(struct IPerlLIO* table, const char* path, int flags) {
  const PathFromTreeDirectory from(path);
  path = from.get();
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
  const PathFromTreeDirectory from(path);
  path = from.get();
  return HookedStat(path, st, [&] { return g_perl_lio.pNameStat(table, path, st); });
}

int Lstat(struct IPerlLIO* table, const char* path, Stat_t* st) {
  const PathFromTreeDirectory from(path);
  path = from.get();
  return HookedStat(path, st, [&] { return g_perl_lio.pLstat(table, path, st); });
}

// The tree is readable, read-only and holds no programs.
int Access(struct IPerlLIO* table, const char* path, int mode) {
  const PathFromTreeDirectory from(path);
  path = from.get();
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

// Calls that change files by name: none of the tree's (it is read-only);
// relative ones taken from the directory in the tree, when there is one.
template <typename PerlCall>
int HookedChange(const char* path, PerlCall perl_call) {
  const PathFromTreeDirectory from(path);
  if (StorageTreeOffset(from.get()) >= 0) {
    errno = EROFS;
    return -1;
  }
  return perl_call(from.get());
}

int Unlink(struct IPerlLIO* table, const char* path) {
  return HookedChange(path, [&](const char* p) { return g_perl_lio.pUnlink(table, p); });
}

int Chmod(struct IPerlLIO* table, const char* path, int mode) {
  return HookedChange(path, [&](const char* p) { return g_perl_lio.pChmod(table, p, mode); });
}

int Utime(struct IPerlLIO* table, const char* path, struct utimbuf* times) {
  return HookedChange(path, [&](const char* p) { return g_perl_lio.pUtime(table, p, times); });
}

int Rename(struct IPerlLIO* table, const char* from, const char* to) {
  return HookedChange(from, [&](const char* f) {
    return HookedChange(to, [&](const char* t) { return g_perl_lio.pRename(table, f, t); });
  });
}

int Link(struct IPerlLIO* table, const char* from, const char* to) {
  const PathFromTreeDirectory source(from);
  return HookedChange(to, [&](const char* t) { return g_perl_lio.pLink(table, source.get(), t); });
}

int MakeDirectory(struct IPerlDir* table, const char* path, int mode) {
  return HookedChange(path, [&](const char* p) { return g_perl_dir.pMakedir(table, p, mode); });
}

int RemoveDirectory(struct IPerlDir* table, const char* path) {
  return HookedChange(path, [&](const char* p) { return g_perl_dir.pRmdir(table, p); });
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
  const PathFromTreeDirectory from(path);
  path = from.get();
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

// ---- A current directory in the tree ----------------------------------------

// chdir into a directory of the tree makes it the interpreter's current
// directory (tree_directory_windows.h); any other is perl's own, and
// forgets the one in the tree.
int ChangeDirectory(struct IPerlDir* table, const char* path) {
  if (LiveInterpreter() == nullptr || !InArchiveMode() || path == nullptr)
    return g_perl_dir.pChdir(table, path);
  const PathFromTreeDirectory from(path);
  // Absolute as perl keeps its directory: perl's own mapping against the
  // process's directory (by the text alone), "." and ".." resolved.
  const char* mapped = g_perl_dir.pMapPathA(table, from.get());
  std::string absolute = mapped != nullptr ? mapped : from.get();
  const int64_t below = StorageTreeOffset(absolute.c_str());
  if (below < 0) {
    SetTreeDirectory(std::string());
    return g_perl_dir.pChdir(table, absolute.c_str());
  }
  if (TreeDirectoryAt(absolute.c_str() + below) < 0) return -1;
  while (absolute.size() > 3 && (absolute.back() == '\\' || absolute.back() == '/')) absolute.pop_back();
  SetTreeDirectory(absolute);
  return 0;
}

// The current directory perl reports (Cwd, Win32::GetCwd): the one in the
// tree while there is one; but a child process starts in the process's
// own, as it is the directory perl hands to the system for it.
char* ChildDirectory(struct IPerlEnv* table) {
  const std::string directory = TreeDirectory();
  PerlInterpreter* my_perl = LiveInterpreter();
  if (directory.empty() || my_perl == nullptr) return g_perl_env.pGetChilddir(table);
  switch (CurrentOpType(aTHX)) {
    case OP_SYSTEM:
    case OP_EXEC:
    case OP_BACKTICK:
    case OP_OPEN:
      return g_perl_env.pGetChilddir(table);
    default:
      break;
  }
  char* copy;
  Newx(copy, directory.size() + 1, char);
  memcpy(copy, directory.c_str(), directory.size() + 1);
  return copy;
}

// ---- Loading libraries ------------------------------------------------------

void* DynaLoad(struct IPerlProc* table, const char* path) {
  const PathFromTreeDirectory from(path);
  path = from.get();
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

// The Windows perl finds its library beside its DLL (here in the launch
// directory, where nothing of it stands), not at a compiled-in place; its
// packed Config.pm names the places it was installed to, which modules
// look below through %Config.
std::vector<const char*> hooks::CompiledLibraryDirectories() {
  // Read once, and kept for the whole run: the callers keep the pointers.
  static const std::vector<std::string> directories = [] {
    std::string config_pm;
    if (ReadStorageEntry((std::string(archive::kStorageDirectory) + "/Config.pm").c_str(), &config_pm) !=
        LookupResult::kFound)
      return std::vector<std::string>{};
    return ConfigLibraryDirectories(config_pm);
  }();
  std::vector<const char*> names;
  for (const std::string& directory : directories) names.push_back(directory.c_str());
  return names;
}

bool InstallHostTables(void* perl_library, std::string* error) {
  g_perl_library = perl_library;
  struct IPerlLIOInfo lio_info;
  lio_info.nCount = sizeof(struct IPerlLIO) / sizeof(void*);
  struct IPerlDirInfo dir_info;
  dir_info.nCount = sizeof(struct IPerlDir) / sizeof(void*);
  struct IPerlProcInfo proc_info;
  proc_info.nCount = sizeof(struct IPerlProc) / sizeof(void*);
  struct IPerlEnvInfo env_info;
  env_info.nCount = sizeof(struct IPerlEnv) / sizeof(void*);
  perl_get_host_info(nullptr, nullptr, nullptr, &env_info, nullptr, &lio_info, &dir_info, nullptr,
                     &proc_info);
  g_perl_lio = lio_info.perlLIOList;
  g_perl_dir = dir_info.perlDirList;
  g_perl_proc = proc_info.perlProcList;
  g_perl_env = env_info.perlEnvList;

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
  lio.pUnlink = Unlink;
  lio.pChmod = Chmod;
  lio.pUtime = Utime;
  lio.pRename = Rename;
  lio.pLink = Link;
  struct IPerlDir dir = g_perl_dir;
  dir.pOpen = DirOpen;
  dir.pChdir = ChangeDirectory;
  dir.pMakedir = MakeDirectory;
  dir.pRmdir = RemoveDirectory;
  struct IPerlEnv env = g_perl_env;
  env.pGetChilddir = ChildDirectory;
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
                {"environment", &g_perl_env, &env, sizeof env},
                {"process", &g_perl_proc, &proc, sizeof proc}};
  for (const Table& table : tables) {
    if (!platform::ReplaceConstantData(perl_library, table.perl, table.runtime, table.size)) {
      *error = std::string("cannot find perl's ") + table.name + " function table in its DLL";
      return false;
    }
  }
  return true;
}
