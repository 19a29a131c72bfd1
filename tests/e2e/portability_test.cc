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

namespace {

using e2e::Packer;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The runtime alone needs 2.34; Debian's own POSIX.so asks for 2.35, so a
// program that packs it cannot start on RHEL 9. Pack and verify say so, and
// --max-glibc refuses it by name.
TEST(Portability, PackAndVerifySayWhichGlibcTheExecutableNeeds) {
  e2e::ScratchDir dir;
  dir.Write("plain.pl", "use strict; print qq{plain\\n};\n");
  dir.Write("posix.pl", "use POSIX (); print POSIX::floor(2.5), qq{\\n};\n");

  const e2e::RunResult plain = Packer({"pack", "plain.pl"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_TRUE(Contains(plain.out, "runs on x86-64 Linux with glibc \u2265 2.34\n")) << plain.out;
  const e2e::RunResult verified = Packer({"verify", "plain"}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_TRUE(Contains(verified.out, "glibc \u2265 2.34\n")) << verified.out;

  const e2e::RunResult posix = Packer({"pack", "posix.pl"}, dir.path());
  ASSERT_EQ(posix.status, 0) << posix.err;
  EXPECT_TRUE(Contains(posix.out, "glibc \u2265 2.35\n")) << posix.out;
  EXPECT_TRUE(Contains(Packer({"verify", "posix"}, dir.path()).out, "glibc \u2265 2.35\n"));

  const e2e::RunResult refused =
      Packer({"pack", "--max-glibc", "2.34", "-o", "refused", "posix.pl"}, dir.path());
  EXPECT_NE(refused.status, 0);
  EXPECT_TRUE(Contains(refused.err, "POSIX.so needs glibc 2.35, newer than --max-glibc 2.34"))
      << refused.err;
  EXPECT_FALSE(platform::FileExists(dir.path() + "/refused"));
  EXPECT_EQ(Packer({"pack", "--max-glibc", "2.35", "-o", "allowed", "posix.pl"}, dir.path()).status, 0);
  EXPECT_NE(Packer({"pack", "--max-glibc", "latest", "posix.pl"}, dir.path()).status, 0);
}

}  // namespace
