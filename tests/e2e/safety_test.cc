// Packaged programs in hostile surroundings: directories others control,
// damaged or replaced executables, and endings that run no clean-up code.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using archive::ArchiveEntry;

// A file named on the command line whose running would show.
const char kCodeArgument[] = "print \"RAN THE ARGUMENT AS CODE\\n\"; exit 0;\n";

// Runs the script through /bin/sh -c, so the tests can use background jobs, sleeps, redirections
// and `wait`. The options give the working directory and environment, as for e2e::Run.
e2e::RunResult Shell(const std::string& script, const e2e::RunOptions& options = {}) {
  return e2e::Run({"/bin/sh", "-c", script}, options);
}

// Modules whose XS objects make the program write into its private directory.
std::vector<ArchiveEntry> WithNatives(const std::string& name, const std::string& script,
                                      std::vector<std::string> modules = {}) {
  // The three modules go after any the caller names, so List::Util's XS object is always packed.
  // Repeated names are not filtered here.
  for (const char* module : {"strict", "List::Util", "DynaLoader"}) modules.push_back(module);
  std::vector<ArchiveEntry> entries = e2e::InstalledModules(modules);
  // The script is put in front of the installed modules, so the entry list begins with the
  // program's own file.
  entries.insert(entries.begin(), ArchiveEntry{name, script, false});
  return entries;
}

bool IsRoot() { return ::geteuid() == 0; }

// Whether this machine lets a test make a private mount namespace (root).
bool CanUnshareMounts() {
  // The && means unshare is tried only as root. Both root and a successful `unshare -m true` are
  // needed before a test may mount tmpfs in a private namespace.
  return IsRoot() && Shell("unshare -m true 2>/dev/null").status == 0;
}

// ---- 1: nothing from places others control ----------------------------------

TEST(CodeFromOthers, NothingFromTheCurrentDirectorySiteModulesBesideTheExecutable) {
  // dir holds the built program. cwd is the working directory full of planted files. temp is given
  // as TEMP so the run writes only into a fresh directory.
  e2e::ScratchDir dir, cwd, temp;
  const std::string planted = "print \"PLANTED CODE RAN\\n\"; 1;\n";
  // The planted files copy the names a lookup could reach from the working directory: a site
  // module with its .so, files under TARVONIX_STORAGE, and an app.pl of the same name as the main
  // script. The expected output shows that none of them runs.
  cwd.Write("lib/site/Optional.pm", planted);
  cwd.Write("lib/site/auto/Optional/Optional.so", "not a library");
  cwd.Write("TARVONIX_STORAGE/Absent.pm", planted);
  cwd.Write("TARVONIX_STORAGE/Optional.pm", planted);
  cwd.Write("app.pl", planted);
  // Site modules shipped beside the program are still found.
  dir.Write("lib/site/Shipped.pm", "package Shipped; sub hi { \"shipped\" } 1;\n");
  // Each eval turns a failed require into one of two words, so the output records which lookups
  // succeeded. The relative path is tried both with and without "./".
  const std::string script =
      "print eval { require Optional; 1 } ? \"optional\\n\" : \"no optional\\n\";\n"
      "print eval { require \"./TARVONIX_STORAGE/Absent.pm\"; 1 } ? \"absent\\n\" : \"no absent\\n\";\n"
      "print eval { require \"TARVONIX_STORAGE/Absent.pm\"; 1 } ? \"absent\\n\" : \"no absent\\n\";\n"
      "require Shipped; print Shipped::hi(), \"\\n\";\n";
  // The archive's app.pl has the same name as the planted one in cwd, so reading the disk copy
  // instead would print PLANTED CODE RAN.
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", {{"app.pl", script}});
  e2e::RunOptions options;
  options.cwd = cwd.path();
  options.env["TEMP"] = temp.path();
  const e2e::RunResult r = e2e::Run({exe}, options);
  // (A module from the disk gets its advice line, as any.)
  EXPECT_EQ(r.out, "no optional\nno absent\nno absent\nuse Shipped;    #tarvonix\nshipped\n") << r.err;
  EXPECT_EQ(r.status, 0);
}

TEST(CodeFromOthers, AMainScriptMissingFromTheArchiveIsNeverReadFromDisk) {
  e2e::ScratchDir dir, cwd;
  cwd.Write("app.pl", "print \"PLANTED CODE RAN\\n\";\n");
  cwd.Write("data.txt", kCodeArgument);
  // The archive holds only other.pl while app.pl is named as the main script. The app.pl planted
  // in cwd and the code-bearing data.txt argument are the two files the run must not fall back to.
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", {{"other.pl", "1;"}});
  e2e::RunOptions options;
  options.cwd = cwd.path();
  const e2e::RunResult r = e2e::Run({exe, "data.txt"}, options);
  // Empty output shows that neither the disk app.pl nor data.txt was run as a script.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("main script \"app.pl\" is not in the archive"), std::string::npos) << r.err;
}

