// The archive file handle and the four reading primitives.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "archive/archive_file.h"
#include "archive/primitives.h"
#include "archive_test_support.h"

namespace {

using archive_test::MemoryArchive;

// Built once, before any test runs; every search below passes its data with the length 22, which
// SignatureTest checks against the string's size.
const std::string kSignature = archive::JoinedSignature();

// Reproducible for a given size and seed, with bytes drawn only from the 14 letters 'a' to 'n', so
// a case can plant signatures at exact offsets and know nothing else in the text matches.
std::string Filler(size_t n, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  // No 'o', so the filler never starts a signature by accident.
  for (char& c : bytes) c = static_cast<char>('a' + random() % 14);
  return bytes;
}

// Runs a random sequence of reads, seeks and moves on the buffered handle and
// on a model of a plain file, and compares every result, byte and position;
// with and without the file's size given to the handle.
class ArchiveFileTest : public ::testing::TestWithParam<bool> {};
// Runs the test twice: with false the handle never gets SetKnownSize, with true it gets the exact
// size first, and both must match the same model.
INSTANTIATE_TEST_SUITE_P(KnownSize, ArchiveFileTest, ::testing::Bool());

TEST_P(ArchiveFileTest, BehavesExactlyLikeAnUnbufferedFile) {
  std::mt19937 random(7);
  // 200 KiB plus 123 bytes: larger than any single read below, with an odd tail, so reads near the
  // end come up short.
  std::string contents(200 * 1024 + 123, '\0');
  for (char& c : contents) c = static_cast<char>(random());
  auto file = MemoryArchive(contents);
  ASSERT_TRUE(file);
  if (GetParam()) file->SetKnownSize(static_cast<int64_t>(contents.size()));

  const int64_t size = static_cast<int64_t>(contents.size());
  int64_t position = 0;
  std::string buffer;
  // 20000 steps from the fixed seed 7, so a failing step replays identically and SCOPED_TRACE
  // names it.
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    switch (random() % 5) {
      case 0: {  // absolute, sometimes past the end or negative
        // Targets run from -500 to size+1499. A negative target must return -1 and leave the
        // position alone. A target past the end succeeds and moves there.
        const int64_t target = static_cast<int64_t>(random() % (size + 2000)) - 500;
        const int64_t expected = target < 0 ? -1 : target;
        if (target >= 0) position = target;
        ASSERT_EQ(file->Seek(target), expected);
        break;
      }
      case 1: {  // relative, sometimes before the start
        const int64_t delta = static_cast<int64_t>(random() % 4000) - 2500;
        // Deltas run from -2500 to 1499. A move that would land before 0 returns -1 and keeps the
        // old position.
        const int64_t expected = position + delta < 0 ? -1 : position + delta;
        if (expected >= 0) position = expected;
        ASSERT_EQ(file->Move(delta), expected);
        break;
      }
      default: {  // mostly directory-sized windows, some large reads
        // One read in eight asks for up to 149999 bytes, the rest for under 300, so both the
        // read-ahead path and the direct path of Read are exercised.
        const int64_t n = random() % 8 == 0 ? static_cast<int64_t>(random() % 150000)
                                            : static_cast<int64_t>(random() % 300);
        buffer.assign(static_cast<size_t>(n), '\0');
        // A read returns what is left from the position, never less than 0. For example, at
        // size+100 a read of 50 gives min(50, -100) = -100, which max raises to 0.
        const int64_t expected = std::max<int64_t>(0, std::min(n, size - position));
        ASSERT_EQ(file->Read(buffer.data(), n), expected);
        // min(position, size) keeps the pointer inside contents when the position is past the end;
        // expected is then 0 and memcmp compares nothing.
        ASSERT_EQ(0, std::memcmp(buffer.data(), contents.data() + std::min(position, size),
                                 static_cast<size_t>(expected)));
        position += expected;
        break;
      }
    }
    // Checked after every step, including refused seeks and moves, which must not shift the
    // position.
    ASSERT_EQ(file->Position(), position);
  }
}

