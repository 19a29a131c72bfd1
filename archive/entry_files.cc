#include "archive/entry_files.h"

#include <algorithm>
#include <cstdlib>

#include "archive/entry_codec.h"
#include "archive/primitives.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "util/strings.h"

namespace archive {

namespace {

using util::Contains;

// Makes the directories leading to `name` below `directory`, recording each
// one it makes. An existing real directory is used as it is; a symlink
// anywhere on the way is refused, so a write can never be redirected out of
// `directory`.
bool MakeParentDirectories(const std::string& directory, const std::string& name,
                           std::vector<std::string>* created) {
  std::string path = directory;
  size_t start = 0;
  for (size_t slash = name.find('/'); slash != std::string::npos;
       start = slash + 1, slash = name.find('/', start)) {
    path = platform::JoinPath(path, name.substr(start, slash - start));
    if (platform::IsSymlink(path)) return false;
    if (platform::IsDirectory(path)) continue;
    if (!platform::MakeDirectory(path)) {
      // Made by another process meanwhile (the processes of one program
      // share a launch directory).
      if (platform::IsDirectory(path)) continue;
      return false;
    }
    if (created != nullptr) created->push_back(path);
  }
  return true;
}

// Copies the `length` bytes under the position into the new file `out`
// (closed here), descrambled and decoded on the way, a piece at a time:
// memory stays small whatever the entry's size. The reason of a failure
// goes to `reason`.
int CopyEntryData(ArchiveFile& file, platform::File out, int64_t length, bool scrambled,
                  int64_t original_size, std::string* reason) {
  auto failed = [reason](const std::string& why) {
    *reason = why;
    return -2;
  };
  // A truncated archive holds fewer bytes than the size line claims.
  int64_t available = length;
  platform::FileIdentity identity;
  if (file.Identity(&identity)) {
    available = std::max<int64_t>(0, std::min(length, identity.size - file.Position()));
  }
  if (!scrambled && original_size < 0) {
    // Plain data go from file to file inside the kernel.
    const int64_t copied = platform::CopyFileData(file.descriptor(), file.Position(), out, available);
    const std::string error = copied < available ? platform::LastErrorText() : "";
    platform::CloseFile(out);
    if (copied == length) return 0;
    return failed(copied < available ? error : "the archive holds only " +
                                                   std::to_string(available) + " of its " +
                                                   std::to_string(length) + " bytes");
  }
  // A scrambled entry cut short: what is there is written (and the copy
  // fails).
  const int64_t to_read = original_size < 0 ? available : length;
  std::string error;
  std::string write_error;
  const bool decoded = DecodeEntryStream(
      [&file](char* buffer, size_t room) { return file.Read(buffer, static_cast<int64_t>(room)); },
      to_read, scrambled, original_size,
      [&](const char* data, size_t n) {
        if (platform::WriteAll(out, data, n)) return true;
        write_error = platform::LastErrorText();
        return false;
      },
      &error);
  platform::CloseFile(out);
  if (!write_error.empty()) return failed(write_error);
  if (!decoded && original_size >= 0) return failed(error);
  if (!decoded || available != length) {
    return failed("the archive holds only " + std::to_string(available) + " of its " +
                  std::to_string(length) + " bytes");
  }
  return 0;
}

}  // namespace

bool IsLibraryName(const std::string& name) {
  return Contains(name, ".pll") || Contains(name, ".dll") || util::EndsWith(name, ".so") ||
         Contains(name, ".so.");
}

std::string SafeName(const std::string& name) {
  std::string safe;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    const std::string part = name.substr(start, slash - start);
    if (!part.empty() && part != "." && part != "..") {
      if (!safe.empty()) safe += '/';
      safe += part;
    }
    start = slash + 1;
  }
  return safe;
}

bool IsSafeRelativeName(const std::string& name) { return !name.empty() && SafeName(name) == name; }

int ExtractEntryToFile(ArchiveFile& file, const platform::DirectoryForWriting& directory,
                       const std::string& name, int32_t size,
                       std::vector<std::string>* created_directories, int64_t original_size,
                       std::string* reason) {
  std::string unused;
  if (reason == nullptr) reason = &unused;
  const bool scrambled = size < 0;
  const int64_t length = scrambled ? -static_cast<int64_t>(size) : size;
  const int64_t after_data = file.Position() + length;
  int result = -2;
  if (!IsSafeRelativeName(name)) {
    *reason = "the name is not a plain relative path";
  } else {
    const platform::File out = platform::CreateFileBelow(directory, name, created_directories, reason);
    if (out != platform::kNoFile)
      result = CopyEntryData(file, out, length, scrambled, original_size, reason);
  }
  file.Seek(after_data);
  return result;
}

int ExtractEntryToFile(ArchiveFile& file, const std::string& directory, const std::string& name,
                       int32_t size, std::vector<std::string>* created_directories,
                       int64_t original_size, std::string* reason) {
  platform::DirectoryForWriting top;
  std::string unused;
  if (reason == nullptr) reason = &unused;
  if (!platform::OpenDirectoryForWriting(directory, /*make=*/false, &top, reason)) {
    file.Move(size < 0 ? -static_cast<int64_t>(size) : size);
    return -2;
  }
  const int result =
      ExtractEntryToFile(file, top, name, size, created_directories, original_size, reason);
  platform::CloseDirectoryForWriting(&top);
  return result;
}

bool PublishFileBelow(const std::string& directory, const std::string& name, const char* data,
                      size_t n, std::vector<std::string>* created_directories) {
  if (!IsSafeRelativeName(name) || !MakeParentDirectories(directory, name, created_directories))
    return false;
  const std::string path = platform::JoinPath(directory, name);
  if (platform::IsRegularFileNoFollow(path)) return true;
  const std::string part = path + ".part-" + platform::RandomName(12);
  const platform::File out = platform::CreateExclusive(part);
  if (out == platform::kNoFile) return false;
  const bool written = platform::WriteAll(out, data, n);
  platform::CloseFile(out);
  // Another process may have published the same file meanwhile: the same
  // bytes, replaced by the same bytes.
  if (written && platform::RenameFile(part, path)) return true;
  platform::DeleteFile(part);
  return false;
}

}  // namespace archive