// ---- 2: the temporary directory ---------------------------------------------

TEST(TemporaryDirectory, UnsafeOrEmptyCandidatesAreSkippedWithOneLine) {
  // safe is the valid TMP fallback. open_dir becomes mode 0777 without the sticky bit. others is
  // handed to another uid. base holds a symlink to others.
  e2e::ScratchDir dir, safe, open_dir, others, base;
  ASSERT_EQ(::chmod(open_dir.path().c_str(), 0777), 0);  // writable by all, not sticky
  // uid and gid 12345 are tried only as root. If the chown fails, the two cases for another user's
  // directory are not added, and the test reports a skip at the end.
  const bool can_chown = IsRoot() && ::chown(others.path().c_str(), 12345, 12345) == 0;
  // The link's case expects the same message as others itself, so a directory reached through a
  // symlink is judged by what it points to.
  ASSERT_EQ(::symlink(others.path().c_str(), base.Path("link").c_str()), 0);
  const std::string exe = e2e::BuildExecutable(
      dir.Path("app"), "app.pl", WithNatives("app.pl", "use List::Util qw(sum); print sum(1..4), qq{\\n};"));
  struct Case {
    std::map<std::string, std::string> env;
    std::string stderr_part;  // "" = no line
  };
  // Every case sets TEMP to a bad candidate and TMP to safe, so each run must fall through to safe
  // and still print sum(1..4) = 1+2+3+4 = 10. An empty TEMP is passed over silently.
  std::vector<Case> cases = {
      {{{"TEMP", open_dir.path()}, {"TMP", safe.path()}}, "is writable by others and not sticky"},
      {{{"TEMP", ""}, {"TMP", safe.path()}}, ""},
      {{{"TEMP", safe.path() + "/missing"}, {"TMP", safe.path()}}, "No such file or directory"},
  };
  if (can_chown) {
    cases.push_back({{{"TEMP", others.path()}, {"TMP", safe.path()}}, "belongs to another user"});
    cases.push_back({{{"TEMP", base.Path("link")}, {"TMP", safe.path()}}, "belongs to another user"});
  }
  for (const Case& c : cases) {
    e2e::RunOptions options;
    options.env = c.env;
    const e2e::RunResult r = e2e::Run({exe}, options);
    // at() cannot throw here: every case sets TEMP, and its value labels any failure.
    const std::string label = c.env.at("TEMP");
    EXPECT_EQ(r.out, "10\n") << label << r.err;
    EXPECT_EQ(r.status, 0) << label;
    if (c.stderr_part.empty()) {
      EXPECT_EQ(r.err, "") << label;
    } else {
      EXPECT_NE(r.err.find(c.stderr_part), std::string::npos) << label << ": " << r.err;
      // Exactly one newline in stderr means a single warning line for the skipped candidate and
      // nothing more.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // After every run both directories must be empty, so the program left nothing in the rejected
    // directory or in the one it used.
    EXPECT_EQ(e2e::ListDir(open_dir.path()), std::vector<std::string>{}) << label;
    EXPECT_EQ(e2e::ListDir(safe.path()), std::vector<std::string>{}) << label;
  }
  // The skip comes after the other cases have run, so a run that is not root still checks them but
  // is reported as skipped.
  if (!can_chown) GTEST_SKIP() << "not root: directories of another user were not tried";
}

// Two users: the victim runs a packaged program with TEMP in a directory the
// attacker can write (not sticky); the attacker swaps every directory that
// appears there for one with her library. The victim never uses it.
TEST(TemporaryDirectory, AnotherUserCannotSwapTheLaunchDirectory) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to create two throwaway users; not run";
  // `id -u` first reuses the users if they already exist. useradd -M makes no home, and -N makes
  // no group of the user's name.
  const std::string victim = "tvxvictim", attacker = "tvxattacker";
  for (const std::string& user : {victim, attacker}) {
    if (Shell("id -u " + user + " >/dev/null 2>&1 || useradd -M -N -s /bin/sh " + user).status != 0)
      GTEST_SKIP() << "useradd failed; the two-user attack was not run";
  }
  e2e::ScratchDir dir;
  // 0755 lets both throwaway users pass through dir and run the executable built inside it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string shared = dir.Path("shared");
  ASSERT_TRUE(platform::MakeDirectory(shared));
  // shared is writable by everyone and has no sticky bit, so either user can rename the other's
  // entries in it.
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string exe = e2e::BuildExecutable(
      dir.Path("app"), "app.pl", WithNatives("app.pl", "use List::Util qw(sum); print sum(1..4), qq{\\n};"));
  // evil.so is plain text, so loading it as List::Util's object would fail and change the output.
  dir.Write("evil.so", "not a library");
  // Until the stop file appears, the loop renames every tarvonix-* directory in shared and
  // recreates it with evil.so as auto/List/Util/Util.so. The -d test drops the literal pattern the
  // glob yields when nothing matches.
  const std::string swapper =
      "while [ ! -e " + e2e::ShellQuote(dir.Path("stop")) + " ]; do for d in " + e2e::ShellQuote(shared) +
      "/tarvonix-*; do [ -d \"$d\" ] || continue; mv \"$d\" \"$d.gone\" 2>/dev/null; "
      "mkdir -p \"$d/auto/List/Util\"; cp " + e2e::ShellQuote(dir.Path("evil.so")) +
      " \"$d/auto/List/Util/Util.so\"; done; done";
  // The swapper runs in the background under one uid, while the other uid runs the program 30
  // times with TEMP=shared. Each 2> truncates err, so err keeps only the last run's stderr.
  // Touching stop ends the loop, and wait collects it.
  const std::string script =
      "setpriv --reuid=" + attacker + " --regid=nogroup --clear-groups sh -c " + e2e::ShellQuote(swapper) +
      " & for i in $(seq 30); do TEMP=" + e2e::ShellQuote(shared) + " setpriv --reuid=" + victim +
      " --regid=nogroup --clear-groups " + e2e::ShellQuote(exe) + " 2>" + e2e::ShellQuote(dir.Path("err")) +
      "; done; touch " + e2e::ShellQuote(dir.Path("stop")) + "; wait";
  const e2e::RunResult r = Shell(script);
  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "10\n";
  EXPECT_EQ(r.out, expected) << r.err;
  // The last run still warned that shared is writable by others and not sticky.
  EXPECT_NE(e2e::ReadFile(dir.Path("err")).find("is writable by others and not sticky"), std::string::npos);
  // Nothing of the victim's in the attacker's reach.
  EXPECT_EQ(Shell("find " + e2e::ShellQuote(shared) + " -user " + victim).out, "");
}

