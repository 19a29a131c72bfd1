// Packaged programs must start on every Linux the README names: glibc 2.34
// (RHEL 9) and later. Whatever the runtime or the packer link in must not
// need a newer C library.
#include <gtest/gtest.h>

#include "platform/elf.h"
#include "tests/e2e/harness.h"

namespace {

TEST(Portability, BuiltProgramsNeedNoGlibcAfter2_34) {
  for (const std::string& program : {e2e::RuntimePath(), e2e::PackerPath()}) {
    const std::string image = e2e::ReadFile(program);
    const auto needs = platform::ElfVersionNeeds(image.data(), image.size());
    ASSERT_FALSE(needs.empty()) << program;
    for (const auto& need : needs) {
      EXPECT_NE(need.version, "GLIBC_PRIVATE") << program;
      const std::string newest = platform::NewestGlibcVersion({need});
      if (newest.empty()) continue;
      EXPECT_LE(platform::CompareDottedVersions(newest, "2.34"), 0)
          << program << " needs " << need.version << " (" << need.library << ")";
    }
  }
}

}  // namespace
