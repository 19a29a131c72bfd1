// OpenScript against real archives and files.
#include "runtime/open_script.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/platform.h"
#include "archive/entry_naming.h"
#include "runtime/module_names.h"
#include "runtime/configuration.h"
#include "tests/support/configure_runtime.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

const char kPacked[] = "TARVONIX_STORAGE/Packed.pm";  // key packed.pm, archive only
const char kDisk[] = "lib/Disk.pm";                    // on disk only
const char kMissing[] = "lib/Missing.pm";              // nowhere

using test_support::CaptureStdout;

// What the script reads: the archive's bytes, or the disk file's (whose
// descriptor is closed).
std::string ReadAll(OpenedScript& script) {
  if (script.from_archive) return script.bytes;
  std::string bytes;
  char buffer[4096];
  for (int64_t n; (n = platform::Read(script.file, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<size_t>(n));
  platform::CloseFile(script.file);
  script.file = platform::kNoFile;
  return bytes;
}

// Opens `path` through OpenScript; nullopt when it fails.
std::optional<OpenedScript> Open(const char* path) {
  OpenedScript script;
  if (!OpenScript(path, /*close_on_exec=*/true, &script)) return std::nullopt;
  return script;
}

// Creates `path` (relative, "/"-separated) with its directories.
void MakeFile(const std::string& path, const std::string& contents) {
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0700);
  }
  ASSERT_TRUE(platform::WriteWholeFile(path, contents)) << path;
}

// Runs in a fresh temporary directory, so relative paths (as the interpreter
// builds them from relative include directories) name files of the test.
class OpenScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::ResetRuntime();
    SetLibraryRoots({});
    old_cwd_ = platform::CurrentDirectory().value();
    dir_ = scratch_.path();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    MakeFile(kDisk, "disk\n");
    WriteArchive({{"packed.pm", "packed\r\nline\r\n"}});
  }

  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    test_support::ResetRuntime();
  }

  // The archive alone, as a file of its own; the directory starts after the
  // signature line, two empty reserved lines and the options line.
  void WriteArchive(const std::vector<archive::ArchiveEntry>& entries) {
    const std::string options = "main.pl";
    archive_path_ = dir_ + "/archive.bin";
    ASSERT_TRUE(
        platform::WriteWholeFile(archive_path_, archive::SerializeArchive(options, entries)));
    directory_offset_ = 22 + 2 + 2 + static_cast<int64_t>(options.size()) + 2;
  }

  void Configure(int every, int found, int not_found, int stand_alone) {
    test_support::ConfigureArchive(archive_path_, directory_offset_, every, found, not_found, stand_alone);
  }

  test_support::ScratchDir scratch_;
  std::string old_cwd_, dir_, archive_path_;
  int64_t directory_offset_ = 0;
};

TEST_F(OpenScriptTest, LinesFollowTheirOwnSwitchInEachMode) {
  enum Result { kNull, kDiskFile, kInMemory };
  struct Row {
    int stand_alone, every, found, not_found;
    const char* path;
    Result result;
    const char* output;
  };
  const Row rows[] = {
      {1, 0, 0, 0, kDisk, kDiskFile, ""},
      {1, 1, 0, 0, kDisk, kDiskFile, "OpenScript: lib/Disk.pm\n"},
      {1, 0, 1, 0, kDisk, kDiskFile, "OpenScript: lib/Disk.pm FOUND\n"},
      {1, 0, 0, 1, kDisk, kDiskFile, ""},
      {1, 1, 1, 1, kDisk, kDiskFile, "OpenScript: lib/Disk.pm\nOpenScript: lib/Disk.pm FOUND\n"},
      {1, 1, 0, 0, kMissing, kNull, "OpenScript: lib/Missing.pm\n"},
      {1, 0, 1, 0, kMissing, kNull, ""},
      {1, 0, 0, 1, kMissing, kNull, "OpenScript: lib/Missing.pm NOT FOUND\n"},
      // Stand-alone never looks into the archive, and gives no advice.
      {1, 0, 1, 1, kPacked, kNull, "OpenScript: TARVONIX_STORAGE/Packed.pm NOT FOUND\n"},

      {0, 0, 0, 0, kPacked, kInMemory, ""},
      {0, 1, 0, 0, kPacked, kInMemory, "OpenScript: TARVONIX_STORAGE/Packed.pm\n"},
      {0, 0, 1, 0, kPacked, kInMemory,
       "OpenScript: TARVONIX_STORAGE/Packed.pm FOUND IN TARVONIX_STORAGE\n"},
      {0, 0, 0, 1, kPacked, kInMemory, ""},
      // A disk hit in archive mode: the advice line always, never FOUND.
      {0, 0, 0, 0, kDisk, kDiskFile, "use Disk;    #tarvonix\n"},
      {0, 1, 0, 0, kDisk, kDiskFile, "OpenScript: lib/Disk.pm\nuse Disk;    #tarvonix\n"},
      {0, 0, 1, 0, kDisk, kDiskFile, "use Disk;    #tarvonix\n"},
      {0, 0, 0, 1, kDisk, kDiskFile, "use Disk;    #tarvonix\n"},
      {0, 0, 0, 0, kMissing, kNull, ""},
      {0, 1, 0, 0, kMissing, kNull, "OpenScript: lib/Missing.pm\n"},
      {0, 0, 1, 0, kMissing, kNull, ""},
      {0, 0, 0, 1, kMissing, kNull, "OpenScript: lib/Missing.pm NOT FOUND\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "stand_alone=" << row.stand_alone << " switches="
                                      << row.every << row.found << row.not_found << " "
                                      << row.path);
    Configure(row.every, row.found, row.not_found, row.stand_alone);
    std::optional<OpenedScript> script;
    EXPECT_EQ(CaptureStdout([&] { script = Open(row.path); }), row.output);
    if (row.result == kNull) {
      EXPECT_FALSE(script.has_value());
      continue;
    }
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->from_archive, row.result == kInMemory);
    EXPECT_EQ(ReadAll(*script), row.result == kInMemory ? "packed\nline\n" : "disk\n");
  }
}

