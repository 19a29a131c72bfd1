// The directories packed files are looked up in, in the order perl searches
// them, and, where this machine's perl stands in for the target's while
// tracing, which of the tracer's directories stand for the target's files.
#ifndef TARVONIX_PACKER_INCLUDE_PATH_H_
#define TARVONIX_PACKER_INCLUDE_PATH_H_

#include <set>
#include <string>
#include <vector>

namespace packer {

class IncludePath {
 public:
  // `tracer_dirs`: the tracer's perl directories whose files stand for the
  // target's of the same relative names (none when the tracer's perl is the
  // target's).
  IncludePath(std::vector<std::string> dirs, const std::vector<std::string>& tracer_dirs);

  const std::vector<std::string>& dirs() const { return dirs_; }
  // The file of that relative name in the first directory that has one; ""
  // when none does.
  std::string Find(const std::string& relative_name) const;
  // The relative names of every .pm file below `relative_dir` (Foo/Bar) in
  // any of the directories.
  std::set<std::string> ModulesBelow(const std::string& relative_dir) const;
  // The names `path` has below the directories that hold it, in their order.
  std::vector<std::string> RelativeNames(const std::string& path) const;

  // The relative name of a path below one of the tracer's directories that
  // stand in for the target's; false for any other path.
  bool TracerRelative(const std::string& path, std::string* relative) const;
  // The library directory to take `relative` (a file or directory found
  // below `root` while tracing) from: `root` itself, or for one of the
  // tracer's directories standing in for the target's, the first directory
  // that has it ("" when none does).
  std::string TargetRoot(const std::string& root, const std::string& relative) const;

 private:
  std::vector<std::string> dirs_;
  std::vector<std::string> tracer_dirs_;  // "/"-terminated
};

}  // namespace packer

#endif  // TARVONIX_PACKER_INCLUDE_PATH_H_
