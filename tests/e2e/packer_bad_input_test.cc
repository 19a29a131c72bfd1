// The packer on bad input, tried as a new user would: it never waits on
// its standard input or on a FIFO, never holds a large data file in memory,
// leaves nothing behind when interrupted, and says the cause of every I/O
// error in one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using e2e::Packer;

e2e::RunResult Shell(const std::string& script, const std::string& cwd) {
  e2e::RunOptions options;
  options.cwd = cwd;
  return e2e::Run({"/bin/sh", "-c", script}, options);
}

std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

bool IsRoot() { return ::geteuid() == 0; }

// A FIFO in `dir` that a writer (this process) holds open: a reader of it
// waits for ever.
class HeldFifo {
 public:
  explicit HeldFifo(const std::string& path) : path_(path) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    writer_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(writer_, 0);
  }
  ~HeldFifo() {
    ::close(writer_);
    ::unlink(path_.c_str());
  }

 private:
  std::string path_;
  int writer_ = -1;
};

// Standard input is never read by the compile and probe runs, and data
// files that would never end (a FIFO, a device, a socket) are refused
// before anything reads them.
TEST(PackerBadInput, NeverWaitsOnInputOrSpecialFiles) {
  e2e::ScratchDir dir;
  // Compiling reads standard input: under a pack, it reads nothing.
  dir.Write("reads.pl", "my $line; BEGIN { $line = <STDIN> } print defined $line ? 'read' : 'none', qq{\\n};\n");
  dir.Write("data/ok.txt", "fine\n");
  const HeldFifo input(dir.Path("input"));
  const e2e::RunResult read_input = Shell(
      "timeout 120 " + e2e::ShellQuote(e2e::PackerPath()) + " pack reads.pl < input", dir.path());
  EXPECT_EQ(read_input.status, 0) << read_input.err;
  e2e::RunOptions typed;
  typed.stdin_text = "typed\n";
  EXPECT_EQ(e2e::Run({dir.Path("reads")}, typed).out, "read\n");

  const HeldFifo fifo(dir.Path("fifo"));
  const HeldFifo inside(dir.Path("data/pipe"));
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("sock");
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string data;
    std::string said;
  } refused[] = {
      {"fifo", "-a fifo: fifo is a FIFO; only regular files and directories are packed"},
      {"/dev/zero", "-a /dev/zero: /dev/zero is a device; only regular files and directories are packed"},
      {"sock", "-a sock: sock is a socket; only regular files and directories are packed"},
  };
  for (const Case& c : refused) {
    const e2e::RunResult r =
        Shell("timeout 120 " + e2e::ShellQuote(e2e::PackerPath()) + " pack -a " + e2e::ShellQuote(c.data) + " reads.pl",
              dir.path());
    EXPECT_EQ(r.status, 1) << c.data << r.err;
    EXPECT_EQ(LastLine(r.err), "tarvonix: error: " + c.said) << r.err;
  }
  ::close(sock);
  // Inside a directory, such a file is left out with a warning.
  const e2e::RunResult r = Packer({"pack", "-a", "data", "-o", "withdata", "reads.pl"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Contains(r.err, "tarvonix: warning: -a data: data/pipe is not a regular file (a FIFO); left out\n"))
      << r.err;
  EXPECT_TRUE(Contains(Packer({"list", "withdata"}, dir.path()).out, "data/ok.txt"));
}

