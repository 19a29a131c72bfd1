// The file functions that need nothing of the OS beyond the rest of this
// layer: one copy for every system.
#include <cstdio>
#include <string>

#include "platform/files.h"

namespace platform {

bool SameFile(const std::string& a, const std::string& b) {
  FileIdentity ia, ib;
  const File fa = OpenForReading(a);
  const File fb = OpenForReading(b);
  // Only device and inode are compared, not size or modification time, so one file being written
  // still counts as the same; both files are closed below even when one open failed, since
  // CloseFile ignores kNoFile.
  const bool same = fa != kNoFile && fb != kNoFile && QueryIdentity(fa, &ia) &&
                    QueryIdentity(fb, &ib) && ia.device == ib.device && ia.inode == ib.inode;
  CloseFile(fa);
  CloseFile(fb);
  return same;
}

bool IsRegularFile(const std::string& path) { return FileExists(path) && !IsDirectory(path); }

int64_t FileSize(const std::string& path) {
  const File file = OpenForReading(path);
  FileIdentity identity;
  // A failed open skips QueryIdentity, and CloseFile ignores kNoFile, so any failure comes out as
  // -1.
  const bool known = file != kNoFile && QueryIdentity(file, &identity);
  CloseFile(file);
  return known ? identity.size : -1;
}

bool ReadWholeFile(const std::string& path, std::string* contents) {
  File f = OpenForReading(path);
  if (f == kNoFile) return false;
  contents->clear();
  char buffer[65536];
  for (;;) {
    // On a failed read `contents` keeps the bytes read so far, but the false result tells callers
    // not to use them.
    int64_t r = Read(f, buffer, sizeof buffer);
    if (r < 0) {
      CloseFile(f);
      return false;
    }
    if (r == 0) break;
    contents->append(buffer, static_cast<size_t>(r));
  }
  CloseFile(f);
  return true;
}

std::string RandomName(size_t length) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string bytes(length, '\0');
  RandomBytes(bytes.data(), length);
  std::string name;
  // Each random byte picks one of the 36 characters by remainder: byte 40 gives 40 % 36 = 4, which
  // is 'e'.
  for (unsigned char c : bytes) name += kAlphabet[c % 36];
  return name;
}

int ReadStreamByte(std::FILE* stream) {
  const int c = std::getc(stream);
  return c == EOF ? -1 : c;
}

int CloseStream(std::FILE* stream) { return std::fclose(stream); }

bool ReadTrustedFile(const std::string& path, std::string* contents, size_t max_size) {
  contents->clear();
  int64_t size = 0;
  const File f = OpenTrustedFile(path, &size);
  if (f == kNoFile) return false;
  // With max_size 10, a 10-byte file reads 10 bytes, then one more read returns 0 and the call
  // succeeds; if the file has grown to 11 bytes, the size passes 10, the loop stops and the result
  // is false.
  const bool fits = static_cast<uint64_t>(size) <= max_size;
  char buffer[4096];
  int64_t got = 0;
  // Read up to one byte over the limit: a file that grew since it was
  // opened is refused too.
  while (fits && contents->size() <= max_size && (got = Read(f, buffer, sizeof buffer)) > 0)
    contents->append(buffer, static_cast<size_t>(got));
  CloseFile(f);
  // `got == 0` means the loop reached the end of the file rather than stopping on a failed read
  // (-1).
  return fits && got == 0 && contents->size() <= max_size;
}

}  // namespace platform