// ---- 3: LOAD.INI ----------------------------------------------------------------

TEST(OptionsFile, AFifoOrAHugeFileIsIgnoredAndSourceFileMustBeARegularFile) {
  e2e::ScratchDir dir, fifo_dir, big_dir, source_dir;
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", {{"app.pl", "print qq{ran\\n};"}});
  // A FIFO named LOAD.INI would block an open for reading, since nothing writes to it. The timeout
  // 10 on each run turns such a hang into a failure instead of a stuck test.
  ASSERT_EQ(::mkfifo(fifo_dir.Path("LOAD.INI").c_str(), 0600), 0);
  std::string big = "[OPTIONS]\ndebug=1\n";
  // The file is padded with ';' to 64 KiB + 1 = 65537 bytes. The run must still print only "ran",
  // as if the file were absent.
  big.resize(64 * 1024 + 1, ';');
  big_dir.Write("LOAD.INI", big);
  ASSERT_EQ(::mkfifo(source_dir.Path("pipe").c_str(), 0600), 0);
  // sourceFile names a FIFO. Unlike the two cases above, this must end the run with status 1 and a
  // message.
  source_dir.Write("LOAD.INI", "[OPTIONS]\nsourceFile=pipe\n");
  for (const std::string& cwd : {fifo_dir.path(), big_dir.path()}) {
    e2e::RunOptions options;
    options.cwd = cwd;
    const e2e::RunResult r = e2e::Run({"timeout", "10", exe}, options);
    EXPECT_EQ(r.out, "ran\n") << cwd;
    EXPECT_EQ(r.status, 0) << cwd;
  }
  e2e::RunOptions options;
  options.cwd = source_dir.path();
  const e2e::RunResult r = e2e::Run({"timeout", "10", exe}, options);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot open pipe: it is not a regular file"), std::string::npos) << r.err;
}

// ---- 4: damaged package or plain runtime; finding the executable --------------