TEST(ArchiveFileFailureTest, FailedReadReportsMinusOne) {
  // A directory opens but cannot be read.
  ArchiveFile file(::open("/", O_RDONLY | O_DIRECTORY));
  std::string buffer(200000, '\0');
  EXPECT_EQ(file.Read(buffer.data(), 100), -1);     // through the read-ahead
  EXPECT_EQ(file.Read(buffer.data(), 200000), -1);  // straight to the file
  // Neither failed read may move the position.
  EXPECT_EQ(file.Position(), 0);
  // Open returns null for a missing path and for an empty one.
  EXPECT_EQ(ArchiveFile::Open("/nonexistent/archive"), nullptr);
  EXPECT_EQ(ArchiveFile::Open(""), nullptr);
}

TEST(SignatureTest, IsTheTwentyTwoByteLine) {
  // 10 bytes of version text plus the 12 bytes of " signature\r\n".
  EXPECT_EQ(kSignature.size(), 22u);
  EXPECT_EQ(kSignature.substr(0, 10), "ovenix 1.0");
  EXPECT_EQ(kSignature.substr(10), " signature\r\n");
}

// The search would find the runtime's own image instead of the archive if the
// joined line stood anywhere in it.
TEST(SignatureTest, NotInTheRunningImage) {
  // /proc/self/exe is the running test binary on Linux, searched from the handle's start.
  auto file = ArchiveFile::Open("/proc/self/exe");
  ASSERT_TRUE(file);
  EXPECT_EQ(archive::FindSignature(*file, kSignature.data(), 22), -1);
}

// signatures_at lists offsets where kSignature overwrites the filler; expected is what
// FindSignature must return, -1 for no match.
struct SearchCase {
  const char* what;
  size_t file_size;
  std::vector<size_t> signatures_at;
  int64_t expected;
};

