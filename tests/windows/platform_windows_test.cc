// The Windows OS layer against the real system (run under wine by ctest):
// the running executable and its image, reads at offsets, a private
// directory with its lock and removal, DLL loading and import names, the
// environment, child programs and their arguments.
#include <cstdio>
#include <cstdlib>
#include <string.h>  // _stricmp
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/libraries.h"
#include "platform/paths.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace {

// Counts every failed Check; main prints "all passed" or "some failed" from it and exits 1 when it
// is nonzero.
int g_failures = 0;

// Reports and counts a failure but never stops the run, so later checks still execute even when an
// earlier step they depend on has failed.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("FAILED: %s\n", what);
    ++g_failures;
  }
}

// Matches without regard to letter case through _stricmp, so "KERNEL32.dll" also finds
// "kernel32.dll" in the import list.
bool Contains(const std::vector<std::string>& names, const std::string& wanted) {
  for (const std::string& name : names) {
    if (_stricmp(name.c_str(), wanted.c_str()) == 0) return true;
  }
  return false;
}

// Copies this executable with eight bytes appended and checks that ExecutableImageSize still
// reports the original file size, so data after the image is not counted as part of it.
void ExecutableAndAppendedData(const std::string& temp) {
  const std::string self = platform::ExecutablePath();
  Check(self.size() > 4 && _stricmp(self.c_str() + self.size() - 4, ".exe") == 0, "ExecutablePath names an .exe");
  std::string image;
  Check(platform::ReadWholeFile(self, &image), "the executable reads");
  std::string reason;
  const platform::File own = platform::OpenRegularFile(self, &reason);
  Check(platform::ExecutableImageSize(own) == static_cast<int64_t>(image.size()),
        "the executable's image is the whole file");
  platform::CloseFile(own);

  const std::string packed = platform::JoinPath(temp, "tvx-packed-" + platform::RandomName(8) + ".exe");
  Check(platform::WriteWholeFile(packed, image + "APPENDED"), "the copy with appended bytes writes");
  const platform::File file = platform::OpenRegularFile(packed, &reason);
  Check(file != platform::kNoFile, "OpenRegularFile opens the copy");
  Check(platform::ExecutableImageSize(file) == static_cast<int64_t>(image.size()),
        "appended bytes are not part of the image");
  // Nine zeroed bytes, so the eight read by ReadAt are NUL-ended for the std::string comparison.
  char tail[9] = {};
  Check(platform::ReadAt(file, tail, 8, static_cast<int64_t>(image.size())) == 8 && std::string(tail) == "APPENDED",
        "ReadAt reads the appended bytes");
  // ReadAt works at an explicit offset; the file position must stay at 0 after the read above.
  Check(platform::Seek(file, 0, platform::Whence::kCurrent) == 0, "ReadAt leaves the position alone");
  // Starting four bytes into the eight appended ones leaves only 4 before the end, so a short
  // count of 4 is expected rather than 8.
  Check(platform::ReadAt(file, tail, 8, static_cast<int64_t>(image.size()) + 4) == 4, "ReadAt stops at the end");
  platform::CloseFile(file);
  Check(platform::OpenRegularFile(temp, &reason) == platform::kNoFile, "a directory is no regular file");
  Check(platform::DeleteFile(packed), "the copy deletes");
}

// Makes a private directory under temp, takes its user lock, then removes the tree while this
// process still holds handles to it.
void PrivateDirectoryLockAndRemoval(const std::string& temp) {
  const std::string name = "tvx-test-" + platform::RandomName(8);
  const std::string path = platform::JoinPath(temp, name);
  std::string reason;
  const platform::File directory = platform::MakePrivateDirectoryIn(temp, name, &reason);
  Check(directory != platform::kNoFile, "MakePrivateDirectoryIn");
  // A name that already exists must be refused, so the second make with the same name returns
  // kNoFile.
  Check(platform::MakePrivateDirectoryIn(temp, name, &reason) == platform::kNoFile, "a second make fails");
  Check(platform::IsOwnPrivateDirectory(path), "IsOwnPrivateDirectory");
  const platform::File lock = platform::CreateUserLock(directory);
  Check(lock != platform::kNoFile, "CreateUserLock");
  Check(platform::FileExists(platform::JoinPath(path, platform::kUserLockName)), "the lock file has its name");
  // With no handle of our own to discount, the held lock reports the directory as in use.
  Check(platform::LockIfUnused(directory, platform::kNoFile) == platform::kNoFile, "a held lock is in use");
  // Passing our own lock handle lets LockIfUnused succeed despite that hold.
  const platform::File exclusive = platform::LockIfUnused(directory, lock);
  Check(exclusive != platform::kNoFile, "the lock is unused once our own hold goes");
  Check(platform::MakeDirectory(platform::JoinPath(path, "sub")) &&
            platform::WriteWholeFile(platform::JoinPath(path, "sub/file.txt"), "x"),
        "files in the private directory");
  // Removed while this process still holds the directory and its lock file
  // open: empty at once, gone once the handles close.
  platform::RemoveTreeAt(platform::kNoFile, path.c_str());
  Check(platform::ListDirectory(path).empty(), "RemoveTreeAt empties the tree, lock file and all");
  platform::CloseFile(exclusive);
  platform::CloseFile(directory);
  Check(!platform::FileExists(path), "the directory is gone once closed");
  // Clears whatever remains in case an earlier check here failed.
  platform::RemoveTree(path);
}