TEST_F(OpenScriptTest, EmptyPathIsNullAndSilent) {
  for (int stand_alone : {0, 1}) {
    Configure(1, 1, 1, stand_alone);
    std::optional<OpenedScript> script = OpenedScript();
    EXPECT_EQ(CaptureStdout([&] { script = Open(""); }), "");
    EXPECT_FALSE(script.has_value());
  }
}

TEST_F(OpenScriptTest, AdviceLineForFilesFromDisk) {
  const std::string long_module = "lib/" + std::string(200, 'a') + "/" + std::string(60, 'b') + ".pm";
  struct Row {
    std::string path;
    std::string advice;
  };
  const std::vector<Row> rows = {
      // A Windows-style directory name (one component holding "\").
      {"perl\\lib/Carp.pm", "use Carp;    #tarvonix\n"},
      {"lib/File/Basename.pm", "use File::Basename;    #tarvonix\n"},
      {"perl\\lib/auto/POSIX/autosplit.ix",
       "#tarvonix_include perl\\lib/auto/POSIX/autosplit.ix\n"},
      {"script.pl", "#tarvonix_include script.pl\n"},
      {"lib/Foo.PM", "#tarvonix_include lib/Foo.PM\n"},
      {"lib/Foo.pm.pm", "#tarvonix_include lib/Foo.pm.pm\n"},
      {"lib/x.pm/Foo.pm", "#tarvonix_include lib/x.pm/Foo.pm\n"},
      // Too long for a module name: named by its path instead.
      {long_module, "#tarvonix_include " + long_module + "\n"},
  };
  Configure(0, 0, 0, 0);
  for (const Row& row : rows) {
    MakeFile(row.path, "1;\n");
    std::optional<OpenedScript> script;
    EXPECT_EQ(CaptureStdout([&] { script = Open(row.path.c_str()); }), row.advice);
    ASSERT_TRUE(script.has_value()) << row.path;
    EXPECT_FALSE(script->from_archive);
    EXPECT_EQ(ReadAll(*script), "1;\n");
  }
}

TEST_F(OpenScriptTest, ServesEntryBytesWithoutCarriageReturns) {
  WriteArchive({{"empty.pm", ""}, {"packed.pm", "a\r\nb\rc\xff\r\nd\xff"}});
  Configure(0, 0, 0, 0);
  std::optional<OpenedScript> script = Open("Packed.pm");
  ASSERT_TRUE(script.has_value());
  ASSERT_TRUE(script->from_archive);
  EXPECT_EQ(script->file, platform::kNoFile);
  EXPECT_EQ(ReadAll(*script), "a\nbc\xff\nd\xff");

  script = Open("TARVONIX_STORAGE/empty.pm");
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(script->from_archive);
  EXPECT_EQ(ReadAll(*script), "");

  // The descriptor form reads the same bytes.
  bool from_archive = false;
  const int fd = OpenScriptFile("Packed.pm", true, &from_archive);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(from_archive);
  OpenedScript through_file;
  through_file.file = fd;
  EXPECT_EQ(ReadAll(through_file), "a\nbc\xff\nd\xff");
}

// Without a usable archive file every open reports it and falls back to disk.
TEST_F(OpenScriptTest, UnopenableArchiveFallsBackToDisk) {
  struct Row {
    bool configured;
    const char* path;
    bool opens;
    const char* output;
  };
  const Row rows[] = {
      {true, kDisk, true, "Error: Can't open source file\nuse Disk;    #tarvonix\n"},
      {true, kMissing, false, "Error: Can't open source file\nOpenScript: lib/Missing.pm NOT FOUND\n"},
      // Start-up could not open it either: settings keep their initial values.
      {false, kDisk, true, "Error: Can't open source file\nuse Disk;    #tarvonix\n"},
  };
  for (const Row& row : rows) {
    test_support::ResetRuntime();
    if (row.configured) test_support::ConfigureArchive(dir_ + "/gone.bin", directory_offset_, 0, 0, 1, 0);
    std::optional<OpenedScript> script;
    EXPECT_EQ(CaptureStdout([&] { script = Open(row.path); }), row.output);
    EXPECT_EQ(script.has_value(), row.opens);
    if (script) {
      EXPECT_EQ(ReadAll(*script), "disk\n");
    }
  }
}

// The interpreter words its failure from errno, so the trace lines printed
// after the failed open must leave it alone, even when writing them fails.
TEST_F(OpenScriptTest, ErrnoOfTheDiskOpenSurvivesPrinting) {
  struct Row {
    const char* path;
    int error;
  };
  const Row rows[] = {{kMissing, ENOENT}, {"lib/Disk.pm/x.pm", ENOTDIR}};
  for (int stand_alone : {0, 1}) {
    for (const Row& row : rows) {
      Configure(1, 1, 1, stand_alone);
      fflush(stdout);
      const int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      const int saved = dup(1);
      dup2(full, 1);
      close(full);
      errno = 0;
      OpenedScript script;
      const bool opened = OpenScript(row.path, true, &script);
      const int error = errno;
      dup2(saved, 1);
      close(saved);
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, row.error) << row.path << " stand_alone=" << stand_alone;
    }
  }
}

}  // namespace
