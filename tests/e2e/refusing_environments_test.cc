// Packaged programs where the system refuses something the runtime would
// use: memory files (a seccomp policy), /proc, the descriptors a daemon
// closes; and $^X when the executable's name changes under the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Whether this machine lets a test make a private mount namespace (root).
bool CanUnshareMounts() {
  return ::geteuid() == 0 && e2e::Run({"unshare", "-m", "true"}).status == 0;
}

// Runs `command` with an empty file system mounted over /proc, as in a
// container without /proc.
e2e::RunResult RunWithoutProc(const std::string& command, const e2e::RunOptions& options) {
  return e2e::Run({"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && " + command}, options);
}

// Without /proc libraries are written to the launch directory; processes
// the program forked before loading an XS module each load it, at once:
// each library is written there once, whole, and every process loads it.
TEST(NoProc, ProcessesForkedBeforeAnXsModuleShareItsOneWrittenLibrary) {
  if (!CanUnshareMounts()) {
    if (platform::GetEnvironment("CI")) FAIL() << "cannot hide /proc here (needs root and unshare)";
    GTEST_SKIP() << "cannot hide /proc here (needs root and unshare): untested";
  }
  e2e::ScratchDir dir, temp;
  const char kProgram[] =
      "my $go = \"$ENV{TEMP}/../go-$$\"; my @kids;\n"
      "for my $i (1 .. 6) {\n"
      "  my $pid = fork // die \"fork: $!\";\n"
      "  if (!$pid) { select undef, undef, undef, 0.005 until -e $go;\n"
      "    require List::Util; require Digest::MD5;\n"
      "    print List::Util::sum($i, 10), ' ', Digest::MD5::md5_hex($i), \"\\n\"; exit 0 }\n"
      "  push @kids, $pid;\n"
      "}\n"
      "open my $f, '>', $go or die; close $f;\n"
      "my $ok = 0; for (@kids) { waitpid $_, 0; $ok++ if $? == 0 } unlink $go;\n"
      "print \"ok $ok\\n\";\n";
  std::vector<ArchiveEntry> entries =
      e2e::InstalledModules({"strict", "List::Util", "Digest::MD5", "DynaLoader"});
  entries.insert(entries.begin(), ArchiveEntry{"fork.pl", kProgram, false});
  const std::string exe = e2e::BuildExecutable(dir.Path("fork"), "fork.pl", entries);
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const e2e::RunResult r = RunWithoutProc(e2e::ShellQuote(exe), options);
    std::vector<std::string> lines;
    for (size_t start = 0; start < r.out.size();) {
      const size_t end = r.out.find('\n', start);
      lines.push_back(r.out.substr(start, end - start));
      start = end == std::string::npos ? r.out.size() : end + 1;
    }
    ASSERT_EQ(lines.size(), 7u) << r.out << r.err;
    EXPECT_EQ(lines.back(), "ok 6");
    lines.pop_back();
    std::sort(lines.begin(), lines.end());
    const std::vector<std::string> expected = {
        "11 c4ca4238a0b923820dcc509a6f75849b", "12 c81e728d9d4c2f636f067f89cc14862c",
        "13 eccbc87e4b5ce2fe28308fd9f2a7baf3", "14 a87ff679a2f3e71d9181a67b7542122c",
        "15 e4da3b7fbbce2345d7772b0674a318d5", "16 1679091c5a880faf6fb5e6087eb1b2dc"};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
  }
}

// Waits up to ~10 s for `path` to exist; its text then, "" otherwise.
std::string WaitForFile(const std::string& path) {
  for (int i = 0; i < 1000 && !platform::FileExists(path); ++i) ::usleep(10000);
  return e2e::ReadFile(path);
}

