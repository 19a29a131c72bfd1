// Packaged programs with XS modules run where no perl is installed; the
// native libraries they carry are written to a private directory and removed.
#include <gtest/gtest.h>

#include <unistd.h>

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

TEST(NativeLibraries, XsProgramRunsWithoutPerlAndLeavesNothing) {
  E2E_REQUIRE_HIDDEN_PERL();
  e2e::ScratchDir dir, temp;
  dir.Write("prog.pl", kXsProgram);
  std::vector<ArchiveEntry> entries = XsEntries();
  entries.insert(entries.begin(), ArchiveEntry{"prog.pl", kXsProgram, true});
  std::string exe = e2e::BuildExecutable(dir.path() + "/prog", "prog.pl", entries);
  e2e::RunResult perl = e2e::Run({"perl", dir.path() + "/prog.pl"});
  e2e::RunOptions options;
  options.env["TEMP"] = temp.path();
  e2e::RunResult packed = e2e::Run({e2e::HidePerlPath(), exe}, options);
  EXPECT_EQ(packed.out, perl.out);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 3);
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
  const std::string libsqlite = "/usr/lib/x86_64-linux-gnu/libsqlite3.so.0";
  e2e::ScratchDir dir, work;
  const char kProgram[] =
      "use strict; use DBI;\n"
      "my $dbh = DBI->connect('dbi:SQLite:dbname=' . shift, '', '', {RaiseError => 1});\n"
      "$dbh->do('CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT)');\n"
      "$dbh->do('INSERT INTO t (name) VALUES (?)', undef, $_) for qw(ant bee cat);\n"
      "my $rows = $dbh->selectall_arrayref('SELECT id, name FROM t WHERE name > ? ORDER BY id', undef, 'ant');\n"
      "print join(',', map { \"@$_\" } @$rows), \"\\n\"; $dbh->disconnect;\n";
  std::vector<ArchiveEntry> entries =
      e2e::InstalledModules({"strict", "DBI", "DBD::SQLite", "DynaLoader"});
  entries.insert(entries.begin(), ArchiveEntry{"db.pl", kProgram, false});
  entries.push_back({"auto/DBD/SQLite/libsqlite3.so.0", e2e::ReadFile(libsqlite), false});
  std::string exe = e2e::BuildExecutable(dir.path() + "/db", "db.pl", entries);
  dir.Write("db.pl", kProgram);
  e2e::RunResult perl = e2e::Run({"perl", dir.path() + "/db.pl", work.path() + "/a.db"});
  ASSERT_EQ(perl.out, "2 bee,3 cat\n");
  e2e::RunResult packed =
      e2e::Run({e2e::HidePerlPath(), "--hide", libsqlite, exe, work.path() + "/b.db"});
  EXPECT_EQ(packed.out, perl.out);
  EXPECT_EQ(packed.err, "");
  EXPECT_EQ(packed.status, 0);
  // Proof that the system library really was hidden.
  e2e::RunResult hidden = e2e::Run({e2e::HidePerlPath(), "--hide", libsqlite, "/bin/sh", "-c",
                                    "test -s " + libsqlite});
  EXPECT_NE(hidden.status, 0);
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
