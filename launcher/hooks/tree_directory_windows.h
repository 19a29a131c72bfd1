// A current directory inside the storage tree, on Windows.
//
// Cwd::abs_path is fast_abs_path on Windows: it finds where a file is by
// changing into its directory and asking for the current one, then changes
// back; programs change into their own library directories too. The
// tree's directories are no directories of the disk, so the process cannot
// enter them: each interpreter (perl's threads and pseudo-processes have
// their own) keeps its directory in the tree here instead, which perl then
// reports as its current directory, and the hooks take relative paths
// from it while it is set. Changing to any directory of the disk forgets
// it. Child processes start in the process's own directory (the last one
// of the disk), which is the one perl hands them while a system, exec,
// backtick or piped open runs.
#ifndef TARVONIX_LAUNCHER_HOOKS_TREE_DIRECTORY_WINDOWS_H_
#define TARVONIX_LAUNCHER_HOOKS_TREE_DIRECTORY_WINDOWS_H_

#include <string>

namespace hooks {

// A path as the hooks must see it: absolute, against the interpreter's
// directory in the tree, when it has one and the path is relative; the
// path as given otherwise.
class PathFromTreeDirectory {
 public:
  explicit PathFromTreeDirectory(const char* path);
  const char* get() const { return path_; }
  // Whether the path was taken from the directory in the tree.
  bool resolved() const { return path_ != original_; }

 private:
  std::string resolved_;
  const char* original_;
  const char* path_;
};

// The interpreter's directory in the tree; empty when it has none (the
// common case, answered without a lock).
std::string TreeDirectory();
// Makes `absolute` (a directory of the tree) the interpreter's directory,
// or forgets the one it has when `absolute` is empty.
void SetTreeDirectory(const std::string& absolute);

// `path` made absolute against `directory` (absolute, "C:\dir"), with "."
// and ".." resolved as Windows resolves them, by the text alone, and "\"
// between the components. A path with its own drive and root, or a UNC
// path, is only normalized; one with a root but no drive takes the drive
// of `directory`.
std::string WindowsAbsolutePath(const std::string& directory, const std::string& path);

}  // namespace hooks

#endif  // TARVONIX_LAUNCHER_HOOKS_TREE_DIRECTORY_WINDOWS_H_