TEST(FindingTheArchive, DamagedPackageIsRefusedPlainRuntimeStaysPerl) {
  e2e::ScratchDir dir;
  dir.Write("data.txt", kCodeArgument);
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", {{"app.pl", "print qq{ok @ARGV\\n};"}});
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(exe, &image));
  // The executable is the runtime's bytes followed by the archive, so runtime.size() is the offset
  // where the archive starts.
  const std::string runtime = e2e::ReadFile(e2e::RuntimePath());
  // Cut inside the signature, flipped signature byte, cut header.
  const std::vector<std::string> damaged = {
      image.substr(0, runtime.size() + 5),
      image.substr(0, runtime.size()) + "x" + image.substr(runtime.size() + 1),
      image.substr(0, runtime.size() + 40),
  };
  for (size_t i = 0; i < damaged.size(); ++i) {
    // Each copy is written executable (0755) and run with data.txt, which none may run as code.
    const std::string path = dir.Write("damaged" + std::to_string(i), damaged[i], 0755);
    const e2e::RunResult r = e2e::Run({path, dir.Path("data.txt")});
    EXPECT_EQ(r.out, "") << i;
    EXPECT_EQ(r.status, 1) << i;
    EXPECT_NE(r.err.find(i < 2 ? "is a damaged package" : "is damaged"), std::string::npos) << i << r.err;
  }
  // The runtime alone, with no archive appended, behaves as perl: -e "print 6*7" prints 42.
  const e2e::RunResult plain = e2e::Run({e2e::RuntimePath(), "-e", "print 6*7"});
  EXPECT_EQ(plain.out, "42");
}

TEST(FindingTheArchive, StartedThroughTheDynamicLoaderOrWithoutProc) {
  e2e::ScratchDir dir;
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", {{"app.pl", "print qq{ok @ARGV\\n};"}});
  // The x86-64 glibc loader path. The test fails outright on a machine without it.
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  ASSERT_TRUE(platform::FileExists(loader));
  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  // Run as an argument of the loader, by absolute path and by ./app from its own directory, the
  // program must still find its archive.
  EXPECT_EQ(e2e::Run({loader, exe, "a"}).out, "ok a\n");
  EXPECT_EQ(e2e::Run({loader, "./app", "b"}, in_dir).out, "ok b\n");
  if (!CanUnshareMounts()) GTEST_SKIP() << "cannot hide /proc here (needs root and unshare)";
  e2e::RunOptions path_env;
  path_env.env["PATH"] = dir.path() + ":/usr/bin:/bin";
  // A tmpfs mounted over /proc inside the private namespace hides /proc there. The program is then
  // started by absolute path, by PATH lookup (dir comes first in PATH), by ./app and through the
  // loader.
  const e2e::RunResult r = e2e::Run(
      {"unshare", "-m", "sh", "-c",
       "mount -t tmpfs none /proc && " + e2e::ShellQuote(exe) + " c && app d && cd " + e2e::ShellQuote(dir.path()) +
           " && ./app e && " + loader + " ./app f"},
      path_env);
  EXPECT_EQ(r.out, "ok c\nok d\nok e\nok f\n") << r.err;
}

// ---- 5: the archive stays the file the program started from -----------------

TEST(KeptArchive, MoveRemoveOrAtomicUpgradeDuringTheRun) {
  e2e::ScratchDir dir;
  // app.pl prints start, then polls every 20 ms for the file named by its first argument. After
  // that it requires Late from the archive, and a forked child requires Later. The two builds
  // differ only in the version strings.
  auto program = [](const std::string& version) {
    return std::vector<ArchiveEntry>{
        {"app.pl",
         "$| = 1; print qq{start\\n}; my $go = shift;\n"
         "select undef, undef, undef, 0.02 until -e $go;\n"
         "require Late; print Late::v(), qq{\\n};\n"
         "my $pid = fork; if (!$pid) { require Later; print Later::v(), qq{\\n}; exit 0 } waitpid $pid, 0;\n"},
        {"Late.pm", "package Late; sub v { 'late " + version + "' } 1;"},
        {"Later.pm", "package Later; sub v { 'later " + version + "' } 1;"}};
  };
  const std::string next = e2e::BuildExecutable(dir.Path("next"), "app.pl", program("2"));
  // The changes are: rename, delete, and replace by copy-then-rename. The expected "late 1" and
  // "later 1" require modules loaded after each change to come from the file the run began with.
  const std::vector<std::string> changes = {
      "mv app app.moved", "rm app",
      "cp " + e2e::ShellQuote(next) + " app.new && mv app.new app"};
  for (const std::string& change : changes) {
    // The program is rebuilt before each change, since the previous change moved, removed or
    // replaced it.
    e2e::BuildExecutable(dir.Path("app"), "app.pl", program("1"));
    platform::DeleteFile(dir.Path("go"));
    e2e::RunOptions options;
    options.cwd = dir.path();
    const e2e::RunResult r =
        Shell("./app go & sleep 0.3; " + change + "; touch go; wait", options);
    EXPECT_EQ(r.out, "start\nlate 1\nlater 1\n") << change << r.err;
    EXPECT_EQ(r.err, "") << change;
    platform::DeleteFile(dir.Path("app.moved"));
  }
}

