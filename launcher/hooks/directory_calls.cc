// Listing directories: opendir and the calls on its handle. A directory of
// the storage tree is listed from the archive ("." and ".." first, then its
// entries in archive order); every other handle is the C library's. The
// debug_win32 trace line of opendir is printed for both.
#include "launcher/hooks/library_definitions.h"
#include "platform/console.h"
#include "platform/files_linux.h"
#include "runtime/opened_archive.h"
// perl.h (through hook_context.h) after our other headers.
#include "launcher/hooks/hook_context.h"

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <new>
#include <unordered_set>

using namespace hooks;

namespace {

// A handle on a directory of the tree. Callers only ever hold it as a DIR*
// and give it back to the functions below, which tell it from the C
// library's handles by the set of live tree handles.
struct TreeDirectory {
  const StorageTree* tree;
  int32_t node;
  long position;  // 0 ".", 1 "..", then the children
  struct dirent64 record;
};

struct OpenTreeDirectories {
  std::mutex mutex;
  std::unordered_set<const void*> handles;
  std::atomic<int> count{0};  // lets the C library's handles pass without a lock
};

OpenTreeDirectories& Open() {
  static OpenTreeDirectories open;
  return open;
}

TreeDirectory* AsTreeDirectory(DIR* dir) {
  OpenTreeDirectories& open = Open();
  if (dir == nullptr || open.count.load(std::memory_order_acquire) == 0) return nullptr;
  std::lock_guard<std::mutex> lock(open.mutex);
  return open.handles.count(dir) != 0 ? reinterpret_cast<TreeDirectory*>(dir) : nullptr;
}

struct dirent64* NextTreeRecord(TreeDirectory* dir) {
  const StorageTree::Node& node = dir->tree->node(dir->node);
  for (;;) {
    const long position = dir->position;
    const size_t children = node.children.size();
    if (position < 0 || static_cast<size_t>(position) >= children + 2) return nullptr;
    ++dir->position;
    struct dirent64& record = dir->record;
    memset(&record, 0, sizeof record);
    record.d_off = dir->position;
    record.d_reclen = sizeof record;
    int32_t shown = dir->node;
    const char* name;
    if (position == 0) {
      name = ".";
    } else if (position == 1) {
      name = "..";
      shown = node.parent;
    } else {
      shown = node.children[static_cast<size_t>(position - 2)];
      name = dir->tree->node(shown).name.c_str();
    }
    if (strlen(name) >= sizeof record.d_name) continue;  // no file system holds such a name
    strcpy(record.d_name, name);
    record.d_type = dir->tree->node(shown).directory ? DT_DIR : DT_REG;
    struct stat64 st;
    platform::FillStat(dir->tree->StatusOf(shown), &st);
    record.d_ino = st.st_ino;
    return &record;
  }
}

}  // namespace

extern "C" DIR* opendir(const char* name) {
  if (LiveInterpreter() != nullptr && TraceWin32()) {
    platform::PrintStdout("DBG: win32_opendir: %s\n", name);
  }
  const int64_t below = StorageTreeOffset(name);
  if (below < 0) {
    DIR* dir = Library().opendir(name);
    if (dir != nullptr && LiveInterpreter() != nullptr) NoteFileUse(name, true);
    return dir;
  }
  const int32_t node = TreeDirectoryAt(name + below);
  if (node < 0) return nullptr;
  const StorageTree* tree = CurrentStorageTree();
  TreeDirectory* dir = new (std::nothrow) TreeDirectory{tree, node, 0, {}};
  if (dir == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  OpenTreeDirectories& open = Open();
  {
    std::lock_guard<std::mutex> lock(open.mutex);
    open.handles.insert(dir);
  }
  open.count.fetch_add(1, std::memory_order_release);
  return reinterpret_cast<DIR*>(dir);
}

extern "C" struct dirent64* readdir64(DIR* dir) {
  if (TreeDirectory* tree_dir = AsTreeDirectory(dir)) return NextTreeRecord(tree_dir);
  return Library().readdir64(dir);
}

// The name of the same call for programs built without large-file names
// (the records are the same on this platform).
extern "C" struct dirent64* ReaddirWithoutLargeFileName(DIR* dir) __asm__("readdir");
extern "C" struct dirent64* ReaddirWithoutLargeFileName(DIR* dir) {
  if (TreeDirectory* tree_dir = AsTreeDirectory(dir)) return NextTreeRecord(tree_dir);
  return reinterpret_cast<struct dirent64*>(Library().readdir(dir));
}

extern "C" int closedir(DIR* dir) {
  TreeDirectory* tree_dir = AsTreeDirectory(dir);
  if (tree_dir == nullptr) return Library().closedir(dir);
  OpenTreeDirectories& open = Open();
  {
    std::lock_guard<std::mutex> lock(open.mutex);
    open.handles.erase(dir);
  }
  open.count.fetch_sub(1, std::memory_order_release);
  delete tree_dir;
  return 0;
}

extern "C" void rewinddir(DIR* dir) __THROW {
  if (TreeDirectory* tree_dir = AsTreeDirectory(dir)) {
    tree_dir->position = 0;
    return;
  }
  Library().rewinddir(dir);
}

extern "C" long telldir(DIR* dir) __THROW {
  if (TreeDirectory* tree_dir = AsTreeDirectory(dir)) return tree_dir->position;
  return Library().telldir(dir);
}

extern "C" void seekdir(DIR* dir, long position) __THROW {
  if (TreeDirectory* tree_dir = AsTreeDirectory(dir)) {
    tree_dir->position = position;
    return;
  }
  Library().seekdir(dir, position);
}

// A tree directory has no descriptor (chdir to a directory handle, -X on it).
extern "C" int dirfd(DIR* dir) __THROW {
  if (AsTreeDirectory(dir) != nullptr) {
    errno = ENOTSUP;
    return -1;
  }
  return Library().dirfd(dir);
}
