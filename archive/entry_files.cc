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

// Copies the `length` bytes under the position into the new file `out`
// (closed here). The reason of a failure goes to `reason`.
int CopyEntryData(ArchiveFile& file, platform::File out, int64_t length, bool scrambled,
                  int64_t original_size, std::string* reason) {
  auto failed = [reason](const std::string& why) {
    *reason = why;
    return -2;
  };
  // A truncated archive holds fewer bytes than the size line claims; the
  // buffer need not be larger than what is there.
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
  char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(available) + 1));
  if (buffer == nullptr) {
    platform::CloseFile(out);
    return failed("out of memory");
  }
  int64_t done = 0;
  while (done < available) {
    const int64_t got = file.Read(buffer + done, available - done);
    if (got <= 0) break;  // a truncated archive: what is there is written
    done += got;
  }
  std::string why;
  if (done < length) {
    why = "the archive holds only " + std::to_string(done) + " of its " + std::to_string(length) +
          " bytes";
  }
  if (original_size >= 0) {
    // A compressed entry is written decoded; damaged or cut-off data are
    // not written at all.
    std::string plain, error;
    if (why.empty() && !DecodeEntry(buffer, static_cast<size_t>(done), scrambled, original_size,
                                    &plain, &error))
      why = error;
    if (why.empty() && !platform::WriteAll(out, plain.data(), plain.size()))
      why = platform::LastErrorText();
  } else {
    // Descrambled as one piece, so the key position runs from the entry's
    // first data byte however the reads were split.
    if (scrambled) XorScramble(buffer, done, kScrambleKey, kScrambleKeyLength, buffer);
    if (!platform::WriteAll(out, buffer, static_cast<size_t>(done)) && why.empty())
      why = platform::LastErrorText();
  }
  std::free(buffer);
  platform::CloseFile(out);
  return why.empty() ? 0 : failed(why);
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
                       int64_t original_size) {
  platform::DirectoryForWriting top;
  std::string reason;
  if (!platform::OpenDirectoryForWriting(directory, /*make=*/false, &top, &reason)) {
    file.Move(size < 0 ? -static_cast<int64_t>(size) : size);
    return -2;
  }
  const int result = ExtractEntryToFile(file, top, name, size, created_directories, original_size);
  platform::CloseDirectoryForWriting(&top);
  return result;
}

}  // namespace archive