// The two library handles are released once each, matching the one load and the one reference.
void LibrariesEnvironmentAndChildren() {
  void* kernel = platform::LoadLibrary("C:/Windows/System32/kernel32.dll", 0);
  Check(kernel != nullptr, "LoadLibrary of a system DLL");
  void* again = platform::ReferenceLoadedLibrary("C:/Windows/System32/kernel32.dll");
  Check(again == kernel, "ReferenceLoadedLibrary finds it loaded");
  platform::ReleaseLibrary(again);
  platform::ReleaseLibrary(kernel);
  Check(platform::ReferenceLoadedLibrary("C:/Windows/System32/tvx-no-such.dll") == nullptr,
        "ReferenceLoadedLibrary loads nothing");
  const std::vector<std::string> imports = platform::NeededLibraries(platform::ExecutablePath());
  Check(Contains(imports, "KERNEL32.dll") && Contains(imports, "msvcrt.dll"), "NeededLibraries of the executable");
  // Runs this executable again in --echo mode; the arguments hold a space, a double quote and a
  // trailing backslash, and each must arrive unchanged.
  Check(platform::NextDefinition("strlen") != nullptr, "NextDefinition finds the C library's function");

  // The value contains a space and is read back both through GetEnvironment and through the C
  // runtime's getenv.
  platform::SetEnvironment("TVX_TEST_VALUE", "a b");
  const char* seen = std::getenv("TVX_TEST_VALUE");
  Check(platform::GetEnvironment("TVX_TEST_VALUE") == std::string("a b") && seen != nullptr &&
            std::string(seen) == "a b",
        "SetEnvironment reaches the system and the C runtime");
  Check(!platform::GetEnvironment("TVX_TEST_UNSET"), "an unset variable is none");

  std::string output;
  const int status = platform::RunProgram({platform::ExecutablePath(), "--echo", "a b", "q\"x", "back\\"},
                                          &output, nullptr);
  Check(status == 7, "RunProgram returns the exit status");
  Check(output == "a b|q\"x|back\\|", "arguments arrive as they were given");

  Check(platform::DirectoryOf("C:\\a\\b") == "C:\\a" && platform::DirectoryOf("C:/b") == "C:/" &&
            platform::BaseName("C:/a\\b.txt") == "b.txt" && platform::JoinPath("C:\\t\\", "x") == "C:\\t\\x",
        "paths take both separators");
}

}  // namespace

int main(int argc, char** argv) {
  // The --echo branch must come first so the child started by RunProgram prints its arguments,
  // each followed by "|", and exits 7 without running any tests.
  if (argc > 1 && std::string(argv[1]) == "--echo") {
    for (int i = 2; i < argc; ++i) std::printf("%s|", argv[i]);
    return 7;
  }
  platform::NoteProgramName(argv[0]);
  std::string temp, reason;
  // Every check runs only after the system temporary directory passes IsSafeTemporaryDirectory,
  // which yields the directory path in temp; otherwise main reports the reason and exits 1.
  if (!platform::IsSafeTemporaryDirectory(platform::SystemTemporaryDirectory(), &temp, &reason)) {
    std::printf("FAILED: no temporary directory: %s\n", reason.c_str());
    return 1;
  }
  ExecutableAndAppendedData(temp);
  PrivateDirectoryLockAndRemoval(temp);
  LibrariesEnvironmentAndChildren();
  // The last line and the exit status both depend only on g_failures.
  std::printf("%s\n", g_failures == 0 ? "all passed" : "some failed");
  return g_failures == 0 ? 0 : 1;
}
