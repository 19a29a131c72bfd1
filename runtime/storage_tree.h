// The archive as a read-only directory tree below the storage directory.
//
// Programs treat their library directories as files: they open a data file
// beside a module (found through __FILE__, %INC or @INC), list a directory of
// @INC to find plugins, stat paths with -e/-f/-d/-s. Every path that has the
// storage directory as a component ("TARVONIX_STORAGE/Foo/x.txt", or the same
// made absolute against any current directory) names a node of this tree:
// a file is an archive entry at its full place (the manifest's tree path, or
// the entry name in an archive without a manifest), a directory is the
// storage directory itself or a proper prefix of some file's path. Names
// keep their letter case for listings; lookups ignore it, as entry lookups
// do. Nothing of the tree is ever looked up on the disk.
#ifndef TARVONIX_RUNTIME_STORAGE_TREE_H_
#define TARVONIX_RUNTIME_STORAGE_TREE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive/directory.h"
#include "platform/files.h"

// Where the part of `path` below the storage directory starts: the offset
// after "TARVONIX_STORAGE" where that name is a whole component (at the start
// or after a separator, followed by a separator or the end). -1 when it is
// not. Separators and letter case are the system's: on Windows "\" too, and
// the name in any letter case.
int64_t StorageComponentEnd(const char* path);

class StorageTree {
 public:
  struct Node {
    std::string name;              // letter case as packed; "" for the root
    int32_t parent = 0;            // the root is its own parent
    bool directory = false;
    std::vector<int32_t> children; // in archive order (directories)
    archive::EntryHeader entry;    // files
    int32_t subdirectories = 0;
  };

  enum class Result { kFound, kMissing, kNotDirectory };

  // The file `tree_path` ("/"-separated, below the storage directory) served
  // by `entry`. The first file of a path (letter case aside) is kept, as
  // lookups keep the first entry of a name; a path that runs through a file
  // or names a directory (in the same case) is ignored. A file and a
  // directory whose names differ only in case both stand. `tree_path` may
  // view `entry`'s name.
  void AddFile(std::string_view tree_path, archive::EntryHeader&& entry);
  // Room for about `files` files (the tree is built once, from a known count).
  void Reserve(size_t files);

  // Resolves `below` (the text after the storage directory's name: "",
  // "/", "/Foo/Bar.pm", "/Foo//./x/../Bar.pm/"; on Windows "\" separates
  // too) step by step as the kernel would: "." stays, ".." goes to the parent, a component under a file
  // is ENOTDIR, a trailing "/" after a file too. ".." above the root is
  // missing: what stands beside the storage directory is not the tree's to
  // say, and the tree never asks the disk.
  Result Resolve(std::string_view below, int32_t* node) const;

  const Node& node(int32_t index) const { return nodes_[static_cast<size_t>(index)]; }
  size_t size() const { return nodes_.size(); }

  // The status of a node, which each system's hooks write in its own stat
  // record: a regular file 0444 of its exact size, or a directory 0555; the
  // archive file's time and owner, a fixed inode per node.
  platform::VirtualFileStatus StatusOf(int32_t index) const;

  // The hash of (parent, lower-cased name) children are found by.
  static uint64_t ChildHash(int32_t parent, std::string_view name);

  // The archive file this tree describes (time and owner for StatusOf).
  platform::FileIdentity archive;

 private:
  // The children of `parent` named `name` in any letter case: the first
  // added (lowest index) of each kind, -1 where there is none.
  struct Matches {
    int32_t exact = -1;  // in the same case
    int32_t first = -1;
    int32_t exact_directory = -1;
    int32_t first_directory = -1;
    int32_t first_file = -1;
  };
  Matches Find(int32_t parent, std::string_view name) const;
  int32_t AddChild(int32_t parent, std::string_view name, bool directory);

  std::vector<Node> nodes_{Node{"", 0, true, {}, {}, 0}};
  // Hash of (parent, lower-cased name) -> node; names that share a hash are
  // told apart by comparing them. Built at the first look at the tree, once
  // per launch, so no key is ever allocated.
  std::unordered_multimap<uint64_t, int32_t> children_;
};

#endif  // TARVONIX_RUNTIME_STORAGE_TREE_H_
