// Packaged programs where the system refuses something the runtime would
// use: memory files (a seccomp policy), /proc, the descriptors a daemon
// closes; and $^X when the executable's name changes under the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using archive::ArchiveEntry;

// A program that needs what memory files give: DATA of the main script and
// of a module, a file of the storage tree opened by name, and an XS module
// (List::Util) whose library is loaded from the archive.
const char kNeedsMemoryFiles[] =
    "use List::Util qw(sum); use With::Data;\n"
    "open my $f, '<', 'TARVONIX_STORAGE/notes/data.txt' or die \"tree: $!\";\n"
    "print sum(1, 2), ' ', With::Data::line(), scalar <$f>, scalar <DATA>;\n"
    "print -s DATA ? \"sized\\n\" : \"unsized\\n\";\n"
    "__DATA__\nmain data\n";

std::vector<ArchiveEntry> NeedsMemoryFilesEntries() {
  std::vector<ArchiveEntry> entries = e2e::InstalledModules({"strict", "List::Util", "DynaLoader"});
  entries.insert(entries.begin(), ArchiveEntry{"app.pl", kNeedsMemoryFiles, false});
  entries.push_back({"with/data.pm", "package With::Data;\nsub line { scalar <DATA> }\n1;\n__DATA__\nmodule data\n", false});
  entries.push_back({"notes/data.txt", "tree data\n", false});
  return entries;
}

// A system that refuses memory files (memfd_create fails with ENOSYS, EPERM
// or EINVAL under a seccomp policy, as in some containers and sandboxes):
// what would go into one goes into a file with no name in the launch
// directory, libraries are written there, and everything is gone after the
// run. A program that needs no such file (hello) writes nothing.
TEST(MemoryFilesRefused, EveryUseFallsBackToTheLaunchDirectory) {
  e2e::ScratchDir dir;
  const std::string app = e2e::BuildExecutable(dir.Path("app"), "app.pl", NeedsMemoryFilesEntries());
  const std::string hello =
      e2e::BuildExecutable(dir.Path("hello"), "hello.pl", {{"hello.pl", "print \"hello\\n\";\n", false}});
  for (const char* refusal : {"memfd_create=38", "memfd_create=1", "memfd_create=22"}) {
    SCOPED_TRACE(refusal);
    e2e::ScratchDir temp;
    e2e::RunOptions options;
    options.env["TEMP"] = temp.path();
    // The policy must hold: a memory file made under it would show (319:
    // memfd_create on x86-64).
    const e2e::RunResult probe =
        e2e::Run({e2e::DenySyscallPath(), refusal, "perl", "-e",
                  "my $n = 'x'; syscall(319, $n, 0) == -1 or die 'memfd_create was not refused'; print 'refused'"});
    ASSERT_EQ(probe.out, "refused") << probe.err;

    const e2e::RunResult r = e2e::Run({e2e::DenySyscallPath(), refusal, app}, options);
    EXPECT_EQ(r.out, "3 module data\ntree data\nmain data\nsized\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));

    const e2e::RunResult h = e2e::Run({e2e::DenySyscallPath(), refusal, hello}, options);
    EXPECT_EQ(h.out, "hello\n");
    EXPECT_EQ(h.err, "");
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
  }
}

}  // namespace
