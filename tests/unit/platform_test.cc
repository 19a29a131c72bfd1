// The OS layer's system-call table and its ELF reading on buffers.
#include <dlfcn.h>
#include <elf.h>
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_writer.h"
#include "platform/elf.h"
#include "platform/files.h"
#include "platform/libc_compat_linux.h"
#include "platform/libraries.h"
#include "platform/processes.h"
#include "platform/system_calls_linux.h"
#include "runtime/entry_lookup.h"
#include "runtime/opened_archive.h"
#include "tests/support/configure_runtime.h"
#include "tests/support/output_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

int OpenFailsWithTooManyFiles(const char*, int, ...) {
  errno = EMFILE;
  return -1;
}

// Every open of the runtime goes through the table: a failing open there is
// the archive file that cannot be opened, reported as such.
TEST(SystemCallTableTest, InjectedOpenFailureReachesTheRuntime) {
  test_support::ScratchDir dir;
  const std::string archive = dir.Write("archive.bin", archive::SerializeArchive("main.pl", {{"a.pm", "1;", false}}));
  const int64_t directory_offset = 22 + 2 + 2 + 7 + 2;

  platform::SystemCalls failing = platform::LibraryCalls();
  failing.open64 = OpenFailsWithTooManyFiles;
  platform::SetSystemCalls(failing);
  test_support::ConfigureArchive(archive, directory_offset);
  const bool opened = CurrentArchive() != nullptr;
  std::string contents;
  const bool read = platform::ReadWholeFile(archive, &contents);
  const int error = errno;
  platform::SetSystemCalls(platform::LibraryCalls());
  EXPECT_FALSE(opened);
  EXPECT_FALSE(read);
  EXPECT_EQ(error, EMFILE);
  std::string bytes;
  EXPECT_EQ(ReadStorageEntry("lib/a.pm", &bytes), LookupResult::kNoArchive);

  // With the C library's calls back, the same archive serves the entry.
  test_support::ConfigureArchive(archive, directory_offset);
  ASSERT_EQ(ReadStorageEntry("lib/a.pm", &bytes), LookupResult::kFound);
  EXPECT_EQ(bytes, "1;");
  test_support::ResetRuntime();
}

TEST(ElfTest, NeededLibrariesOfThisProgramAndOfEveryTruncation) {
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(platform::ExecutablePath(), &image));
  const std::vector<std::string> needed = platform::ElfNeededLibraries(image.data(), image.size());
  EXPECT_NE(std::find(needed.begin(), needed.end(), "libc.so.6"), needed.end());
  EXPECT_GE(platform::ElfImageSizeFromHeader(image.data(), image.size()), 64);
  // Cut anywhere, the bytes are read only within the buffer (the sanitizer
  // build checks), and a header cut short is no ELF image.
  for (size_t size : {size_t{0}, size_t{4}, size_t{63}, size_t{64}, size_t{200}, image.size() / 2}) {
    const std::string cut = image.substr(0, size);
    platform::ElfNeededLibraries(cut.data(), cut.size());
    platform::ElfVersionNeeds(cut.data(), cut.size());
    if (size < 64) {
      EXPECT_EQ(platform::ElfImageSizeFromHeader(cut.data(), cut.size()), 0) << size;
    }
  }
  const std::string not_elf(4096, 'x');
  EXPECT_TRUE(platform::ElfNeededLibraries(not_elf.data(), not_elf.size()).empty());
}

// The build ID as the section table names it (".note.gnu.build-id"): another
// way to the same bytes than the program headers the reader follows.
std::string BuildIdFromSections(const std::string& image) {
  Elf64_Ehdr eh;
  std::memcpy(&eh, image.data(), sizeof eh);
  Elf64_Shdr names;
  std::memcpy(&names, image.data() + eh.e_shoff + eh.e_shstrndx * sizeof names, sizeof names);
  for (int i = 0; i < eh.e_shnum; ++i) {
    Elf64_Shdr sh;
    std::memcpy(&sh, image.data() + eh.e_shoff + i * sizeof sh, sizeof sh);
    if (std::string(image.data() + names.sh_offset + sh.sh_name) != ".note.gnu.build-id") continue;
    Elf64_Nhdr note;
    std::memcpy(&note, image.data() + sh.sh_offset, sizeof note);
    return image.substr(sh.sh_offset + sizeof note + 4, note.n_descsz);  // after "GNU\0"
  }
  return "";
}

TEST(ElfTest, BuildIdOfThisProgramFromItsFirstPage) {
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(platform::ExecutablePath(), &image));
  const std::string expected = BuildIdFromSections(image);
  ASSERT_EQ(expected.size(), 20u);  // the linker's default, a SHA-1
  EXPECT_EQ(platform::ElfBuildId(image.data(), 4096), expected);
  for (size_t size : {size_t{0}, size_t{63}, size_t{64}, size_t{300}, image.size() / 2}) {
    const std::string cut = image.substr(0, size);
    const std::string id = platform::ElfBuildId(cut.data(), cut.size());
    EXPECT_TRUE(id.empty() || id == expected) << size;
  }
  const std::string not_elf(4096, 'x');
  EXPECT_EQ(platform::ElfBuildId(not_elf.data(), not_elf.size()), "");
}

TEST(ElfTest, VersionNeedsOfThisProgram) {
  std::string image;
  ASSERT_TRUE(platform::ReadWholeFile(platform::ExecutablePath(), &image));
  const std::vector<platform::ElfVersionNeed> needs =
      platform::ElfVersionNeeds(image.data(), image.size());
  // Every x86-64 program linked against glibc needs its first release.
  bool base = false;
  for (const auto& need : needs) base |= need.library == "libc.so.6" && need.version == "GLIBC_2.2.5";
  EXPECT_TRUE(base);
  EXPECT_FALSE(platform::NewestGlibcVersion(needs).empty());
}