// ---- 6: integrity --------------------------------------------------------------

TEST(Integrity, VerifyAndTheRuntimeFindWhatIsMissingOrChanged) {
  e2e::ScratchDir dir;
  dir.Write("data.txt", kCodeArgument);
  // The .so is 300 'L' bytes, so its data can be found in the image by searching for that run.
  const std::vector<ArchiveEntry> entries = {
      {"app.pl", "use Mod; print Mod::v(), qq{\\n};"},
      {"Mod.pm", "package Mod; sub v { 'module' } 1;"},
      {"auto/Fake/Fake.so", std::string(300, 'L')}};
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", entries);
  // The intact build must verify with status 0, so each failure below comes from the damage alone.
  EXPECT_EQ(e2e::Run({e2e::PackerPath(), "verify", exe}).status, 0);
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(exe, &image));
  // Flipping bit 0 of an 'L' (0x4C) gives 'M' (0x4D). module + 1 is the 'm' (0x6D) of 'module',
  // and XOR 0x20 makes it 'M' (0x4D).
  const size_t library = image.rfind(std::string(300, 'L'));
  const size_t module = image.rfind("'module'");
  // The name followed by CRLF finds the last entry's header, so cutting there drops that header
  // and everything after it.
  const size_t last_entry = image.rfind("auto/Fake/Fake.so\r\n");
  struct Case {
    std::string label;
    std::string bytes;
    bool runtime_refuses;
  };
  std::string flipped_library = image;
  flipped_library[library + 100] ^= 1;
  std::string flipped_module = image;
  flipped_module[module + 1] ^= 0x20;
  // app.pl never loads Fake.so, so a flipped library byte may still let the run succeed;
  // runtime_refuses is false there, and only verify must object.
  const std::vector<Case> cases = {
      {"cut at an entry boundary", image.substr(0, last_entry), true},
      {"cut inside the library", image.substr(0, library + 10), true},
      {"flipped library byte", flipped_library, false},
      // Served, the module is hashed first: the program stops.
      {"flipped module byte", flipped_module, true},
  };
  for (const Case& c : cases) {
    const std::string path = dir.Write("v", c.bytes, 0755);
    const e2e::RunResult verify = e2e::Run({e2e::PackerPath(), "verify", path});
    EXPECT_NE(verify.status, 0) << c.label << verify.out;
    const e2e::RunResult run = e2e::Run({path, dir.Path("data.txt")});
    // Whatever the runtime did, data.txt was never run as code.
    EXPECT_EQ(run.out.find("RAN THE ARGUMENT"), std::string::npos) << c.label;
    if (c.runtime_refuses) {
      EXPECT_EQ(run.status, 1) << c.label;
      EXPECT_NE(run.err.find("is damaged"), std::string::npos) << c.label << run.err;
    }
  }
}

