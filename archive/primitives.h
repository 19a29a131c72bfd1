// The four reading primitives of the archive format and its fixed texts.
//
// Layout (all lines end in CR LF):
//   signature line   "ovenix 1.0 signature"
//   reserved line 1  (empty)           } each read through a 256-byte window
//   reserved line 2  (empty)           }
//   options line     interpreter switches and the main script's name
//   entries, to the end of the file:
//     name line      1..254 bytes      (256-byte window)
//     size line      signed decimal S  (80-byte window); S < 0: scrambled
//     data           |S| bytes
// There is no index, count or end marker: a walk ends at the first name line
// that cannot be read (end of file, empty line, no CR LF in its window, NUL).
#ifndef TARVONIX_ARCHIVE_PRIMITIVES_H_
#define TARVONIX_ARCHIVE_PRIMITIVES_H_

#include <cstdint>
#include <string>

#include "archive/archive_file.h"

namespace archive {

constexpr int kSearchWindow = 51200;   // bytes per signature-search read
constexpr int kSearchOverlap = 1000;   // consecutive windows overlap by this
constexpr int kFirstSearchWindow = 4096;  // the first read of a search
constexpr int kLineWindow = 256;       // header and name lines
constexpr int kSizeWindow = 80;        // size lines
constexpr int kMaxLineText = kLineWindow - 2;
constexpr int kScrambleKeyLength = 46;

// The scramble key shared by the runtime and the packer (46 printable ASCII
// characters). Scrambling is obfuscation, not encryption.
extern const char kScrambleKey[kScrambleKeyLength + 1];

// The 22-byte signature line, joined at run time from two pieces so that the
// executable image itself never contains it (the search would find the image
// instead of the archive).
std::string JoinedSignature();
constexpr int kSignatureLength = 22;  // JoinedSignature().size()

// Searches the file from its current position in windows overlapping by 1000
// bytes: 4096 bytes, then 51200. Returns the signature's offset counted from
// where the search began and leaves the file on the byte after it; -1 when
// absent. A match needs at least one byte of the file after it, so a file
// that ends with the signature holds no archive.
int64_t FindSignature(ArchiveFile& file, const char* signature, int length);

// Reads one CR LF terminated line through a window of `n` bytes into `buffer`
// (at least n bytes). Returns the text length k (0..n-2) and leaves the file
// after the LF; 0 with the position unchanged when no CR LF lies in the window
// (or a NUL comes first); -1 when the read failed. The buffer always ends up
// holding a NUL-terminated string (empty unless a line was found).
int ReadArchiveLine(ArchiveFile& file, char* buffer, int n);

// Reads a size line (80-byte window) and converts it like atol: leading white
// space, one optional sign, digits. An unreadable or empty line gives 0.
int32_t ReadEntrySize(ArchiveFile& file);

// A size line in full. Entries that `tarvonix pack --compress` stored as a
// zstd frame carry the length of the decoded data after the stored size:
// "<size> zstd <original size>". Readers that know only the stored size read
// the first number (as ReadEntrySize does) and still walk the directory.
struct SizeLine {
  int32_t size = 0;           // the signed stored size, as ReadEntrySize gives it
  int64_t original_size = -1;  // the decoded length of a compressed entry; -1: not compressed
};
SizeLine ParseSizeLine(const char* text);
// ReadEntrySize's read, keeping what follows the number.
SizeLine ReadSizeLine(ArchiveFile& file);

// destination[i] = source[i] ^ key[i % key_length], from key byte 0. Its own
// inverse. `destination` may equal `source`. length <= 0 does nothing.
void XorScramble(const void* source, int64_t length, const char* key, int key_length,
                 void* destination);
// Scrambles (or descrambles) a whole entry's data in place with ScrambleKey.
void ScrambleEntryBytes(std::string* bytes);

// Reads the header that follows the signature (the file stands right after
// it): two reserved lines and the options line, each through a 256-byte
// window. A line that cannot be read counts as empty. Returns the options
// text; the file is left at the directory's first entry.
std::string ReadArchiveHeader(ArchiveFile& file);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_PRIMITIVES_H_
