// The tests' scratch directory: a fresh private directory below /tmp,
// removed with everything in it when the object goes away.
#ifndef TARVONIX_TESTS_SUPPORT_SCRATCH_DIR_H_
#define TARVONIX_TESTS_SUPPORT_SCRATCH_DIR_H_

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/paths.h"

namespace test_support {

class ScratchDir {
 public:
  ScratchDir() {
    auto made = platform::MakePrivateDirectory("/tmp", "tvx-test-");
    if (!made) ADD_FAILURE() << "cannot make a scratch directory";
    path_ = made.value_or("/nonexistent");
  }
  ~ScratchDir() { platform::RemoveTree(path_); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return platform::JoinPath(path_, name); }

  // Writes `relative` (made with its parent directories) and returns its path.
  std::string Write(const std::string& relative, const std::string& contents,
                    int mode = 0644) const {
    const std::string full = Path(relative);
    for (size_t slash = full.find('/', path_.size() + 1); slash != std::string::npos;
         slash = full.find('/', slash + 1)) {
      platform::MakeDirectory(full.substr(0, slash));
    }
    EXPECT_TRUE(platform::WriteWholeFile(full, contents, mode)) << full;
    return full;
  }

 private:
  std::string path_;
};

}  // namespace test_support

#endif  // TARVONIX_TESTS_SUPPORT_SCRATCH_DIR_H_
