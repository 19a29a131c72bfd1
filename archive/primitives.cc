#include "archive/primitives.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

namespace archive {

#define TVX_SCRAMBLE_KEY "mK4#qZ8!tR2@wX6$vB9%nC3^hJ7&pL5*sD1(fG0)yU-eT+"
static_assert(sizeof(TVX_SCRAMBLE_KEY) == kScrambleKeyLength + 1,
              "the scramble key is 46 characters");
const char kScrambleKey[kScrambleKeyLength + 1] = TVX_SCRAMBLE_KEY;
#undef TVX_SCRAMBLE_KEY

namespace {

// A decoded entry is held in memory whole, as a stored one is: the same
// limit as for stored sizes.
constexpr int64_t kMaxOriginalSize = INT32_MAX;

// The signature line in two pieces. They are joined only at run time, and
// through volatile pointers, so that no optimisation can fold the joined
// bytes into this image (the search would then find the runtime itself).
const char kSignatureHead[] = "ovenix 1.0";
const char kSignatureTail[] = " signature\r\n";
const char* volatile g_signature_head = kSignatureHead;
const char* volatile g_signature_tail = kSignatureTail;
static_assert(sizeof kSignatureHead - 1 + sizeof kSignatureTail - 1 == kSignatureLength);

bool IsAtolSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// atol's reading of a size line for a 32-bit value. Text outside the range
// saturates at +-2147483647, so that the magnitude of any size fits in 32
// bits (the format never holds such a value).
int32_t ParseSize(const char* text) {
  const char* p = text;
  while (IsAtolSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  constexpr int64_t kLimit = INT32_MAX;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > kLimit) {
      value = kLimit;
      break;
    }
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

std::string JoinedSignature() {
  std::string signature(g_signature_head);
  signature += g_signature_tail;
  return signature;
}

int64_t FindSignature(ArchiveFile& file, const char* signature, int length) {
  if (signature == nullptr || length < 1 || length > kSearchOverlap) return -1;
  std::unique_ptr<char[]> window;
  int64_t allocated = 0;

  // The first window is small: where the archive follows the program image
  // the search starts just before the signature, and the handle's read-ahead
  // then also holds the header lines that come next. Window sizes do not
  // change what is found (see below).
  int64_t size = kFirstSearchWindow;
  const int64_t start = file.Position();
  int64_t base = 0;
  for (;;) {
    if (size > allocated) {
      window.reset(new (std::nothrow) char[size]);
      if (!window) return -1;
      allocated = size;
    }
    const int64_t n = file.Read(window.get(), size);
    if (n < 0 || n <= length) return -1;

    // Positions 0 .. n-L-1: a match must leave one byte of the window after
    // it, so the window's last byte is not searched.
    const char* const begin = window.get();
    const size_t match = std::string_view(begin, static_cast<size_t>(n - 1))
                             .find(std::string_view(signature, static_cast<size_t>(length)));
    if (match != std::string_view::npos) {
      const int64_t result = base + static_cast<int64_t>(match);
      file.Seek(start + result + length);
      return result;
    }

    // A full window is read again from 1000 bytes before its end, so that a
    // signature straddling the seam lies whole in the next one. A short
    // window was the end of the file: the next read yields nothing. So a
    // match is found wherever one byte of the file follows it.
    if (n == size) {
      file.Move(-kSearchOverlap);
      base += size - kSearchOverlap;
    }
    size = kSearchWindow;
  }
}

int ReadArchiveLine(ArchiveFile& file, char* buffer, int n) {
  if (n <= 0) return 0;
  const int64_t start = file.Position();
  const int64_t got = file.Read(buffer, n);
  if (got < 0) {
    buffer[0] = '\0';
    return -1;
  }
  // The line ends at the first CR LF, which must come before any NUL.
  const int64_t text_end = static_cast<int64_t>(strnlen(buffer, static_cast<size_t>(got)));
  for (int64_t k = 0; k + 1 < text_end; ++k) {
    if (buffer[k] == '\r' && buffer[k + 1] == '\n') {
      file.Seek(start + k + 2);
      buffer[k] = '\0';
      return static_cast<int>(k);
    }
  }
  file.Seek(start);
  buffer[0] = '\0';
  return 0;
}

int32_t ReadEntrySize(ArchiveFile& file) { return ReadSizeLine(file).size; }

SizeLine ParseSizeLine(const char* text) {
  SizeLine parsed;
  parsed.size = ParseSize(text);
  // The compressed form is exact: the number (with "-" when scrambled, no
  // blank before it), " zstd ", and the decoded length in digits, nothing
  // else.
  const char* p = *text == '-' ? text + 1 : text;
  const char* number = p;
  while (*p >= '0' && *p <= '9') ++p;
  constexpr char kMark[] = " zstd ";
  if (p == number || std::strncmp(p, kMark, sizeof kMark - 1) != 0) return parsed;
  p += sizeof kMark - 1;
  int64_t original = 0;
  const char* digits = p;
  for (; *p >= '0' && *p <= '9'; ++p) {
    original = original * 10 + (*p - '0');
    if (original > kMaxOriginalSize) return parsed;
  }
  // An entry with no stored bytes is an empty file, whatever follows.
  if (p == digits || *p != '\0' || parsed.size == 0) return parsed;
  parsed.original_size = original;
  return parsed;
}

SizeLine ReadSizeLine(ArchiveFile& file) {
  char line[kSizeWindow];
  if (ReadArchiveLine(file, line, kSizeWindow) <= 0) return SizeLine();
  return ParseSizeLine(line);
}

void XorScramble(const void* source, int64_t length, const char* key, int key_length,
                 void* destination) {
  if (length <= 0 || key == nullptr || key_length <= 0) return;
  const unsigned char* in = static_cast<const unsigned char*>(source);
  unsigned char* out = static_cast<unsigned char*>(destination);
  int k = 0;
  for (int64_t i = 0; i < length; ++i) {
    out[i] = in[i] ^ static_cast<unsigned char>(key[k]);
    if (++k == key_length) k = 0;
  }
}

std::string ReadArchiveHeader(ArchiveFile& file) {
  char line[kLineWindow];
  // Two reserved lines whose text is not used, then the options line. A
  // line that cannot be read counts as empty and leaves the position as is.
  ReadArchiveLine(file, line, kLineWindow);
  ReadArchiveLine(file, line, kLineWindow);
  const int length = ReadArchiveLine(file, line, kLineWindow);
  return length > 0 ? std::string(line, static_cast<size_t>(length)) : std::string();
}

void ScrambleEntryBytes(std::string* bytes) {
  XorScramble(bytes->data(), static_cast<int64_t>(bytes->size()), kScrambleKey, kScrambleKeyLength,
              bytes->data());
}

}  // namespace archive