// A thousand damaged copies of a small packaged program's archive: each runs
// correctly or ends with a message, and none runs the file named on its
// command line. Copies of the whole executable would write gigabytes; the
// runtime reads each damaged archive through LOAD.INI's sourceFile instead,
// the same reading path (the tables above damage whole executables).
TEST(Integrity, AThousandDamagedArchives) {
  e2e::ScratchDir dir, temp;
  dir.Write("data.txt", kCodeArgument);
  const std::vector<ArchiveEntry> entries = {
      {"app.pl", "use Mod; print Mod::v(), qq{\\n};"},
      {"Mod.pm", "package Mod; sub v { join q{,}, 'module', 1 + 2 } 1;"},
      {"auto/Fake/Fake.so", std::string(200, 'L')}};
  const std::string exe = e2e::BuildExecutable(dir.Path("app"), "app.pl", entries);
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(exe, &image));
  // The archive alone is the image with the runtime's leading bytes removed.
  const std::string archive = image.substr(e2e::ReadFile(e2e::RuntimePath()).size());
  // Offsets where entries begin: cuts at and next to them.
  std::vector<size_t> boundaries;
  // Each offset points at an entry's name and CRLF, plus the manifest marker; kind 0 cuts near
  // these.
  for (const ArchiveEntry& e : entries) boundaries.push_back(archive.rfind(e.name + "\r\n"));
  boundaries.push_back(archive.find("TARVONIX_MANIFEST\r\n"));

  // The fixed seed makes the same 1000 variants on every run.
  std::mt19937 random(20261215);
  // Even and odd variants go to two scripts that run in parallel, halving the wall time.
  std::string scripts[2];  // run side by side
  const int kVariants = 1000;
  for (int i = 0; i < kVariants; ++i) {
    std::string damaged = archive;
    // i % 4 gives 250 variants of each kind. Kind 2 flips one bit, since the loop runs for n = 0
    // only. Kind 3 flips two, for n = 0 and 1.
    const int kind = i % 4;
    if (kind == 0) {  // cut at or next to an entry boundary
      // The cut falls within two bytes either side of a boundary. min caps the length at size - 1,
      // so every kind 0 copy loses at least its last byte.
      const size_t at = boundaries[random() % boundaries.size()] + random() % 5 - 2;
      damaged.resize(std::min(at, damaged.size() - 1));
    } else if (kind == 1) {  // cut anywhere
      // The length is drawn from 1 to size - 1: never empty, never whole.
      damaged.resize(1 + random() % (damaged.size() - 1));
    } else {  // one or two bytes flipped anywhere (header, names, sizes, data)
      for (int n = 0; n <= kind - 2; ++n) damaged[random() % damaged.size()] ^= 1 << (random() % 8);
    }
    const std::string name = "d" + std::to_string(i);
    dir.Write(name + "/archive", damaged);
    // LOAD.INI in each directory points the runtime at that directory's damaged archive instead of
    // the one appended to exe.
    dir.Write(name + "/LOAD.INI", "[OPTIONS]\nsourceFile=archive\n");
    // Each line runs the program from its variant's directory with data.txt, keeping stdout,
    // stderr and exit status in three files there.
    scripts[i % 2] += "cd " + e2e::ShellQuote(dir.Path(name)) + " && TEMP=" + e2e::ShellQuote(temp.path()) + " " + e2e::ShellQuote(exe) +
              " ../data.txt >out 2>err; echo $? >status\n";
  }
  Shell("(" + scripts[0] + ") & (" + scripts[1] + "); wait");
  int correct = 0, refused = 0;
  for (int i = 0; i < kVariants; ++i) {
    const std::string name = dir.Path("d" + std::to_string(i));
    std::string out = e2e::ReadFile(name + "/out");
    const std::string err = e2e::ReadFile(name + "/err");
    const int status = std::atoi(e2e::ReadFile(name + "/status").c_str());
    ASSERT_EQ(out.find("RAN THE ARGUMENT"), std::string::npos) << name;
    const std::string announced = "Debug module filename = archive\n";
    // rfind(announced, 0) == 0 checks that stdout starts with the announcement, which every run is
    // expected to print before anything else.
    ASSERT_EQ(out.rfind(announced, 0), 0u) << name << out;
    out.erase(0, announced.size());
    // Correct means status 0 and "module,3", which is 'module' and 1 + 2 joined by a comma.
    if (status == 0 && out == "module,3\n") {
      ++correct;
      continue;
    }
    // Anything else ends non-zero with a message. A changed byte inside a
    // module may still make a valid program: verify finds those.
    if (status != 0 && !err.empty()) {
      ++refused;
      continue;
    }
    // Left are runs with other output and status 0, or a failure with no message. For these,
    // verify must reject the archive.
    const e2e::RunResult verify = e2e::Run({e2e::PackerPath(), "verify", name + "/archive"});
    EXPECT_NE(verify.status, 0) << name << " gave " << out << err << " and verified OK";
  }
  // More than 500 of the 1000 must be refused with a message, and at least one must run unchanged.
  EXPECT_GT(refused, kVariants / 2);
  EXPECT_GT(correct, 0);
  // No run, whether correct or refused, left anything in TEMP.
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

// ---- 7: a private directory that cannot be made or written --------------------

