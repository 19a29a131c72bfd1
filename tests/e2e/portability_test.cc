// Packaged programs must start on every Linux the README names: glibc 2.34
// (RHEL 9) and later. Whatever the runtime or the packer link in must not
// need a newer C library.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "platform/elf.h"
#include "platform/libraries.h"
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

// The names a dynamically linked program exports, from nm.
std::set<std::string> ExportedNames(const std::string& program) {
  const e2e::RunResult listed = e2e::Run({"nm", "-D", "--defined-only", program});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::set<std::string> names;
  std::istringstream lines(listed.out);
  std::string address, type, name;
  while (lines >> address >> type >> name) names.insert(name.substr(0, name.find('@')));
  return names;
}

// XS modules bind to the runtime as they do to the configured perl's own
// binary, linked from the same libperl.a: it exports what perl exports, and besides that only the C
// library calls it defines for them, every one of them. Nothing of the C++
// runtime or zstd linked into it: a C++ XS module must meet its own
// libstdc++.
TEST(Portability, RuntimeExportsWhatPerlExports) {
  const std::set<std::string> perls = ExportedNames(e2e::PerlPath());
  const std::set<std::string> runtimes = ExportedNames(e2e::RuntimePath());
  ASSERT_GT(perls.size(), 1000u);
  // What -E adds for perl but no module uses: the program's own start-up
  // and section-boundary names.
  const std::set<std::string> program_names = {"_IO_stdin_used", "__bss_start", "__data_start",
                                               "_edata", "_end", "_start", "data_start", "main"};
  for (const std::string& name : perls) {
    if (program_names.count(name) == 0) {
      EXPECT_EQ(runtimes.count(name), 1u) << name;
    }
  }

  // The C library's names the runtime defines: its full symbol table is in
  // the .debug file beside it.
  const e2e::RunResult defined =
      e2e::Run({"nm", "-g", "--defined-only", e2e::RuntimePath() + ".debug"});
  ASSERT_EQ(defined.status, 0) << defined.err;
  const std::set<std::string> libcs =
      ExportedNames(platform::SystemLibraryDirectory() + "/libc.so.6");
  std::set<std::string> defined_calls;
  std::istringstream lines(defined.out);
  std::string address, type, name;
  while (lines >> address >> type >> name) {
    if (libcs.count(name) == 1) defined_calls.insert(name.substr(0, name.find('@')));
  }
  EXPECT_GE(defined_calls.size(), 10u);  // open64, stat64, opendir...
  for (const std::string& call : defined_calls) EXPECT_EQ(runtimes.count(call), 1u) << call;
  for (const std::string& name : runtimes) {
    EXPECT_TRUE(perls.count(name) == 1 || defined_calls.count(name) == 1) << name;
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
