// OpenScript, StorageGetc and StorageClose against real archives and files.
#include "runtime/open_script.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "runtime/entry_lookup.h"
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

// Every byte up to the first -1 (bounded, in case the end never comes).
std::string ReadAll(ScriptStream* stream) {
  std::string bytes;
  for (int c, n = 0; n < 1 << 16 && (c = StorageGetc(stream)) != -1; ++n) {
    bytes += static_cast<char>(c);
  }
  return bytes;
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
    ResetConfigurationForTesting();
    ResetStorageIndexForTesting();
    SetLibraryRoots({});
    old_cwd_ = platform::CurrentDirectory().value();
    dir_ = scratch_.path();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    MakeFile(kDisk, "disk\n");
    WriteArchive({{"packed.pm", "packed\r\nline\r\n"}});
  }

  void TearDown() override {
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    ResetConfigurationForTesting();
    ResetStorageIndexForTesting();
  }

  // The archive alone, as a file of its own; the directory starts after the
  // signature line, two empty reserved lines and the options line.
  void WriteArchive(const std::vector<archive::ArchiveEntry>& entries) {
    const std::string options = "main.pl";
    archive_path_ = dir_ + "/archive.bin";
    ASSERT_TRUE(
        platform::WriteWholeFile(archive_path_, archive::SerializeArchive(options, entries)));
    directory_offset_ = 22 + 2 + 2 + static_cast<int64_t>(options.size()) + 2;
    ResetStorageIndexForTesting();
  }

  void Configure(int every, int found, int not_found, int stand_alone) {
    test_support::ConfigureArchive(archive_path_, directory_offset_, every, found, not_found, stand_alone);
  }

  test_support::ScratchDir scratch_;
  std::string old_cwd_, dir_, archive_path_;
  int64_t directory_offset_ = 0;
};

TEST_F(OpenScriptTest, LinesFollowTheirOwnSwitchInEachMode) {
  enum Result { kNull, kDiskStream, kInMemory };
  struct Row {
    int stand_alone, every, found, not_found;
    const char* path;
    Result result;
    const char* output;
  };
  const Row rows[] = {
      {1, 0, 0, 0, kDisk, kDiskStream, ""},
      {1, 1, 0, 0, kDisk, kDiskStream, "OpenScript: lib/Disk.pm\n"},
      {1, 0, 1, 0, kDisk, kDiskStream, "OpenScript: lib/Disk.pm FOUND\n"},
      {1, 0, 0, 1, kDisk, kDiskStream, ""},
      {1, 1, 1, 1, kDisk, kDiskStream, "OpenScript: lib/Disk.pm\nOpenScript: lib/Disk.pm FOUND\n"},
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
      {0, 0, 0, 0, kDisk, kDiskStream, "use Disk;    #tarvonix\n"},
      {0, 1, 0, 0, kDisk, kDiskStream, "OpenScript: lib/Disk.pm\nuse Disk;    #tarvonix\n"},
      {0, 0, 1, 0, kDisk, kDiskStream, "use Disk;    #tarvonix\n"},
      {0, 0, 0, 1, kDisk, kDiskStream, "use Disk;    #tarvonix\n"},
      {0, 0, 0, 0, kMissing, kNull, ""},
      {0, 1, 0, 0, kMissing, kNull, "OpenScript: lib/Missing.pm\n"},
      {0, 0, 1, 0, kMissing, kNull, ""},
      {0, 0, 0, 1, kMissing, kNull, "OpenScript: lib/Missing.pm NOT FOUND\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << "stand_alone=" << row.stand_alone << " switches="
                                      << row.every << row.found << row.not_found << " "
                                      << row.path);
    ResetStorageIndexForTesting();
    Configure(row.every, row.found, row.not_found, row.stand_alone);
    ScriptStream* stream = nullptr;
    EXPECT_EQ(CaptureStdout([&] { stream = OpenScript(row.path, "r"); }), row.output);
    if (row.result == kNull) {
      EXPECT_EQ(stream, nullptr);
      continue;
    }
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(IsStorageFile(stream), row.result == kInMemory);
    EXPECT_EQ(ReadAll(stream), row.result == kInMemory ? "packed\nline\n" : "disk\n");
    EXPECT_EQ(StorageClose(stream), 0);
  }
}

TEST_F(OpenScriptTest, EmptyPathIsNullAndSilent) {
  for (int stand_alone : {0, 1}) {
    Configure(1, 1, 1, stand_alone);
    ScriptStream* stream = &stream;  // anything but null
    EXPECT_EQ(CaptureStdout([&] { stream = OpenScript("", "r"); }), "");
    EXPECT_EQ(stream, nullptr);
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
    ScriptStream* stream = nullptr;
    EXPECT_EQ(CaptureStdout([&] { stream = OpenScript(row.path.c_str(), "r"); }), row.advice);
    ASSERT_NE(stream, nullptr) << row.path;
    EXPECT_FALSE(IsStorageFile(stream));
    EXPECT_EQ(StorageClose(stream), 0);
  }
}

TEST_F(OpenScriptTest, StorageFileServesEntryBytesThenEnd) {
  WriteArchive({{"empty.pm", ""}, {"packed.pm", "a\r\nb\rc\xff\r\nd\xff"}});
  Configure(0, 0, 0, 0);

  // The mode plays no part: "w" neither truncates nor creates anything.
  ScriptStream* stream = OpenScript("Packed.pm", "w");
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(IsStorageFile(stream));
  EXPECT_FALSE(platform::FileExists("Packed.pm"));
  EXPECT_EQ(ReadAll(stream), "a\nbc\xff\nd\xff");
  EXPECT_EQ(StorageGetc(stream), -1);  // stays at the end
  EXPECT_EQ(static_cast<StorageFile*>(stream)->position,
            static_cast<StorageFile*>(stream)->length);
  EXPECT_EQ(StorageClose(stream), 0);

  stream = OpenScript("TARVONIX_STORAGE/empty.pm", "r");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(StorageGetc(stream), -1);
  EXPECT_EQ(StorageClose(stream), 0);
}

TEST_F(OpenScriptTest, StandAloneNeverTreatsAStreamAsInMemory) {
  StorageFile file{kStorageFileMarker, nullptr, 0, 0};
  EXPECT_TRUE(IsStorageFile(&file));
  Configure(0, 0, 0, 1);
  EXPECT_FALSE(IsStorageFile(&file));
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
    ResetConfigurationForTesting();
    ResetStorageIndexForTesting();
    if (row.configured) test_support::ConfigureArchive(dir_ + "/gone.bin", directory_offset_, 0, 0, 1, 0);
    ScriptStream* stream = nullptr;
    EXPECT_EQ(CaptureStdout([&] { stream = OpenScript(row.path, "r"); }), row.output);
    EXPECT_EQ(stream != nullptr, row.opens);
    if (stream != nullptr) {
      EXPECT_EQ(ReadAll(stream), "disk\n");
      StorageClose(stream);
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
      ResetStorageIndexForTesting();
      Configure(1, 1, 1, stand_alone);
      fflush(stdout);
      const int full = open("/dev/full", O_WRONLY);
      ASSERT_GE(full, 0);
      const int saved = dup(1);
      dup2(full, 1);
      close(full);
      errno = 0;
      ScriptStream* stream = OpenScript(row.path, "r");
      const int error = errno;
      dup2(saved, 1);
      close(saved);
      EXPECT_EQ(stream, nullptr);
      EXPECT_EQ(error, row.error) << row.path << " stand_alone=" << stand_alone;
    }
  }
}

}  // namespace
