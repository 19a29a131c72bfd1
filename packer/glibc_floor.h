// The oldest C library a packaged executable can start on: the newest glibc
// release that the runtime or any packed shared object asks for by symbol
// version. A packed library from a newer distribution than the target's
// would fail to load there, so pack and verify say it.
#ifndef TARVONIX_PACKER_GLIBC_FLOOR_H_
#define TARVONIX_PACKER_GLIBC_FLOOR_H_

#include <string>
#include <utility>
#include <vector>

namespace packer {

class GlibcFloor {
 public:
  // Takes one file's bytes into account (not an ELF object: nothing).
  // `name` says which file it is in messages.
  void Add(const std::string& name, const std::string& bytes);

  // The newest release needed so far ("2.34"); empty when none was seen.
  const std::string& version() const { return version_; }
  // The first file that needs it.
  const std::string& needed_by() const { return needed_by_; }
  // The first file that needs a release newer than `limit`, with the
  // release in `*version`; empty when none does.
  std::string FirstNewerThan(const std::string& limit, std::string* version) const;
  // "runs on x86-64 Linux with glibc ≥ 2.34".
  std::string Description() const;

 private:
  std::string version_;
  std::string needed_by_;
  // Each file's own release, in the order they were added.
  std::vector<std::pair<std::string, std::string>> files_;
};

// Whether `text` is a release number such as "2.34".
bool IsGlibcRelease(const std::string& text);

}  // namespace packer

#endif  // TARVONIX_PACKER_GLIBC_FLOOR_H_