TEST(TemporaryDirectory, FailuresNameThePathAndTheCauseAndNothingElseIsLoaded) {
  if (!CanUnshareMounts()) GTEST_SKIP() << "needs root and unshare to mount a read-only file system";
  e2e::ScratchDir dir, mount_point;
  // Native libraries load from memory and need no directory; the $^X link
  // does. Where it cannot be made, the program is told why and no other
  // perl is started in its place.
  const std::string exe = e2e::BuildExecutable(
      dir.Path("app"), "app.pl",
      WithNatives("app.pl",
                  "use List::Util qw(sum); print sum(1..4), qq{\\n};\n"
                  "my $ran = system($^X, '-e', 'print qq{child\\n}');\n"
                  "print $ran == 0 ? qq{child ran\\n} : qq{no child\\n};\n"));
  // In a private namespace a read-only tmpfs covers mount_point, and TEMP points there, so no
  // launch directory can be made.
  const e2e::RunResult r = e2e::Run(
      {"unshare", "-m", "sh", "-c",
       "mount -t tmpfs -o ro none " + e2e::ShellQuote(mount_point.path()) + " && TEMP=" +
           e2e::ShellQuote(mount_point.path()) + " " + e2e::ShellQuote(exe)});
  // "10" shows List::Util's object loaded without a directory. "no child" shows that system($^X)
  // started nothing.
  EXPECT_EQ(r.out, "10\nno child\n");
  EXPECT_EQ(r.status, 0);
  // stderr must name the path, the system's reason, and the "no $^X link" prefix.
  EXPECT_NE(r.err.find(mount_point.path()), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tarvonix: no $^X link: "), std::string::npos) << r.err;

  // A program that forks and runs commands but never $^X hears nothing of it.
  const std::string other = e2e::BuildExecutable(
      dir.Path("other"), "other.pl",
      {{"other.pl", "my $pid = fork; exit 0 if !$pid; waitpid $pid, 0;\n"
                    "print system('true') == 0 ? qq{ran true\\n} : qq{no true\\n};\n"}});
  const e2e::RunResult quiet = e2e::Run(
      {"unshare", "-m", "sh", "-c",
       "mount -t tmpfs -o ro none " + e2e::ShellQuote(mount_point.path()) + " && TEMP=" +
           e2e::ShellQuote(mount_point.path()) + " " + e2e::ShellQuote(other)});
  EXPECT_EQ(quiet.out, "ran true\n");
  EXPECT_EQ(quiet.err, "");
}

// ---- 8: clean-up after every ending ------------------------------------------

TEST(CleanUp, NothingLeftAfterSignalsChangedHandlersKilledChildrenOrKill9) {
  e2e::ScratchDir dir, temp;
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  // tidy writes nothing of its own. A start of it is what removes what a killed program left
  // behind.
  const std::string tidy = e2e::BuildExecutable(dir.Path("tidy"), "t.pl", {{"t.pl", "print qq{t\\n};"}});
  struct Case {
    std::string label;
    std::string script;
    bool needs_next_start;  // left for the next start to remove
  };
  // In the first eight cases the process signals itself. The sleep keeps it from ending normally
  // before the signal lands, so its own clean-up never runs. In the last two, only a child dies,
  // and the parent ends normally.
  const std::vector<Case> cases = {
      {"SEGV", "kill 'SEGV', $$; sleep 5;", true},
      {"ABRT", "kill 'ABRT', $$; sleep 5;", true},
      {"BUS", "kill 'BUS', $$; sleep 5;", true},
      {"ILL", "kill 'ILL', $$; sleep 5;", true},
      {"FPE", "kill 'FPE', $$; sleep 5;", true},
      {"XCPU", "kill 'XCPU', $$; sleep 5;", true},
      {"KILL", "kill 'KILL', $$; sleep 5;", true},
      {"TERM after local %SIG", "{ local $SIG{TERM} = sub {}; } kill 'TERM', $$; sleep 5;", true},
      {"child with default TERM killed before exec",
       "my $pid = fork; if (!$pid) { $SIG{TERM} = 'DEFAULT'; sleep 30; exit 0 }"
       " select undef, undef, undef, 0.2; kill 'TERM', $pid; waitpid $pid, 0; print qq{reaped\\n};",
       false},
      {"child killed with -9",
       "my $pid = fork; if (!$pid) { sleep 30; exit 0 }"
       " kill 'KILL', $pid; waitpid $pid, 0; print qq{reaped\\n};",
       false},
  };
  for (const Case& c : cases) {
    // Each case is rebuilt at the same path p with List::Util packed, so the run has files in TEMP
    // to leave behind.
    const std::string exe = e2e::BuildExecutable(
        dir.Path("p"), "p.pl", WithNatives("p.pl", "use List::Util; $| = 1; " + c.script));
    // The result is ignored, since these runs end by signal.
    e2e::Run({exe}, options);
    if (!c.needs_next_start) {
      EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << c.label;
      continue;
    }
    // tidy must run normally, and TEMP must be empty after its start.
    EXPECT_EQ(e2e::Run({tidy}, options).out, "t\n");
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << c.label;
  }
}

// What a killed program left in the temporary directory goes when a later
// program makes a launch directory of its own ($^X's link here); a start that
// writes nothing does not read the temporary directory at all.
TEST(CleanUp, AbandonedDirectoriesGoWithTheNextStartThatWritesOne) {
  e2e::ScratchDir dir, temp;
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  const std::string abandoned = temp.path() + "/tarvonix-abandoned";
  // A mode 700 directory holding .lock and Util.so stands for what a killed program leaves behind.
  ASSERT_EQ(Shell("mkdir -m 700 " + e2e::ShellQuote(abandoned) + " && : > " + e2e::ShellQuote(abandoned + "/.lock") +
                  " && : > " + e2e::ShellQuote(abandoned + "/Util.so"))
                .status,
            0);
  // quiet loads nothing and never uses $^X, so it must not touch TEMP, and the abandoned directory
  // stays.
  const std::string quiet =
      e2e::BuildExecutable(dir.Path("quiet"), "q.pl", {{"q.pl", "print qq{q\n};"}});
  EXPECT_EQ(e2e::Run({quiet}, options).out, "q\n");
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{"tarvonix-abandoned"});

  // system $^X needs the launch directory's link. That start should remove tarvonix-abandoned, and
  // afterwards TEMP must empty.
  const std::string child = e2e::BuildExecutable(
      dir.Path("child"), "c.pl", {{"c.pl", "system $^X, '-e', 'print qq{c\\n}'; print qq{p\n};"}});
  const e2e::RunResult r = e2e::Run({child}, options);
  EXPECT_EQ(r.out, "c\np\n") << r.err;
  EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
}

