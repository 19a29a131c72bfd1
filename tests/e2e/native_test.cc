// Packaged programs with XS modules run where no perl is installed. The
// native libraries they carry are loaded from memory: nothing is written to
// the temporary directory. Where memory cannot serve, they are written to a
// private directory and removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "platform/elf.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using archive::ArchiveEntry;

const char kXsProgram[] =
    "use strict; use warnings;\n"
    "use POSIX qw(floor); use List::Util qw(sum max); use Data::Dumper; use Storable qw(dclone);\n"
    "use Encode qw(encode decode); use Digest::SHA qw(sha1_hex); use Time::HiRes qw(time);\n"
    "$Data::Dumper::Sortkeys = 1; $Data::Dumper::Indent = 1;\n"
    "my $d = dclone({a => [1, 2, 3], b => 'x'});\n"
    "print Dumper($d), floor(sum(@{$d->{a}}) / 2), ' ', max(4, 9, 2), \"\\n\";\n"
    "print sha1_hex(encode('UTF-8', \"\\x{263a}\")), ' ', length(decode('UTF-8', \"\\xe2\\x98\\xba\")), \"\\n\";\n"
    "print time() > 0 ? \"time ok\\n\" : \"bad\\n\"; exit 3;\n";

std::vector<ArchiveEntry> XsEntries() {
  return e2e::InstalledModules({"strict", "warnings", "POSIX", "List::Util", "Data::Dumper",
                                "Storable", "Encode", "Digest::SHA", "Time::HiRes", "DynaLoader",
                                "Encode::Byte"});
}

// TEMP, TMP and TMPDIR all pointing at `temp`, made read-only (root may
// still write there: the tests look at what is in it afterwards).
e2e::RunOptions ReadOnlyTemp(const e2e::ScratchDir& temp) {
  ::chmod(temp.path().c_str(), 0555);
  e2e::RunOptions options;
  for (const char* name : {"TEMP", "TMP", "TMPDIR"}) options.env[name] = temp.path();
  return options;
}

TEST(NativeLibraries, XsProgramRunsWithoutPerlAndWritesNothing) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir, temp;
  dir.Write("prog.pl", kXsProgram);
  std::vector<ArchiveEntry> entries = XsEntries();
  entries.insert(entries.begin(), ArchiveEntry{"prog.pl", kXsProgram, true});
  std::string exe = e2e::BuildExecutable(dir.path() + "/prog", "prog.pl", entries);
  e2e::RunResult perl = e2e::Run({"perl", dir.path() + "/prog.pl"});
  e2e::RunResult packed = e2e::Run({e2e::HidePerlPath(), exe}, ReadOnlyTemp(temp));
  EXPECT_EQ(packed.out, perl.out);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 3);
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

// Packed by the packer, a program loads exactly the modules plain perl
// loads: XSLoader finds each packed shared object where it looks
// (TARVONIX_STORAGE/auto/...), so DynaLoader.pm and Config.pm are not loaded
// unless perl loads them too (DBI bootstraps through DynaLoader). Also for
// a module served through a library directory of the program's own ("lib",
// missing on disk), whose shared object perl's loader then looks for below
// that directory.
TEST(NativeLibraries, LoadsTheModulesPerlLoads) {
  E2E_REQUIRE_HIDDEN_PERL();
  const std::string report = "print join(qq{\n}, sort keys %INC), qq{\n};\n";
  const struct {
    const char* name;
    std::string script;
    const char* module;  // beyond perl's own, that the case needs
  } cases[] = {
      {"core XS", "use strict; use POSIX qw(floor); use List::Util qw(sum); use Storable;\n"
                  "use Data::Dumper; use Time::HiRes; use Digest::MD5; use Fcntl;\n" + report, ""},
      {"own library directory", "use lib 'lib'; use File::Glob qw(bsd_glob);\n" + report, ""},
      {"DynaLoader's own users", "use DBI;\n" + report, "DBI"},
  };
  std::string not_applicable;
  for (const auto& c : cases) {
    if (*c.module != '\0' && !e2e::MissingPerlModules({c.module}).empty()) {
      not_applicable += std::string(" ") + c.module;
      continue;
    }
    e2e::ScratchDir dir, temp;
    dir.Write("p.pl", c.script);
    e2e::RunOptions in_dir = ReadOnlyTemp(temp);
    in_dir.cwd = dir.path();
    const e2e::RunResult pack = e2e::Run({e2e::PackerPath(), "pack", "p.pl"}, in_dir);
    ASSERT_EQ(pack.status, 0) << c.name << pack.err;
    const e2e::RunResult perl = e2e::Run({"perl", "p.pl"}, in_dir);
    const e2e::RunResult packed = e2e::Run({e2e::HidePerlPath(), "./p"}, in_dir);
    EXPECT_EQ(packed.out, perl.out) << c.name;
    EXPECT_EQ(packed.err, "") << c.name;
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << c.name;
  }
  // The other cases ran; the test as a whole does not apply to this perl.
  if (!not_applicable.empty())
    GTEST_SKIP() << "NOT APPLICABLE TO THIS PERL (" << e2e::PerlPath() << "): it lacks" << not_applicable;
}

