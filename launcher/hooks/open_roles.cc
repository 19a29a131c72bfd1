// What a file call of perl's is for, told from the op perl runs and the
// name it searches: the decisions the file hooks of every platform share.
#include "archive/entry_naming.h"
#include "runtime/opened_archive.h"
#include "platform/paths.h"
#include "util/strings.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace hooks {

namespace {

// Include directories that served a module from the archive ahead of the
// storage directory ("lib" after `use lib 'lib'`, "$FindBin::Bin/../lib"):
// the module's %INC and __FILE__ name it there, so the files beside it are
// looked for there too.
struct ServingDirectories {
  std::mutex mutex;
  std::vector<std::string> paths;
  std::atomic<size_t> count{0};
};

ServingDirectories& Serving() {
  static ServingDirectories serving;
  return serving;
}

// The length of `dir` at the start of `path` when `path` names something
// below it (a separator follows), with the system's separators and letter
// case ("C:\app\lib\Foo" lies below "C:/App/lib" on Windows); 0 otherwise.
size_t LengthBelow(const char* path, const std::string& dir) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  size_t i = 0;
  for (; i < dir.size(); ++i) {
    const char a = path[i];
    const char b = dir[i];
    if (a == '\0') return 0;
    if (a == b || (platform::IsPathSeparator(a) && platform::IsPathSeparator(b))) continue;
    if (platform::kPathNamesIgnoreCase && lower(a) == lower(b)) continue;
    return 0;
  }
  return platform::IsPathSeparator(path[i]) ? i : 0;
}

// Where the tree starts in `path` when it lies below a directory that
// served modules and the tree has what it names; -1 otherwise.
int64_t ServingDirectoryOffset(const char* path) {
  ServingDirectories& serving = Serving();
  if (serving.count.load(std::memory_order_acquire) == 0) return -1;
  std::lock_guard<std::mutex> lock(serving.mutex);
  for (const std::string& dir : serving.paths) {
    const size_t length = LengthBelow(path, dir);
    if (length == 0) continue;
    const StorageTree* tree = CurrentStorageTree();
    int32_t node = 0;
    if (tree != nullptr && tree->Resolve(path + length, &node) == StorageTree::Result::kFound) {
      return static_cast<int64_t>(length);
    }
  }
  return -1;
}

}  // namespace

void NoteServingDirectory(const std::string& directory) {
  if (directory.empty() || directory == "/" || StorageComponentEnd(directory.c_str()) >= 0) return;
  ServingDirectories& serving = Serving();
  std::lock_guard<std::mutex> lock(serving.mutex);
  for (const std::string& known : serving.paths) {
    if (known == directory) return;
  }
  serving.paths.push_back(directory);
  serving.count.store(serving.paths.size(), std::memory_order_release);
}

int64_t StorageTreeOffset(const char* path) {
  if (path == nullptr || !InArchiveMode()) return -1;
  const int64_t below = StorageComponentEnd(path);
  if (below >= 0) return below;
  const int64_t served = ServingDirectoryOffset(path);
  if (served >= 0) return served;
  // perl's own library directories, as compiled in: modules find files
  // there through %Config (diagnostics reads $Config{privlibexp}/pod/
  // perldiag.pod). A file the archive holds at that place in its tree is
  // served from it, wherever perl is (or is not) installed; anything else
  // there is the disk's.
  static const std::vector<std::string> libraries = CompiledLibraryDirectories();
  for (const std::string& library : libraries) {
    const size_t length = LengthBelow(path, library);
    if (length == 0) continue;
    const StorageTree* tree = CurrentStorageTree();
    int32_t node = 0;
    if (tree != nullptr && tree->Resolve(path + length, &node) == StorageTree::Result::kFound &&
        !tree->node(node).directory) {
      return static_cast<int64_t>(length);
    }
  }
  return -1;
}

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

bool IsCandidateStat(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  if (required == nullptr) return false;
  const std::string name(required);
  return archive::IsSearchedName(name) && util::EndsWith(path, "/" + name);
}

bool TracesCandidateOpens() {
  const Configuration& settings = CurrentConfiguration();
  return settings.debug2 != 0 || settings.debug_notfound != 0;
}

bool IsUnsearchedRequireStat(pTHX_ const char* path) {
  const char* required = RequiredName(aTHX);
  return required != nullptr && !archive::IsSearchedName(required) && strcmp(path, required) == 0;
}

int32_t TreeNodeAt(const char* below) {
  if (StorageTreeSurelyLacks(below)) {
    errno = ENOENT;
    return -1;
  }
  const StorageTree* tree = CurrentStorageTree();
  int32_t node = 0;
  const StorageTree::Result found =
      tree == nullptr ? StorageTree::Result::kMissing : tree->Resolve(below, &node);
  if (found != StorageTree::Result::kFound) {
    errno = found == StorageTree::Result::kMissing ? ENOENT : ENOTDIR;
    return -1;
  }
  return node;
}

int32_t TreeDirectoryAt(const char* below) {
  const int32_t node = TreeNodeAt(below);
  if (node >= 0 && !CurrentStorageTree()->node(node).directory) {
    errno = ENOTDIR;
    return -1;
  }
  return node;
}

bool TreeFileEntryAt(const char* path, archive::EntryHeader* entry) {
  const int64_t below = StorageTreeOffset(path);
  const int32_t node = below >= 0 ? TreeNodeAt(path + below) : -1;
  if (node < 0 || CurrentStorageTree()->node(node).directory) return false;
  *entry = CurrentStorageTree()->node(node).entry;
  return true;
}

int32_t TreeFileForOpen(const char* below, int flags, int directory_error) {
  const bool writes = (flags & O_ACCMODE) != O_RDONLY || (flags & O_TRUNC) != 0;
  if (writes) {
    errno = EROFS;
    return -1;
  }
  const int32_t node = TreeNodeAt(below);
  if (node < 0) {
    if (errno == ENOENT && (flags & O_CREAT) != 0) errno = EROFS;
    return -1;
  }
  if (CurrentStorageTree()->node(node).directory) {
    errno = directory_error;
    return -1;
  }
  return node;
}

void TraceMissingUnsearchedRequire(pTHX_ const char* path) {
  if (TraceWin32() && IsUnsearchedRequireStat(aTHX_ path) && FirstMissingTrace())
    platform::PrintStdout("DBG: win32_fopen: %s NOT FOUND\n", path);
}

void NoteServedCandidate(pTHX_ const char* path) {
  // A module perl found in "dir/Foo/Bar.pm" makes its loader look for the
  // module's shared object in "dir/auto/Foo/Bar/", and the module for its
  // files beside it: the archive's, too.
  const char* required = RequiredName(aTHX);
  if (required != nullptr && !archive::IsInStorageDirectory(path) &&
      archive::IsSearchedName(required) && util::EndsWith(path, std::string("/") + required)) {
    NoteServingDirectory(std::string(path, strlen(path) - strlen(required) - 1));
  }
}

}  // namespace hooks
