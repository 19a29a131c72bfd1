// A packaged executable tells itself apart from the plain runtime: cut,
// damaged or carrying another program as data, it never runs as a perl (the
// file named on its command line as code), never takes another archive,
// and a damaged entry stops it with one line, never the disk's file in its
// place.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "archive/primitives.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"

namespace {

using archive::ArchiveEntry;

// A file named on the command line whose running would show.
const char kCodeArgument[] = "print \"RAN THE ARGUMENT AS CODE\\n\"; exit 0;\n";

// The number of lines of `text`.
size_t Lines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Where the data of the entry `name` start in the executable `image`: after
// its name line (a whole line) and its size line.
size_t DataOf(const std::string& image, const std::string& name) {
  for (size_t at = image.find(name + "\r\n"); at != std::string::npos;
       at = image.find(name + "\r\n", at + 1)) {
    const size_t size_line = at + name.size() + 2;
    const bool whole_line = at >= 2 && image.compare(at - 2, 2, "\r\n") == 0;
    const bool after_data = at > 0 && image[at - 1] != '/' && image[at - 1] != '\t';
    if ((whole_line || after_data) && size_line < image.size() &&
        (std::isdigit(static_cast<unsigned char>(image[size_line])) || image[size_line] == '-'))
      return image.find("\r\n", size_line) + 2;
  }
  return std::string::npos;
}

class DamagedPackage : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = dir_.Write("data.txt", kCodeArgument);
    runtime_size_ = e2e::ReadFile(e2e::RuntimePath()).size();
  }
  // Runs the bytes `image` as an executable in a directory of its own, with
  // the code file as its first argument.
  e2e::RunResult RunImage(const std::string& image, const std::string& name = "app") {
    const std::string path = dir_.Write("run/" + name, image, 0755);
    e2e::RunOptions options;
    options.cwd = dir_.Path("run");
    return e2e::Run({path, data_}, options);
  }
  e2e::RunResult Verify(const std::string& image) {
    return e2e::Run({e2e::PackerPath(), "verify", dir_.Write("verified", image, 0755)});
  }
  e2e::ScratchDir dir_;
  std::string data_;
  size_t runtime_size_ = 0;
};

// Every way the archive of a packed executable can go missing or be
// replaced: one line on standard error, status 1, nothing run; and verify
// refuses the same files.
TEST_F(DamagedPackage, CutOrForeignArchivesEndWithOneLine) {
  const std::string inner_exe = e2e::BuildExecutable(
      dir_.Path("inner"), "inner.pl", {{"inner.pl", "print qq{INNER PROGRAM RAN\\n};"}});
  const std::string exe = e2e::BuildExecutable(
      dir_.Path("app"), "app.pl",
      {{"app.pl", "use Mod; print Mod::v(), qq{\\n};"},
       {"Mod.pm", "package Mod; sub v { 'module' } 1;"},
       // Another packed program carried as data: its signature and archive
       // lie inside this one's.
       {"zz/inner", e2e::ReadFile(inner_exe)}});
  const std::string image = e2e::ReadFile(exe);
  ASSERT_EQ(RunImage(image).out, "module\n");
  const size_t archive_start = runtime_size_;
  ASSERT_EQ(image.compare(archive_start, archive::kSignatureLength, archive::JoinedSignature()), 0);

  auto flipped = [&](size_t at, int bit = 1) {
    std::string damaged = image;
    damaged[at] = static_cast<char>(damaged[at] ^ bit);
    return damaged;
  };
  const size_t index_name = image.find("TARVONIX_MANIFEST\r\n", archive_start);
  const size_t index_data = image.find("\r\n", index_name + 19) + 2;
  // The index's strings stand before any entry's data: the first "Mod.pm"
  // after the index's header is the name the lookup compares.
  const size_t module_name = image.find("Mod.pm", index_data);
  struct Case {
    std::string label;
    std::string bytes;
    std::string said;  // part of the one line
  } cases[] = {
      {"cut at the end of the runtime image", image.substr(0, archive_start),
       "nothing follows its program image"},
      {"cut 100 bytes inside the runtime image", image.substr(0, archive_start - 100),
       "it ends 100 bytes before the end of its program image"},
      {"one bit of the signature", flipped(archive_start + 3),
       "its archive signature at byte " + std::to_string(archive_start) + " is damaged"},
      {"the signature's line end", flipped(archive_start + archive::kSignatureLength - 1, 0x40),
       "its archive signature at byte " + std::to_string(archive_start) + " is damaged"},
      {"one bit of the index's entry name", flipped(index_name + 16),
       "is damaged: its index is missing (the index's entry is named"},
      {"one bit of the index's magic", flipped(index_data + 2), "is damaged: its index is missing"},
      {"one bit of a name in the index", flipped(module_name),
       "of the index does not match its checksum"},
  };
  for (const Case& c : cases) {
    const e2e::RunResult r = RunImage(c.bytes);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(Lines(r.err), 1u) << c.label << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << c.label << r.err;
    EXPECT_NE(Verify(c.bytes).status, 0) << c.label;
  }
}