// Libraries are loaded through their memory files' /proc names, which the
// loader remembers. A program that closes every descriptor it did not open
// (as daemons do) frees those numbers; a library loaded later must still be
// itself, never the one loaded before under the same number.
TEST(NativeLibraries, FreedDescriptorNumbersNeverNameAnotherLibrary) {
  e2e::ScratchDir dir, temp;
  const char kProgram[] =
      "use POSIX (); use Fcntl (); POSIX::close($_) for 3 .. 255; my @keep;\n"
      "push @keep, POSIX::open('/dev/null'); require Digest::SHA; print Digest::SHA::sha1_hex('a'), qq{\n};\n"
      "push @keep, POSIX::open('/dev/null'); require Digest::MD5; print Digest::MD5::md5_hex('a'), qq{\n};\n"
      "push @keep, POSIX::open('/dev/null'); require List::Util; print List::Util::sum(1, 2), qq{\n};\n"
      "push @keep, POSIX::open('/dev/null'); require Storable; print ${Storable::dclone(\\7)}, qq{\n};\n";
  std::vector<ArchiveEntry> entries = XsEntries();
  std::vector<ArchiveEntry> more = e2e::InstalledModules({"Digest::MD5"});
  entries.insert(entries.end(), more.begin(), more.end());
  entries.insert(entries.begin(), ArchiveEntry{"p.pl", kProgram, false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
  const e2e::RunResult r = e2e::Run({exe}, ReadOnlyTemp(temp));
  EXPECT_EQ(r.out, "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\n0cc175b9c0f1b6a831c399e269772661\n3\n7\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

// A system where executable memory files are refused (vm.memfd_noexec = 2,
// set in a PID namespace of the test's own): the libraries are written to
// the private directory, loaded from there and removed, and debug=1 says so.
TEST(NativeLibraries, WithoutExecutableMemoryFilesTheLaunchDirectoryServes) {
  const std::string sysctl = "/proc/sys/vm/memfd_noexec";
  if (!platform::FileExists(sysctl)) {
    if (platform::GetEnvironment("CI")) FAIL() << "no " << sysctl << " (kernel before 6.3)";
    GTEST_SKIP() << "no " << sysctl << " (kernel before 6.3): the fallback went untested";
  }
  const e2e::RunResult probe =
      e2e::Run({"unshare", "-p", "-f", "/bin/sh", "-c", "echo 2 > " + sysctl});
  if (probe.status != 0) {
    if (platform::GetEnvironment("CI")) FAIL() << "cannot set memfd_noexec: " << probe.err;
    GTEST_SKIP() << "cannot set memfd_noexec in a PID namespace (" << probe.err
                 << "): the fallback went untested";
  }
  e2e::ScratchDir dir, temp;
  dir.Write("LOAD.INI", "[OPTIONS]\ndebug=1\n");
  std::vector<ArchiveEntry> entries = XsEntries();
  entries.insert(entries.begin(), ArchiveEntry{"prog.pl", kXsProgram, false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/prog", "prog.pl", entries);
  dir.Write("prog.pl", kXsProgram);
  const e2e::RunResult perl = e2e::Run({"perl", dir.path() + "/prog.pl"});
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  options.cwd = dir.path();
  // perl hidden: its own copies of the libraries would serve instead.
  const e2e::RunResult packed = e2e::Run({e2e::HidePerlPath(), "unshare", "-p", "-f", "/bin/sh", "-c",
                                          "echo 2 > " + sysctl + " && exec \"$0\"", exe},
                                         options);
  const std::string debug_lines = "Debug mode enabled\nModule filename = " + exe + "\n";
  EXPECT_EQ(packed.out, debug_lines + perl.out);
  EXPECT_EQ(packed.status, 3);
  EXPECT_NE(packed.err.find("tarvonix: executable memory files cannot be made"), std::string::npos)
      << packed.err;
  EXPECT_NE(packed.err.find("native libraries are written to " + temp.path() + "/tarvonix-"),
            std::string::npos)
      << packed.err;
  EXPECT_EQ(std::count(packed.err.begin(), packed.err.end(), '\n'), 1) << packed.err;
  EXPECT_TRUE(e2e::EmptiesSoon(temp.path()));
}

// Where perl's include directories hold the very build of a packed library
// in a file only root (or this user) can have written, that file is loaded
// instead of a copy in memory; any other file of its name is passed over.
TEST(NativeLibraries, PerlsOwnCopyOfTheSameBuildServes) {
  e2e::ScratchDir dir, temp, lib;
  const char kProgram[] =
      "use Fcntl (); open my $m, '<', '/proc/self/maps' or die;\n"
      "my %seen; while (<$m>) { $seen{$1}++ if m{(\\S*Fcntl\\.so)} }\n"
      "print join(qq{\n}, sort keys %seen), qq{\n}, Fcntl::O_RDONLY(), qq{\n};\n";
  std::vector<ArchiveEntry> entries = e2e::InstalledModules({"Fcntl"});
  entries.insert(entries.begin(), ArchiveEntry{"p.pl", kProgram, false});
  const std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
  std::string library;
  for (const ArchiveEntry& e : entries)
    if (e.name == "auto/Fcntl/Fcntl.so") library = e.bytes;
  ASSERT_FALSE(library.empty());
  const std::string installed =
      e2e::Run({"perl", "-MFcntl", "-e", "print $INC{'Fcntl.pm'} =~ s{Fcntl\\.pm$}{auto/Fcntl/Fcntl.so}r"}).out;
  ASSERT_EQ(e2e::ReadFile(installed), library) << installed;

  // One byte of the build ID changed makes another build of the same size.
  const std::string build_id = platform::ElfBuildId(library.data(), 4096);
  ASSERT_FALSE(build_id.empty());
  std::string other_build = library;
  other_build[other_build.find(build_id)] ^= 1;
  // Only a file nobody but its owner (this user or root) can ever have
  // written: its directories too, and no process holding it open for
  // writing (one that opened it while it was writable could write it
  // still).
  struct Case {
    const char* label;
    std::string bytes;
    int mode;
    int directory_mode;
    bool held_open_for_writing;
    bool served_from_lib;
  };
  const std::vector<Case> cases = {
      {"the same build", library, 0644, 0755, false, true},
      {"the same build, writable by anyone", library, 0666, 0755, false, false},
      {"another build of the same size", other_build, 0644, 0755, false, false},
      {"the same build in a directory anyone may write", library, 0644, 0777, false, false},
      {"the same build in a sticky directory anyone may write", library, 0644, 01777, false, true},
      {"the same build, held open for writing", library, 0644, 0755, true, false},
  };
  for (const Case& c : cases) {
    const std::string copy = lib.Write("auto/Fcntl/Fcntl.so", c.bytes, c.mode);
    ::chmod(copy.c_str(), static_cast<mode_t>(c.mode));
    ::chmod(lib.Path("auto").c_str(), static_cast<mode_t>(c.directory_mode));
    // A process that opened the file for writing and keeps it open.
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = c.held_open_for_writing ? ::fork() : -1;
    if (holder == 0) {
      const int fd = ::open(copy.c_str(), O_WRONLY);
      (void)!::write(ready[1], fd >= 0 ? "1" : "0", 1);
      ::pause();
      ::_exit(0);
    }
    char opened = '1';
    if (holder > 0) {
      ASSERT_EQ(::read(ready[0], &opened, 1), 1);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(opened, '1') << c.label;
    e2e::RunOptions options = ReadOnlyTemp(temp);
    options.env["PERL5LIB"] = lib.path();
    const e2e::RunResult r = e2e::Run({exe}, options);
    if (holder > 0) {
      ::kill(holder, SIGKILL);
      ::waitpid(holder, nullptr, 0);
    }
    const std::string served = c.served_from_lib ? copy : installed;
    EXPECT_EQ(r.out, served + "\n0\n") << c.label;
    EXPECT_EQ(r.err, "") << c.label;
  }
  ::chmod(lib.Path("auto").c_str(), 0755);
  // Without perl, the packed copy serves from memory.
  const e2e::RunResult hidden = e2e::Run({e2e::HidePerlPath(), exe}, ReadOnlyTemp(temp));
  EXPECT_EQ(hidden.out, "/memfd:Fcntl.so\n0\n");
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

// Modules far larger than usual (a generated table, say) are served whole,
// with their CRs removed where they have any.
TEST(NativeLibraries, TwentyMegabyteEntriesAreServedWhole) {
  e2e::ScratchDir dir, temp;
  const std::string filler(20 << 20, 'a');
  std::string with_crs;
  for (int i = 0; i < 1000; ++i) with_crs += std::string(20000, 'b') + "\r\n";
  const std::string program =
      "my $r = do 'big.pl'; print $r, ' ', length($big::text), qq{\n};\n"
      "$r = do 'crlf.pl'; print $r, ' ', length($big::text), qq{\n};\n";
  std::vector<ArchiveEntry> entries = {
      {"p.pl", program, false},
      {"big.pl", "print qq{two lines\n};\n$big::text = '" + filler + "'; 7;\n", false},
      {"crlf.pl", "print qq{with CRs\n};\r\n$big::text = '" + with_crs + "'; 8;\r\n", false},
  };
  std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
  const e2e::RunResult r = e2e::Run({exe}, ReadOnlyTemp(temp));
  EXPECT_EQ(r.out, "two lines\n7 " + std::to_string(filler.size()) + "\nwith CRs\n8 " +
                       std::to_string(with_crs.size() - 1000) + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

TEST(NativeLibraries, NothingLeftAfterDieExitOrFailedParse) {
  e2e::ScratchDir dir, temp;
  std::vector<ArchiveEntry> entries = XsEntries();
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  const char* scripts[] = {"use POSIX; die 'x';", "use List::Util; exit 4;", "use POSIX; sub {",
                           "use POSIX; print 1;"};
  for (const char* script : scripts) {
    std::vector<ArchiveEntry> all = entries;
    all.insert(all.begin(), ArchiveEntry{"p.pl", script, false});
    std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", all);
    e2e::RunResult r = e2e::Run({exe}, options);
    EXPECT_EQ(r.out.find("#tarvonix"), std::string::npos) << script << r.out;
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << script;
  }
}

TEST(NativeLibraries, TwentyLaunchesAtOnce) {
  e2e::ScratchDir dir, temp;
  std::vector<ArchiveEntry> entries = XsEntries();
  entries.insert(entries.begin(), ArchiveEntry{"p.pl", "use POSIX; use List::Util qw(sum); print sum(1..10), qq{\\n};", false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
  std::string script = "for i in $(seq 20); do TEMP='" + temp.path() + "' '" + exe +
                       "' > '" + dir.path() + "/out.'$i & done; wait; cat '" + dir.path() + "'/out.*";
  e2e::RunResult r = e2e::Run({"/bin/sh", "-c", script});
  std::string expected;
  for (int i = 0; i < 20; ++i) expected += "55\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
}

TEST(NativeLibraries, PlantedFilesAreNeitherUsedNorTouched) {
  // Someone who can write to the temporary directory plants a library and a
  // symlink under the names the archive holds: the launch must not follow,
  // overwrite, load or delete them.
  e2e::ScratchDir dir, temp, victim;
  std::string target = victim.Write("target", "precious");
  platform::MakeDirectory(temp.path() + "/auto");
  std::string planted = temp.path() + "/auto/evil.so";
  platform::WriteWholeFile(planted, "not a library");
  std::string link = temp.path() + "/link.so";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::vector<ArchiveEntry> entries = XsEntries();
  entries.push_back({"auto/evil.so", "overwritten", false});
  entries.push_back({"link.so", "overwritten", false});
  entries.insert(entries.begin(), ArchiveEntry{"p.pl", "use POSIX; print floor(1.5), qq{\\n};", false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  e2e::RunResult r = e2e::Run({exe}, options);
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(e2e::ReadFile(target), "precious");
  EXPECT_EQ(e2e::ReadFile(planted), "not a library");
  EXPECT_TRUE(platform::IsSymlink(link));
  EXPECT_EQ(e2e::ListDir(temp.path()), (std::vector<std::string>{"auto", "link.so"}));
}

TEST(NativeLibraries, SqliteThroughDbiWithItsOwnLibsqlite) {
  // DBD::SQLite links to libsqlite3.so.0; packed beside SQLite.so it is used
  // even where the system has none.
  E2E_REQUIRE_HIDDEN_PERL();
  E2E_REQUIRE_PERL_MODULES("DBD::SQLite");
  const std::string libsqlite = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
  e2e::ScratchDir dir, work;
  const char kProgram[] =
      "use strict; use DBI;\n"
      "my $dbh = DBI->connect('dbi:SQLite:dbname=' . shift, '', '', {RaiseError => 1});\n"
      "$dbh->do('CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)');\n"
      "$dbh->do('INSERT INTO t (name) VALUES (?)', undef, $_) for qw(ant bee cat);\n"
      "my $rows = $dbh->selectall_arrayref('SELECT id, name FROM t WHERE name > ? ORDER BY id', undef, 'ant');\n"
      "print join(',', map { \"@$_\" } @$rows), \"\\n\"; $dbh->disconnect;\n"
      "if ($ENV{SHOW_MAP}) { open my $m, '<', '/proc/self/maps' or die;\n"
      "  my %seen; while (<$m>) { $seen{$1}++ if m{(\\S*libsqlite3\\S*)} } print join(' ', sort keys %seen), \"\\n\" }\n";
  std::vector<ArchiveEntry> entries =
      e2e::InstalledModules({"strict", "DBI", "DBD::SQLite", "DynaLoader"});
  entries.insert(entries.begin(), ArchiveEntry{"db.pl", kProgram, false});
  entries.push_back({"auto/DBD/SQLite/libsqlite3.so.0", e2e::ReadFile(libsqlite), false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/db", "db.pl", entries);
  dir.Write("db.pl", kProgram);
  e2e::RunResult perl = e2e::Run({"perl", dir.path() + "/db.pl", work.path() + "/a.db"});
  ASSERT_EQ(perl.out, "2 bee,3 cat\n");
  e2e::ScratchDir temp;
  e2e::RunResult packed = e2e::Run(
      {e2e::HidePerlPath(), "--hide", libsqlite, exe, work.path() + "/b.db"}, ReadOnlyTemp(temp));
  EXPECT_EQ(packed.out, perl.out);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{});
  // Proof that the system library really was hidden.
  e2e::RunResult hidden = e2e::Run({e2e::HidePerlPath(), "--hide", libsqlite, "/bin/sh", "-c",
                                    "test -s " + libsqlite});
  EXPECT_NE(hidden.status, 0);

  // Where the system has the very build, its file is loaded (the loader then
  // maps what the system already holds); where not, the packed copy.
  e2e::RunOptions show = ReadOnlyTemp(temp);
  show.env["SHOW_MAP"] = "1";
  const std::string installed = e2e::Run({"readlink", "-f", libsqlite}).out;
  const e2e::RunResult mapped = e2e::Run({exe, work.path() + "/c.db"}, show);
  EXPECT_EQ(mapped.out, perl.out + installed);
  const e2e::RunResult mapped_hidden = e2e::Run(
      {e2e::HidePerlPath(), "--hide", libsqlite, exe, work.path() + "/d.db"}, show);
  EXPECT_EQ(mapped_hidden.out, perl.out + "/memfd:libsqlite3.so.0\n");
}

TEST(NativeLibraries, NothingLeftWhenTheProgramDoesNotReturn) {
  e2e::ScratchDir dir, temp;
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  struct Case {
    const char* name;
    const char* script;
    std::string out;
    int status;
  } cases[] = {
      // A forked child that exits must not take its parent's libraries with it.
      {"fork", "if (my $pid = fork) { waitpid $pid, 0; require Digest::SHA; print Digest::SHA::sha1_hex('a'), qq{\n} }"
               " else { exit 0 }", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\n", 0},
      {"signal", "$| = 1; print qq{up\n}; kill 'TERM', $$; sleep 5; print qq{not reached\n}", "up\n", 128 + 15},
      {"sigpipe", "pipe my $r, my $w; close $r; syswrite $w, 'x'; print qq{not reached\n}", "", 128 + 13},
      {"exec", "exec '/bin/echo', 'replaced'", "replaced\n", 0},
      // A daemon: the parent leaves at once; its child loads a library later.
      {"daemon", "if (fork) { exit 0 } sleep 1; require Digest::SHA; print Digest::SHA::sha1_hex('a'), qq{\n}",
                 "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\n", 0},
      {"system", "$| = 1; system 'echo', 'child'; print qq{parent\n}", "child\nparent\n", 0},
      // A daemon that closes every descriptor it inherited still keeps its files.
      {"daemon closing descriptors",
       "if (fork) { exit 0 } POSIX::setsid(); POSIX::close($_) for 3 .. 255; sleep 1;"
       " require Digest::SHA; print Digest::SHA::sha1_hex('a'), qq{\n}",
       "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8\n", 0},
      // The shell that exec starts runs $^X later: the link must still be there.
      {"shell exec of $^X", "exec qq{sleep 0.3; $^X -e 'print 6 * 7, qq(\\n)'}", "42\n", 0},
      // Counting processes must not show the program a child it never made.
      {"SIGCHLD", "my $n = 0; $SIG{CHLD} = sub { $n++ }; system 'true'; my $pid = fork;"
                  " exit 0 unless $pid; waitpid $pid, 0; print qq{handler calls $n\n}",
       "handler calls 2\n", 0},
      {"-x $^X", "print -x $^X ? qq{runnable\n} : qq{missing\n}", "runnable\n", 0},
      // A child that ends with POSIX::_exit (IPC::Open3 after a failed exec).
      {"POSIX::_exit", "my $pid = fork; POSIX::_exit(0) unless $pid; waitpid $pid, 0; print qq{done\n}",
       "done\n", 0},
      // The child perl forked for a command that cannot run ends with _exit.
      {"failed system", "no warnings; my $r = system '/nonexistent/command';"
                        " my $out = `/nonexistent/other`; print $r == -1 ? qq{failed\n} : qq{ran\n}",
       "failed\n", 0},
      {"shell exec", "exec 'echo via shell; true'", "via shell\n", 0},
  };
  for (const Case& c : cases) {
    std::vector<ArchiveEntry> entries = XsEntries();
    entries.insert(entries.begin(), ArchiveEntry{"p.pl", std::string("use POSIX; ") + c.script, false});
    std::string exe = e2e::BuildExecutable(dir.path() + "/p", "p.pl", entries);
    e2e::RunResult r = e2e::Run({exe}, options);
    EXPECT_EQ(r.out, c.out) << c.name << r.err;
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_TRUE(e2e::EmptiesSoon(temp.path())) << c.name;
  }
}

}  // namespace