TEST(ElfTest, GlibcVersionsCompareAsNumbers) {
  EXPECT_LT(platform::CompareDottedVersions("2.4", "2.34"), 0);
  EXPECT_LT(platform::CompareDottedVersions("2.34", "2.34.1"), 0);
  EXPECT_EQ(platform::CompareDottedVersions("2.34", "2.34"), 0);
  EXPECT_GT(platform::CompareDottedVersions("2.35", "2.3.4"), 0);
  EXPECT_EQ(platform::NewestGlibcVersion({{"libc.so.6", "GLIBC_2.2.5"},
                                          {"libm.so.6", "GLIBC_2.29"},
                                          {"libc.so.6", "GLIBC_PRIVATE"},
                                          {"libcrypt.so.1", "XCRYPT_2.0"},
                                          {"libc.so.6", "GLIBC_2.3.4"}}),
            "2.29");
  EXPECT_EQ(platform::NewestGlibcVersion({{"libcrypt.so.1", "XCRYPT_2.0"}}), "");
}

// The walk that stands in for _dl_find_object on older C libraries must find
// what the C library's own function finds (this machine's glibc has it).
TEST(LibcCompatTest, ObjectWalkAgreesWithTheCLibrary) {
  // The C library's own function, by name: the name _dl_find_object in this
  // program is our hidden stand-in.
  using FindObject = int (*)(void*, dl_find_object*);
  const auto c_library = reinterpret_cast<FindObject>(dlsym(RTLD_DEFAULT, "_dl_find_object"));
  ASSERT_NE(c_library, nullptr) << "this machine's C library has no _dl_find_object";
  static int data_here = 0;
  void* addresses[] = {reinterpret_cast<void*>(&platform::FindObjectByWalking),
                       reinterpret_cast<void*>(&printf), &data_here};
  for (void* address : addresses) {
    dl_find_object expected{}, walked{};
    ASSERT_EQ(c_library(address, &expected), 0);
    ASSERT_EQ(platform::FindObjectByWalking(address, &walked), 0);
    EXPECT_EQ(walked.dlfo_map_start, expected.dlfo_map_start);
    EXPECT_EQ(walked.dlfo_map_end, expected.dlfo_map_end);
    EXPECT_EQ(walked.dlfo_eh_frame, expected.dlfo_eh_frame);
  }
  dl_find_object none{};
  EXPECT_EQ(platform::FindObjectByWalking(reinterpret_cast<void*>(16), &none), -1);
}

// A library in a memory file loads through its /proc name, where the probe
// says it can; when /proc cannot be opened (no /proc mounted, here an open
// failing through the table) the probe says no, with the reason.
TEST(LibraryFromMemoryTest, ProbeAndLoad) {
  std::string library;
  const char kLibrary[] = "/usr/lib/x86_64-linux-gnu/gconv/IBM037.so";
  ASSERT_TRUE(platform::ReadWholeFile(kLibrary, &library)) << "no small shared object at " << kLibrary;
  const platform::File file = platform::NewMemoryFile("IBM037.so", /*executable=*/true, true);
  ASSERT_NE(file, platform::kNoFile);
  ASSERT_TRUE(platform::WriteAll(file, library.data(), library.size()));
  ASSERT_TRUE(platform::SealMemoryFile(file));
  EXPECT_EQ(platform::WriteAll(file, "x", 1), false);  // sealed

  platform::SystemCalls failing = platform::LibraryCalls();
  failing.open64 = OpenFailsWithTooManyFiles;
  platform::SetSystemCalls(failing);
  std::string why;
  const bool without_proc = platform::CanLoadLibraryFromFile(file, &why);
  platform::SetSystemCalls(platform::LibraryCalls());
  EXPECT_FALSE(without_proc);
  EXPECT_NE(why.find("/proc/self/fd/" + std::to_string(file) + " cannot be opened"), std::string::npos) << why;

  ASSERT_TRUE(platform::CanLoadLibraryFromFile(file, &why)) << why;
  void* handle = platform::LoadLibraryFromFile(file, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  EXPECT_NE(dlsym(handle, "gconv"), nullptr);
  EXPECT_EQ(platform::NeededLibrariesOf(file), platform::NeededLibraries(kLibrary));
  // Loaded again through the same name: the same object.
  void* again = platform::LoadLibraryFromFile(file, RTLD_NOW | RTLD_LOCAL);
  EXPECT_EQ(again, handle);
  platform::ReleaseLibrary(again);
}

// Copies from a file into memory files, one after another, whatever errno
// an earlier call of the program left (a signal's EINTR, say): each copy is
// whole, also after the kernel refused its copy_file_range between the two.
TEST(CopyFileDataTest, CopiesIntoMemoryFilesWhateverErrnoWasLeft) {
  test_support::ScratchDir dir;
  std::string bytes(300000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string path = dir.Write("data.bin", bytes);
  const platform::File from = platform::OpenForReading(path);
  ASSERT_NE(from, platform::kNoFile);
  for (int round = 0; round < 3; ++round) {
    const platform::File to = platform::NewMemoryFile("copy", /*executable=*/false, true);
    ASSERT_NE(to, platform::kNoFile);
    errno = EINTR;
    ASSERT_EQ(platform::CopyFileData(from, 1000, to, 250000), 250000) << round;
    ASSERT_TRUE(platform::SealMemoryFile(to));
    std::string back(250000, '\0');
    ASSERT_EQ(platform::ReadAt(to, back.data(), back.size(), 0), 250000);
    EXPECT_EQ(back, bytes.substr(1000, 250000)) << round;
    platform::CloseFile(to);
  }
  platform::CloseFile(from);
}

}  // namespace