// The runtime as built is the plain perl it always was; only the copy the
// packer marks insists on its archive. LOAD.INI's sourceFile naming a file
// without an archive (a system program) is refused the same way.
TEST_F(DamagedPackage, OnlyTheMarkedCopyInsistsOnItsArchive) {
  const e2e::RunResult plain = e2e::Run({e2e::RuntimePath(), data_});
  EXPECT_EQ(plain.out, "RAN THE ARGUMENT AS CODE\n");
  EXPECT_EQ(plain.status, 0);

  e2e::ScratchDir work;
  for (const std::string& source : {std::string("/bin/ls"), e2e::RuntimePath()}) {
    work.Write("LOAD.INI", "[OPTIONS]\nsourceFile=" + source + "\n");
    e2e::RunOptions options;
    options.cwd = work.path();
    const e2e::RunResult r = e2e::Run({e2e::RuntimePath(), data_}, options);
    EXPECT_EQ(r.status, 1) << source;
    EXPECT_EQ(r.out, "Debug module filename = " + source + "\n") << source;
    EXPECT_EQ(r.err, "tarvonix: " + source + " holds no readable archive after its program image\n");
  }
}

// A damaged entry stops the program with one line naming it: a module
// perl's own directories also hold is never taken from there instead,
// compressed or not, nor a damaged library loaded, nor a damaged data file
// read.
TEST_F(DamagedPackage, ADamagedEntryStopsTheProgramNamingIt) {
  std::vector<ArchiveEntry> entries = e2e::InstalledModules({"strict", "Exporter", "Fcntl"});
  entries.insert(entries.begin(),
                 ArchiveEntry{"app.pl",
                              "use strict; use Fcntl (); require Exporter;\n"
                              "open my $f, '<', 'TARVONIX_STORAGE/data/table.txt' or die $!;\n"
                              "print scalar(<$f>), Fcntl::O_RDONLY(), qq{\\n};\n"});
  entries.push_back(ArchiveEntry{"data/table.txt", "the table's first line\n"});
  // The bytes to damage in each entry: inside Exporter's code, the
  // library's ELF header (which a load would trip over first), the data.
  struct Target {
    std::string entry;
    std::string near;
  } targets[] = {{"Exporter.pm", "sub import"}, {"auto/Fcntl/Fcntl.so", "ELF"},
                 {"data/table.txt", "first line"}};
  for (bool compressed : {false, true}) {
    for (ArchiveEntry& entry : entries) entry.compressed = compressed;
    const std::string exe = e2e::BuildExecutable(dir_.Path("app"), "app.pl", entries);
    const std::string image = e2e::ReadFile(exe);
    ASSERT_EQ(RunImage(image).out, "the table's first line\n0\n");
    for (const Target& target : targets) {
      const std::string label = target.entry + (compressed ? " (compressed)" : "");
      const size_t data = DataOf(image, target.entry);
      ASSERT_NE(data, std::string::npos) << label;
      const size_t at = compressed ? data + 20 : image.find(target.near, data) + 1;
      std::string damaged = image;
      damaged[at] = static_cast<char>(damaged[at] ^ 0x08);
      const e2e::RunResult r = RunImage(damaged);
      EXPECT_EQ(r.status, 1) << label << r.out << r.err;
      EXPECT_EQ(r.out, "") << label;  // no advice line for a module from the disk
      EXPECT_EQ(r.err, "tarvonix: " + dir_.Path("run/app") + " is damaged: the entry \"" +
                           target.entry + "\" is not as packed: its SHA-256 differs from its "
                           "index's\n")
          << label;
      EXPECT_NE(Verify(damaged).status, 0) << label;
    }
  }
}

// verify looks at the runtime in front of the archive too: an executable
// whose ELF header is damaged would not start at all.
TEST_F(DamagedPackage, VerifyRefusesADamagedRuntimeImage) {
  const std::string exe =
      e2e::BuildExecutable(dir_.Path("app"), "app.pl", {{"app.pl", "print 1;"}});
  std::string image = e2e::ReadFile(exe);
  ASSERT_EQ(Verify(image).status, 0);
  image[1] = 'X';  // "\x7fELF" -> "\x7fXLF"
  const e2e::RunResult r = Verify(image);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("are no executable (their ELF or PE headers are damaged)"),
            std::string::npos)
      << r.err;
}

}  // namespace
