#include "archive/entry_files.h"

#include <algorithm>
#include <cstdlib>

#include "archive/entry_codec.h"
#include "archive/primitives.h"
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

// Copies the `length` bytes under the position into a new file at `target`,
// descrambled and decoded on the way, a piece at a time: memory stays small
// whatever the entry's size. A compressed entry that does not decode
// (`damage` says why) leaves no file.
int CopyEntryData(ArchiveFile& file, const std::string& target, int64_t length, bool scrambled,
                  int64_t original_size, std::string* damage) {
  const platform::File out = platform::CreateExclusive(target);
  if (out == platform::kNoFile) return -2;
  // A truncated archive holds fewer bytes than the size line claims.
  int64_t available = length;
  platform::FileIdentity identity;
  if (file.Identity(&identity)) {
    available = std::max<int64_t>(0, std::min(length, identity.size - file.Position()));
  }
  if (!scrambled && original_size < 0) {
    // Plain data go from file to file inside the kernel.
    const int64_t copied = platform::CopyFileData(file.descriptor(), file.Position(), out, available);
    platform::CloseFile(out);
    return copied == length ? 0 : -2;
  }
  // A scrambled entry cut short: what is there is written (and the copy
  // fails).
  const int64_t to_read = original_size < 0 ? available : length;
  std::string error;
  bool write_failed = false;
  const bool decoded = DecodeEntryStream(
      [&file](char* buffer, size_t room) { return file.Read(buffer, static_cast<int64_t>(room)); },
      to_read, scrambled, original_size,
      [&](const char* data, size_t n) {
        write_failed = !platform::WriteAll(out, data, n);
        return !write_failed;
      },
      &error);
  platform::CloseFile(out);
  if (!decoded && original_size >= 0) {
    platform::DeleteFile(target);
    if (!write_failed && damage != nullptr) *damage = error;
  }
  return decoded && available == length ? 0 : -2;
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

int ExtractEntryToFile(ArchiveFile& file, const std::string& directory, const std::string& name,
                       int32_t size, std::vector<std::string>* created_directories,
                       int64_t original_size, std::string* damage) {
  const bool scrambled = size < 0;
  const int64_t length = scrambled ? -static_cast<int64_t>(size) : size;
  const int64_t after_data = file.Position() + length;
  int result = -2;
  if (IsSafeRelativeName(name) && MakeParentDirectories(directory, name, created_directories)) {
    result = CopyEntryData(file, platform::JoinPath(directory, name), length, scrambled,
                           original_size, damage);
  }
  file.Seek(after_data);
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