// A data file far larger than memory allows is streamed into the
// executable: the packer's memory stays far below its size.
TEST(PackerBadInput, LargeDataFilesAreStreamed) {
  if (!platform::FileExists("/usr/bin/time")) {
    if (platform::GetEnvironment("CI")) FAIL() << "needs /usr/bin/time to measure the packer";
    GTEST_SKIP() << "needs /usr/bin/time to measure the packer";
  }
  e2e::ScratchDir dir;
  dir.Write("app.pl", "print -s 'TARVONIX_STORAGE/big.bin', qq{\\n};\n");
  constexpr long long kSize = 512LL << 20;
  ASSERT_EQ(::truncate(dir.Write("big.bin", "").c_str(), kSize), 0);  // sparse
  const e2e::RunResult r = Shell("/usr/bin/time -f 'peak %M' " + e2e::ShellQuote(e2e::PackerPath()) +
                                     " pack -a big.bin app.pl",
                                 dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  const long peak_kb = std::atol(r.err.substr(r.err.rfind("peak ") + 5).c_str());
  EXPECT_LT(peak_kb, 128 * 1024) << r.err;  // the file alone is 512 MB
  EXPECT_EQ(e2e::Run({dir.Path("app")}).out, std::to_string(kSize) + "\n");
}

// Interrupted while it writes (the executable's temporary file exists) or
// while it traces, the packer removes its private directory and the
// partial executable, and ends by the signal.
TEST(PackerBadInput, InterruptedPackLeavesNothing) {
  e2e::ScratchDir dir, temp;
  dir.Write("app.pl", "print 1;\n");
  dir.Write("slow.pl", "BEGIN { sleep 30 } print 1;\n");
  ASSERT_EQ(::truncate(dir.Write("big.bin", "").c_str(), 1LL << 30), 0);
  const std::string packer = e2e::ShellQuote(e2e::PackerPath());
  const std::string env = "TMPDIR=" + e2e::ShellQuote(temp.path()) + " env --default-signal=INT ";
  struct Case {
    const char* label;
    std::string command;
    std::string wait_for;  // a shell test that holds once the moment has come
    const char* signal;
  } cases[] = {
      // Stored as it is, so that writing the gigabyte takes a while.
      {"INT while writing", packer + " pack --no-compress -a big.bin -o out/app app.pl",
       "ls -a out | grep -q tvx-", "INT"},
      {"TERM while writing", packer + " pack --no-compress -a big.bin -o out/app app.pl",
       "ls -a out | grep -q tvx-", "TERM"},
      {"INT while tracing", packer + " pack -o out/app slow.pl",
       "ls " + e2e::ShellQuote(temp.path()) + " | grep -q tarvonix-pack-", "INT"},
  };
  for (const Case& c : cases) {
    platform::MakeDirectory(dir.Path("out"));
    const e2e::RunResult r = Shell(
        env + c.command + " & pid=$!; n=0; until " + c.wait_for +
            " || [ $n -ge 3000 ]; do n=$((n+1)); sleep 0.01; done; kill -" + c.signal +
            " $pid; wait $pid; echo status=$?",
        dir.path());
    EXPECT_TRUE(Contains(r.out, std::string("status=") +
                                    (std::string(c.signal) == "INT" ? "130" : "143")))
        << c.label << r.out << r.err;
    EXPECT_EQ(e2e::ListDir(dir.Path("out")), std::vector<std::string>{}) << c.label;
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << c.label;
  }
}

// Every I/O error names its cause, and options take their values either way.
TEST(PackerBadInput, ErrorsNameTheirCauseAndOptionsTakeEitherForm) {
  e2e::ScratchDir dir;
  dir.Write("app.pl", "print qq{hello\\n};\n");
  dir.Write("file", "a file, not a directory");
  platform::MakeDirectory(dir.Path("empty"));

  // --option=value as --option value; warnings for what matched nothing.
  const e2e::RunResult packed =
      Packer({"pack", "--output=named", "--data-limit=100", "-X", "No::Such::Module", "-I",
              "nolib", "-I", "empty", "-a", "empty", "app.pl"},
             dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_EQ(e2e::Run({dir.Path("named")}).out, "hello\n");
  for (const char* warning :
       {"tarvonix: warning: -X No::Such::Module matches nothing the program loads: nothing was left out\n",
        "tarvonix: warning: -I nolib: no such directory\n",
        "tarvonix: warning: -I empty: nothing packed comes from this directory\n",
        "tarvonix: warning: -a empty: the directory holds no files; nothing is packed for it\n"})
    EXPECT_TRUE(Contains(packed.err, warning)) << warning << packed.err;

  // extract makes the missing parents of its directory.
  const e2e::RunResult extracted = Packer({"extract", "named", "-C", "deep/er/out"}, dir.path());
  EXPECT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(e2e::ReadFile(dir.Path("deep/er/out/app.pl")), "print qq{hello\\n};\n");

  struct Case {
    std::vector<std::string> arguments;
    std::string said;  // the last line of standard error
  } cases[] = {
      {{"pack", "-o", "file/app", "app.pl"},
       "tarvonix: error: cannot create a file in file: Not a directory"},
      {{"pack", "-o", "missing/app", "app.pl"},
       "tarvonix: error: cannot create a file in missing: No such file or directory"},
      {{"pack", "-a", "nosuch.txt", "app.pl"},
       "tarvonix: error: cannot read the data file nosuch.txt: No such file or directory"},
      {{"pack", "--compress=yes", "app.pl"},
       "tarvonix: error: --compress takes no value (--compress=yes)"},
      {{"extract", "named", "-C", "file/x"},
       "tarvonix: error: cannot create the directory file/x: Not a directory"},
  };
  for (const Case& c : cases) {
    const e2e::RunResult r = Packer(c.arguments, dir.path());
    EXPECT_EQ(r.status, 1) << c.said;
    EXPECT_EQ(LastLine(r.err), c.said);
  }
}

// The causes that need another user or a full disk: a directory only its
// owner may write, and a file system without room.
TEST(PackerBadInput, PermissionAndSpaceErrorsNameTheirCause) {
  if (!IsRoot() || Shell("unshare -m true 2>/dev/null", "/").status != 0)
    GTEST_SKIP() << "needs root (to act as another user and to mount a small file system)";
  e2e::ScratchDir dir;
  ::chmod(dir.path().c_str(), 0755);
  dir.Write("app.pl", "print 1;\n");
  platform::MakeDirectory(dir.Path("ro"));
  ::chmod(dir.Path("ro").c_str(), 0755);
  const e2e::RunResult denied = Shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + e2e::ShellQuote(e2e::PackerPath()) +
          " pack -o ro/app app.pl",
      dir.path());
  EXPECT_EQ(LastLine(denied.err), "tarvonix: error: cannot create a file in ro: Permission denied")
      << denied.err;

  ASSERT_EQ(::truncate(dir.Write("big.bin", "").c_str(), 16 << 20), 0);
  platform::MakeDirectory(dir.Path("small"));
  const e2e::RunResult full = Shell(
      "unshare -m sh -c 'mount -t tmpfs -o size=4m none small && " + e2e::ShellQuote(e2e::PackerPath()) +
          " pack -a big.bin -o small/app app.pl; echo status=$?; ls -a small'",
      dir.path());
  EXPECT_TRUE(Contains(full.err, "tarvonix: error: cannot write small/app: No space left on device\n"))
      << full.err;
  EXPECT_TRUE(Contains(full.out, "status=1\n.\n..\n")) << full.out;
}

}  // namespace