// A daemon closes every descriptor it inherited, its directory's lock among
// them, and runs $^X later. Another packaged program that makes a launch
// directory meanwhile (it forks) removes what killed programs left behind,
// but not the daemon's directory: a process of its table is alive.
TEST(ClosedDescriptors, ADaemonsLaunchDirectoryOutlivesItsLock) {
  e2e::ScratchDir dir, temp;
  const char kDaemon[] =
      "use POSIX ();\n"
      "my $pid = fork // die \"fork: $!\";\n"
      "if ($pid) { print \"started\\n\"; exit 0 }\n"
      "POSIX::setsid(); POSIX::close($_) for 0 .. 1023;\n"
      "select undef, undef, undef, 0.01 until -e $ENV{GO};\n"
      "my $out = `$^X -e \"print 'child perl ran'\"`;\n"
      "open my $f, '>', \"$ENV{RESULT}.part\" or die; print $f $out; close $f;\n"
      "rename \"$ENV{RESULT}.part\", $ENV{RESULT};\n";
  std::vector<ArchiveEntry> entries = e2e::InstalledModules({"strict", "POSIX", "DynaLoader"});
  entries.insert(entries.begin(), ArchiveEntry{"daemon.pl", kDaemon, false});
  const std::string daemon = e2e::BuildExecutable(dir.Path("daemon"), "daemon.pl", entries);
  const std::string other = e2e::BuildExecutable(
      dir.Path("other"), "other.pl",
      {{"other.pl", "my $p = fork // die; exit 0 unless $p; waitpid $p, 0; print \"other ran\\n\";\n", false}});
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  options.env["GO"] = dir.Path("go");
  options.env["RESULT"] = dir.Path("result");
  EXPECT_EQ(e2e::Run({daemon}, options).out, "started\n");
  EXPECT_EQ(e2e::Run({other}, options).out, "other ran\n");
  dir.Write("go", "");
  EXPECT_EQ(WaitForFile(dir.Path("result")), "child perl ran");
  EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
}

// A temporary directory on another file system than the tests' scratch
// directories (where a hard link cannot reach), or "" when there is none.
std::string OtherFileSystemTemp() {
  struct stat scratch, shm;
  if (::stat("/tmp", &scratch) != 0 || ::stat("/dev/shm", &shm) != 0 || scratch.st_dev == shm.st_dev)
    return "";
  return platform::MakePrivateDirectory("/dev/shm", "tvx-test-").value_or("");
}

// $^X is the file the program started from, whatever happens to the
// executable's name before the program first starts it: moved, removed, or
// atomically replaced by another build. Where the temporary directory is on
// the executable's file system $^X is a new name of that file; elsewhere a
// copy of it.
TEST(DollarX, ReachesTheFileTheProgramStartedFrom) {
  e2e::ScratchDir dir;
  auto program = [](const std::string& version) {
    return std::vector<ArchiveEntry>{
        {"app.pl",
         "$| = 1; print qq{start\\n}; select undef, undef, undef, 0.01 until -e $ENV{GO};\n"
         "print `$^X -e 'require Late; print Late::v()'`, qq{\\n};\n",
         false},
        {"Late.pm", "package Late; sub v { 'late " + version + "' } 1;\n", false}};
  };
  const std::string next = e2e::BuildExecutable(dir.Path("next"), "app.pl", program("2"));
  e2e::ScratchDir same_file_system;
  const std::string other_file_system = OtherFileSystemTemp();
  if (other_file_system.empty() && platform::GetEnvironment("CI"))
    FAIL() << "no /dev/shm on another file system: the copy went untested";
  for (const std::string& temp : {same_file_system.path(), other_file_system}) {
    if (temp.empty()) continue;
    for (const std::string& change :
         {std::string("mv app app.moved"), std::string("rm app"), "cp " + e2e::ShellQuote(next) + " app.new && mv app.new app"}) {
      SCOPED_TRACE(temp + ": " + change);
      e2e::BuildExecutable(dir.Path("app"), "app.pl", program("1"));
      platform::DeleteFile(dir.Path("go"));
      e2e::RunOptions options;
      options.cwd = dir.path();
      options.env["TEMP"] = temp;
      options.env["GO"] = dir.Path("go");
      const std::string script = "./app & sleep 0.3; " + change + "; touch go; wait";
      const e2e::RunResult r = e2e::Run({"/bin/sh", "-c", script}, options);
      EXPECT_EQ(r.out, "start\nlate 1\n") << r.err;
      EXPECT_TRUE(e2e::EmptiesSoon(temp));
      platform::DeleteFile(dir.Path("app.moved"));
    }
  }
  if (!other_file_system.empty()) platform::RemoveTree(other_file_system);
}

}  // namespace