TEST(FindSignatureTest, WindowsSeamsAndEnds) {
  // The second window starts at 4096-1000 = 3096 and ends at 54296; the third runs from 53296 to
  // 104496. A match counts only with at least one byte after it in the window. 4073+22 = 4095
  // stays inside [0, 4096), but 4074 needs the next window. A signature that ends the file is
  // never found.
  const SearchCase cases[] = {
      {"at the start", 1000, {0}, 0},
      // Windows: [0, 4096), then 51200 bytes from 1000 before each end.
      {"last position the first window compares", 60000, {4073}, 4073},
      {"first position it does not: found through the second window", 60000, {4074}, 4074},
      {"straddling the first seam", 60000, {4090}, 4090},
      {"straddling the second seam", 60000, {54290}, 54290},
      {"in the third window", 150000, {80000}, 80000},
      {"ending on the third window's last byte", 160000, {104474}, 104474},
      {"first of two", 60000, {52000, 100}, 100},
      {"file ends with it", 1000, {978}, -1},
      {"one byte after it", 1001, {978}, 978},
      {"full first window ends with it", 4096, {4074}, -1},
      {"full second window ends with it", 54296, {54274}, -1},
      {"file is the signature alone", 22, {0}, -1},
      {"signature and one byte", 23, {0}, 0},
      {"empty file", 0, {}, -1},
      {"no signature", 120000, {}, -1},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = Filler(c.file_size);
    for (size_t at : c.signatures_at) bytes.replace(at, kSignature.size(), kSignature);
    auto file = MemoryArchive(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(archive::FindSignature(*file, kSignature.data(), 22), c.expected);
    if (c.expected >= 0) {
      // On success the handle stands just past the signature, 22 bytes after the offset it
      // returned.
      EXPECT_EQ(file->Position(), c.expected + 22);
    }
  }
}

TEST(FindSignatureTest, NearMissesAndRelativeStart) {
  // Prefixes of the signature just before the real one must not confuse it.
  std::string bytes = Filler(500) + "ovenix 1.0 signatur" + "ovenix" + kSignature + "tail";
  auto file = MemoryArchive(bytes);
  ASSERT_TRUE(file);
  // 500 filler bytes, the 19-byte partial and the 6-byte "ovenix" put the real signature at
  // 500+19+6 = 525.
  EXPECT_EQ(archive::FindSignature(*file, kSignature.data(), 22), 525);

  // The result counts from where the search began.
  ASSERT_EQ(file->Seek(100), 100);
  // From 100 the same signature is 525-100 = 425 bytes in, while the position afterwards is
  // absolute: 525+22 = 547.
  EXPECT_EQ(archive::FindSignature(*file, kSignature.data(), 22), 425);
  EXPECT_EQ(file->Position(), 547);
}

TEST(FindSignatureTest, RefusesSignatureLengthsTheOverlapCannotCover) {
  std::string bytes = Filler(5000);
  auto file = MemoryArchive(bytes);
  ASSERT_TRUE(file);
  // Lengths 0 and 1001 are refused outright. 1000, equal to the overlap between windows, is
  // accepted: the filler's own bytes 10 to 1009 are found at 10.
  EXPECT_EQ(archive::FindSignature(*file, bytes.data(), 0), -1);
  EXPECT_EQ(archive::FindSignature(*file, bytes.data(), 1001), -1);
  EXPECT_EQ(archive::FindSignature(*file, bytes.data() + 10, 1000), 10);
}

// window is the buffer size passed in; expected is the returned text length, 0 when the line is
// refused; advance is how far the handle must move.
struct LineCase {
  const char* what;
  std::string bytes;
  int window;
  int expected;
  std::string text;
  int64_t advance;
};

TEST(ReadArchiveLineTest, Cases) {
  const std::string t254(254, 'x'), t255(255, 'x');
  // With a 256-byte window, 254 text bytes plus CR LF fit exactly. At 255 the LF falls outside, so
  // the line is refused: 0, empty text, no move.
  const LineCase cases[] = {
      {"a line", "abc\r\ndef", 256, 3, "abc", 5},
      {"empty line", "\r\nabc", 256, 0, "", 2},
      {"end of file", "", 256, 0, "", 0},
      {"254 bytes fill the window", t254 + "\r\nz", 256, 254, t254, 256},
      {"255 bytes: LF outside the window", t255 + "\r\n", 256, 0, "", 0},
      {"NUL before CR LF", std::string("ab\0cd\r\n", 7), 256, 0, "", 0},
      {"NUL after CR LF", std::string("ab\r\n\0", 5), 256, 2, "ab", 4},
      {"lone CR and LF are text", "a\rb\nc\r\n", 256, 5, "a\rb\nc", 7},
      {"CR before the CR LF", "ab\r\r\n", 256, 3, "ab\r", 5},
      {"CR at the end of the file", "ab\r", 256, 0, "", 0},
      {"78 characters in a size window", std::string(78, '1') + "\r\n", 80, 78,
       std::string(78, '1'), 80},
      {"79 characters in a size window", std::string(79, '1') + "\r\n", 80, 0, "", 0},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The six-byte prefix and the seek to 6 show that reading starts at the handle's position and
    // that advance counts from there.
    const std::string bytes = "PREFIX" + c.bytes;
    auto file = MemoryArchive(bytes);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->Seek(6), 6);
    // Prefilled with '#' so the text check shows the call wrote a terminating NUL at the start
    // even when it refuses the line.
    std::vector<char> buffer(static_cast<size_t>(c.window), '#');
    EXPECT_EQ(archive::ReadArchiveLine(*file, buffer.data(), c.window), c.expected);
    EXPECT_EQ(std::string(buffer.data()), c.text);
    EXPECT_EQ(file->Position(), 6 + c.advance);
  }
}

TEST(ReadArchiveLineTest, FailedReadLeavesAnEmptyString) {
  ArchiveFile file(::open("/", O_RDONLY | O_DIRECTORY));
  char buffer[256];
  std::memset(buffer, '#', sizeof buffer);
  // A read error returns -1 yet still leaves an empty string, and ReadEntrySize turns the same
  // failure into 0.
  EXPECT_EQ(archive::ReadArchiveLine(file, buffer, 256), -1);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(archive::ReadEntrySize(file), 0);
}

