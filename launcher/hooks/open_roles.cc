// What a file call of perl's is for, told from the op perl runs and the
// name it searches: the decisions the file hooks of every platform share.
#include "archive/entry_naming.h"
#include "runtime/entry_lookup.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "runtime/opened_archive.h"
#include "util/strings.h"
// perl.h (through hook_context.h) after our other headers: its macros
// (Move, Copy...) clash with ordinary C++ names.
#include "launcher/hooks/hook_context.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <optional>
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

// Where the tree starts in `path` when it lies below a directory that
// served modules and the tree has what it names; -1 otherwise.
int64_t ServingDirectoryOffset(const char* path) {
  ServingDirectories& serving = Serving();
  if (serving.count.load(std::memory_order_acquire) == 0) return -1;
  std::lock_guard<std::mutex> lock(serving.mutex);
  for (const std::string& dir : serving.paths) {
    if (strncmp(path, dir.c_str(), dir.size()) != 0 || path[dir.size()] != '/') continue;
    const StorageTree* tree = CurrentStorageTree();
    int32_t node = 0;
    if (tree != nullptr && tree->Resolve(path + dir.size(), &node) == StorageTree::Result::kFound) {
      return static_cast<int64_t>(dir.size());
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
  // perl's own library directories, as compiled in (its own, the vendor's
  // and the site's): modules find files there through %Config (diagnostics
  // reads $Config{privlibexp}/pod/perldiag.pod) or by a path they hard-code
  // (/usr/share/perl5/Some/Module/js/app.js). A file the archive holds at
  // that place in its tree is served from it, wherever perl is (or is not)
  // installed, and so is a directory of the tree that the disk lacks (a
  // program globbing js/*); anything else there is the disk's.
  static const std::vector<const char*> libraries = CompiledLibraryDirectories();
  for (const char* library : libraries) {
    const size_t length = strlen(library);
    if (length == 0 || strncmp(path, library, length) != 0 || path[length] != '/') continue;
    const char* below = path + length;
    if (below[strspn(below, "/.")] == '\0') continue;  // the directory itself
    // perl looks below these for modules the archive lacks: answered
    // without building the tree where its first name starts no file's path.
    if (StorageTreeSurelyLacks(below)) continue;
    const StorageTree* tree = CurrentStorageTree();
    int32_t node = 0;
    if (tree == nullptr || tree->Resolve(below, &node) != StorageTree::Result::kFound) continue;
    if (!tree->node(node).directory || !platform::IsDirectory(path)) return static_cast<int64_t>(length);
  }
  return -1;
}

std::string ProgramDirectoryTreePath(const char* path) {
  if (path == nullptr || path[0] == '\0' || !InArchiveMode() || StorageComponentEnd(path) >= 0)
    return std::string();
  const Configuration& settings = CurrentConfiguration();
  if (settings.acting_as_interpreter || settings.executable_path.empty()) return std::string();
  std::string absolute(path);
  if (util::StartsWith(absolute, "./")) {
    // The main script's __FILE__ has no directory: "./x" is its own.
    absolute = platform::DirectoryOf(settings.executable_path) + absolute.substr(1);
  } else if (absolute[0] != '/') {
    const std::optional<std::string> current = platform::CurrentDirectory();
    if (!current) return std::string();
    absolute = *current + "/" + absolute;
  }
  // The program's directory as the executable's real path has it, and as
  // the disk now names the directory the path is in (a link on the way).
  static const std::string program_directory = platform::DirectoryOf(settings.executable_path);
  std::string below;
  if (util::StartsWith(absolute, program_directory + "/")) {
    below = absolute.substr(program_directory.size());
  } else {
    const size_t slash = absolute.rfind('/');
    const std::optional<std::string> real =
        slash == 0 ? std::nullopt : platform::AbsolutePath(absolute.substr(0, slash));
    if (!real || !util::StartsWith(*real + "/", program_directory + "/")) return std::string();
    below = real->substr(program_directory.size()) + absolute.substr(slash);
  }
  const StorageTree* tree = CurrentStorageTree();
  int32_t node = 0;
  // The directory itself is the disk's: only what -a put below it is the tree's.
  if (tree == nullptr || tree->Resolve(below, &node) != StorageTree::Result::kFound || node == 0)
    return std::string();
  return below;
}

OpenRole ClassifyOpen(pTHX_ const char* path, int flags, bool claim_main_script) {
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
        if (claim_main_script) SetMainScriptOpened(true);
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

bool ArchiveServesCandidateByName(pTHX_ const char* path, std::string* storage_path) {
  if (!InArchiveMode() || path == nullptr || path[0] != '/' || MayHoldKeyOf(path)) return false;
  const char* required = RequiredName(aTHX);
  if (required == nullptr || !archive::IsSearchedName(required)) return false;
  const std::string name(required);
  const std::string candidate(path);
  if (!util::EndsWith(candidate, "/" + name)) return false;
  const std::string directory = candidate.substr(0, candidate.size() - name.size() - 1);
  const std::string in_storage = std::string(archive::kStorageDirectory) + "/" + name;
  if (!MayHoldKeyOf(in_storage.c_str())) return false;
  // Only directories the program put ahead of the archive: those after it
  // are searched for what the archive lacks.
  AV* inc = GvAVn(PL_incgv);
  for (SSize_t i = 0; i <= av_top_index(inc); ++i) {
    SV** entry = av_fetch(inc, i, 0);
    if (entry == nullptr || SvROK(*entry) || !SvPOK(*entry)) continue;
    const char* dir = SvPVX(*entry);
    if (StorageComponentEnd(dir) >= 0) return false;
    if (directory == dir) {
      *storage_path = in_storage;
      return true;
    }
  }
  return false;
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