TEST(CleanUp, ALaterStartLeavesTheDirectoriesOfRunningProgramsAlone) {
  e2e::ScratchDir dir, temp;
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  const std::string tidy = e2e::BuildExecutable(dir.Path("tidy"), "t.pl", {{"t.pl", "print qq{t\\n};"}});
  // slow prints up, then sleeps 2 s, and only then requires List::Util. Its directory must
  // therefore survive the two starts of tidy that happen during the sleep.
  const std::string slow = e2e::BuildExecutable(
      dir.Path("slow"), "s.pl",
      WithNatives("s.pl", "$| = 1; print qq{up\\n}; sleep 2; require List::Util; print List::Util::sum(1, 2), qq{\\n};"));
  const e2e::RunResult r = Shell(
      e2e::ShellQuote(slow) + " & sleep 0.5; " + e2e::ShellQuote(tidy) + "; " + e2e::ShellQuote(tidy) + "; wait", options);
  // The order "up, t, t, 3" shows both tidy runs finished before slow loaded its module, and that
  // the module still loaded.
  EXPECT_EQ(r.out, "up\nt\nt\n3\n") << r.err;
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});

  // A daemon that closed the descriptors it inherited, alone after its
  // parent ended, still holds its directory against a later start.
  const std::string daemon = e2e::BuildExecutable(
      dir.Path("daemon"), "d.pl",
      WithNatives("d.pl", "use POSIX (); if (fork) { exit 0 } POSIX::setsid(); POSIX::close($_) for 3 .. 255;"
                          " sleep 1; require List::Util; open my $o, '>', shift; print $o List::Util::sum(2, 3);",
                  {"POSIX"}));
  // tidy starts 0.4 s after the daemon's parent returned, while the daemon is still sleeping.
  // daemon.out holding "5" shows its directory was left in place.
  const e2e::RunResult d = Shell(e2e::ShellQuote(daemon) + " " + e2e::ShellQuote(dir.Path("daemon.out")) + "; sleep 0.4; " +
                                     e2e::ShellQuote(tidy),
                                 options);
  EXPECT_EQ(d.out, "t\n") << d.err;
  EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
  EXPECT_EQ(e2e::ReadFile(dir.Path("daemon.out")), "5");
}

// A process whose exec failed goes on; the process it then forks may outlive
// it, and the watcher the exec started must leave the files to that child.
TEST(CleanUp, AChildForkedAfterAFailedExecKeepsTheFiles) {
  e2e::ScratchDir dir, temp;
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  // -x $^X checks the link exists. The exec of a missing path fails and the script goes on. The
  // parent exits, and the child writes kept or gone after 1 s, depending on whether $^X still
  // exists.
  const std::string exe = e2e::BuildExecutable(
      dir.Path("p"), "p.pl",
      {{"p.pl",
        "-x $^X or die; { no warnings; exec '/nonexistent/program' } if (fork) { exit 0 }"
        " sleep 1; open my $o, '>', shift or die; print $o (-e $^X ? 'kept' : 'gone');"}});
  const e2e::RunResult r = e2e::Run({exe, dir.Path("child.out")}, options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
  // "kept" shows the launch directory outlived the parent's exit while the child still ran. TEMP
  // emptying afterwards shows it went once the child ended.
  EXPECT_EQ(e2e::ReadFile(dir.Path("child.out")), "kept");
}

}  // namespace