TEST(ReadEntrySizeTest, ReadsLikeAtol) {
  const struct {
    std::string line;
    int32_t size;
  } cases[] = {
      {"-143", -143},
      {"12abc", 12},
      {"", 0},
      {" 11", 11},
      {"\t\v\f\r \n 7", 7},  // lone CR and LF are white space too
      {"-0", 0},
      {"+0", 0},
      {"+25", 25},
      {"+-5", 0},
      {"- 5", 0},
      {"abc", 0},
      {"2147483647", 2147483647},
      {"-2147483647", -2147483647},
      // Out of range: saturates, so the magnitude always fits 32 bits.
      {"2147483648", 2147483647},
      {"-2147483648", -2147483647},
      {"99999999999999999999999", 2147483647},
      {"-" + std::string(77, '9'), -2147483647},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string bytes = c.line + "\r\nNEXT";
    auto file = MemoryArchive(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(archive::ReadEntrySize(*file), c.size);
    // The handle always moves past the line and its CR LF, whatever the value, leaving NEXT for
    // the following read.
    EXPECT_EQ(file->Position(), static_cast<int64_t>(c.line.size() + 2));
  }
}

TEST(ReadEntrySizeTest, UnreadableLineIsZeroAndStays) {
  // 79 digits overflow the 80-byte size window, "12" has no CR LF, and the NUL makes the line
  // unreadable; each yields 0 without moving the handle.
  for (const std::string& bytes : {std::string(79, '5') + "\r\n", std::string("12"),
                                   std::string("1\0" "2\r\n", 5)}) {
    auto file = MemoryArchive(bytes);
    ASSERT_TRUE(file);
    EXPECT_EQ(archive::ReadEntrySize(*file), 0);
    EXPECT_EQ(file->Position(), 0);
  }
}

TEST(XorScrambleTest, KeyRepeatsAndTwiceRestores) {
  // Only the key's length and its printable, non-space range are checked here.
  ASSERT_EQ(std::strlen(archive::kScrambleKey), 46u);
  for (int i = 0; i < 46; ++i) {
    EXPECT_TRUE(archive::kScrambleKey[i] > ' ' && archive::kScrambleKey[i] < 127) << i;
  }

  // 47 bytes, one more than the key, so byte 46 is XORed with key byte 0 again.
  std::string input(47, '\0');
  for (int i = 0; i < 47; ++i) input[i] = static_cast<char>(i * 37 + 5);
  std::string once(47, '\0');
  archive::XorScramble(input.data(), 47, archive::kScrambleKey, 46, once.data());
  for (int i = 0; i < 47; ++i) {
    EXPECT_EQ(once[i], static_cast<char>(input[i] ^ archive::kScrambleKey[i % 46])) << i;
  }
  std::string twice = once;
  // The same buffer serves as input and output; XOR applied twice with the same key restores the
  // input.
  archive::XorScramble(twice.data(), 47, archive::kScrambleKey, 46, twice.data());  // in place
  EXPECT_EQ(twice, input);

  std::string untouched = input;
  // A length of 0 or a negative length writes nothing to the output.
  archive::XorScramble(input.data(), 0, archive::kScrambleKey, 46, untouched.data());
  archive::XorScramble(input.data(), -5, archive::kScrambleKey, 46, untouched.data());
  EXPECT_EQ(untouched, input);
}

TEST(ReadArchiveHeaderTest, OptionsAndDirectoryOffset) {
  {
    // Reserved lines with text are read past and not used.
    const std::string bytes = kSignature + "reserved one\r\n\r\n-s main.pl\r\nmain.pl\r\n";
    auto file = MemoryArchive(bytes);
    // ReadArchiveHeader reads from where FindSignature leaves the handle, just past the signature.
    ASSERT_EQ(archive::FindSignature(*file, kSignature.data(), 22), 0);
    EXPECT_EQ(archive::ReadArchiveHeader(*file), "-s main.pl");
    // It stops after the options line, leaving 9 bytes, "main.pl" plus CR LF, for the directory.
    EXPECT_EQ(file->Position(), static_cast<int64_t>(bytes.size() - 9));
  }
  {
    // An options line too long for its window counts as empty, and the
    // directory then starts on it: no entry is reachable.
    const std::string bytes = kSignature + "\r\n\r\n" + std::string(255, 'o') + "\r\nmain.pl\r\n";
    auto file = MemoryArchive(bytes);
    ASSERT_EQ(archive::FindSignature(*file, kSignature.data(), 22), 0);
    EXPECT_EQ(archive::ReadArchiveHeader(*file), "");
    // 22 signature bytes plus two 2-byte reserved lines make 26: the refused options line leaves
    // the handle at its start.
    EXPECT_EQ(file->Position(), 26);
  }
}

}  // namespace
