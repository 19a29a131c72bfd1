// Compressed entries: the size line's extension and the codec.
#include "archive/entry_codec.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_getFrameHeader
#include <zstd.h>

#include <string>

#include "archive/primitives.h"

namespace archive {
namespace {

TEST(SizeLineTest, CompressedFormIsExactAndPlainReadersStillSeeTheStoredSize) {
  const struct {
    const char* line;
    int32_t size;
    int64_t original;
  } cases[] = {
      {"143", 143, -1},
      {"-143", -143, -1},
      {"5123 zstd 20480", 5123, 20480},
      {"-5123 zstd 20480", -5123, 20480},  // scrambled too
      {"+5123 zstd 20480", 5123, -1},
      {"-0 zstd 20480", 0, -1},  // no data: nothing to decode
      {"5123 zstd 0", 5123, 0},
      {" 5123 zstd 20480", 5123, -1},   // atol's blank: not the packer's form
      {"5123 zstd", 5123, -1},
      {"5123 zstd 20480x", 5123, -1},
      {"5123 zstd -20480", 5123, -1},
      {"5123  zstd 20480", 5123, -1},
      {"5123 gzip 20480", 5123, -1},
      {"5123 zstd 99999999999", 5123, -1},  // over the 2 GiB a buffer may take
      {"", 0, -1},
  };
  for (const auto& c : cases) {
    const SizeLine parsed = ParseSizeLine(c.line);
    EXPECT_EQ(parsed.size, c.size) << c.line;
    EXPECT_EQ(parsed.original_size, c.original) << c.line;
  }
}

TEST(EntryCodecTest, EveryStoredFormDecodesToTheFile) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\r\n";
  for (const std::string& plain : {text, std::string("x"), std::string("\0\r\n\x7f" "ELF", 7)}) {
    for (bool scramble : {false, true}) {
      for (bool compress : {false, true}) {
        int64_t original = 0;
        const std::string stored = EncodeEntry(plain, scramble, compress, &original);
        EXPECT_EQ(original, compress ? static_cast<int64_t>(plain.size()) : -1);
        if (!compress && !scramble) {
          EXPECT_EQ(stored, plain);
        }
        std::string decoded, error;
        ASSERT_TRUE(DecodeEntry(stored.data(), stored.size(), scramble, original, &decoded, &error))
            << error;
        EXPECT_EQ(decoded, plain) << scramble << compress;
      }
    }
  }
  int64_t original = 0;
  EXPECT_LT(EncodeEntry(text, false, true, &original).size(), text.size() / 4);
}

TEST(EntryCodecTest, DamagedCompressedDataAreRefused) {
  std::string text(10000, 'a');
  for (int i = 0; i < 10000; i += 7) text[i] = static_cast<char>('b' + i % 13);
  int64_t original = 0;
  const std::string stored = EncodeEntry(text, false, true, &original);
  std::string decoded, error;
  // A size line that disagrees with the frame.
  EXPECT_FALSE(DecodeEntry(stored.data(), stored.size(), false, original + 1, &decoded, &error));
  EXPECT_FALSE(error.empty());
  // A frame cut short, and one with a flipped byte in its body.
  EXPECT_FALSE(DecodeEntry(stored.data(), stored.size() / 2, false, original, &decoded, &error));
  std::string flipped = stored;
  flipped[flipped.size() / 2] ^= 0x55;
  EXPECT_FALSE(DecodeEntry(flipped.data(), flipped.size(), false, original, &decoded, &error));
  // Not a frame at all.
  EXPECT_FALSE(DecodeEntry(text.data(), 100, false, 100, &decoded, &error));
}

// Decoded a piece at a time, into nothing but the pieces' buffers.
std::string DecodeInPieces(const std::string& stored, bool scrambled, int64_t original,
                           std::string* error, size_t read_size = 1000) {
  size_t at = 0;
  std::string out;
  const bool ok = DecodeEntryStream(
      [&](char* buffer, size_t room) {
        const size_t n = std::min({room, read_size, stored.size() - at});
        std::copy(stored.data() + at, stored.data() + at + n, buffer);
        at += n;
        return static_cast<int64_t>(n);
      },
      static_cast<int64_t>(stored.size()), scrambled, original,
      [&](const char* data, size_t n) {
        out.append(data, n);
        return true;
      },
      error);
  return ok ? out : "<failed>";
}

TEST(EntryCodecTest, StreamedDecodingGivesTheSameBytes) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "row " + std::to_string(i * 31 % 977) + "\n";
  for (bool scramble : {false, true}) {
    for (bool compress : {false, true}) {
      int64_t original = 0;
      const std::string stored = EncodeEntry(text, scramble, compress, &original);
      std::string error;
      EXPECT_EQ(DecodeInPieces(stored, scramble, original, &error), text) << error;
      EXPECT_EQ(DecodeInPieces(stored, scramble, original, &error, 1), text) << error;
    }
  }
}

// A frame must be the only thing in its entry and hold exactly what the
// archive declares; whatever else is damage, for every way of decoding.
TEST(EntryCodecTest, OnlyOneFrameOfTheDeclaredLengthDecodes) {
  const std::string text(5000, 'q');
  int64_t original = 0;
  const std::string frame = EncodeEntry(text, false, true, &original);
  const struct {
    const char* what;
    std::string stored;
    int64_t declared;
  } cases[] = {
      {"two frames", frame + frame, original},
      {"bytes after the frame", frame + "xx", original},
      {"a longer declared length", frame, original + 1},
      {"a shorter declared length", frame, original - 1},
      {"cut short", frame.substr(0, frame.size() - 1), original},
  };
  for (const auto& c : cases) {
    std::string decoded, error;
    EXPECT_FALSE(DecodeEntry(c.stored.data(), c.stored.size(), false, c.declared, &decoded, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    error.clear();
    EXPECT_EQ(DecodeInPieces(c.stored, false, c.declared, &error), "<failed>") << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // The packer's frames carry zstd's checksum of the decoded bytes.
  ZSTD_frameHeader header;
  ASSERT_EQ(ZSTD_getFrameHeader(&header, frame.data(), frame.size()), 0u);
  EXPECT_EQ(header.checksumFlag, 1u);
  EXPECT_EQ(header.frameContentSize, text.size());
}

// 256 MiB of zeros in a frame of a few KiB: streamed, it takes no more memory
// than a small one; declared as something else, it is refused before any
// memory is set aside for it.
TEST(EntryCodecTest, AHugeFrameOfZerosCostsNoMemoryToCheck) {
  constexpr int64_t kHuge = 256LL << 20;
  ZSTD_CCtx* context = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setPledgedSrcSize(context, kHuge);
  const std::string zeros(1 << 20, '\0');
  std::string frame(1 << 20, '\0');
  ZSTD_outBuffer out{frame.data(), frame.size(), 0};
  for (int64_t fed = 0; fed < kHuge; fed += static_cast<int64_t>(zeros.size())) {
    ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
    const ZSTD_EndDirective end = fed + static_cast<int64_t>(zeros.size()) == kHuge ? ZSTD_e_end : ZSTD_e_continue;
    size_t left = 0;
    do {
      left = ZSTD_compressStream2(context, &out, &in, end);
      ASSERT_FALSE(ZSTD_isError(left));
    } while (in.pos < in.size || (end == ZSTD_e_end && left != 0));
  }
  ZSTD_freeCCtx(context);
  frame.resize(out.pos);
  ASSERT_LT(frame.size(), 100000u);

  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  int64_t seen = 0;
  std::string error;
  size_t at = 0;
  EXPECT_TRUE(DecodeEntryStream(
      [&](char* buffer, size_t room) {
        const size_t n = std::min(room, frame.size() - at);
        std::copy(frame.data() + at, frame.data() + at + n, buffer);
        at += n;
        return static_cast<int64_t>(n);
      },
      static_cast<int64_t>(frame.size()), false, kHuge,
      [&](const char*, size_t n) {
        seen += static_cast<int64_t>(n);
        return true;
      },
      &error))
      << error;
  EXPECT_EQ(seen, kHuge);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";

  std::string decoded;
  EXPECT_FALSE(DecodeEntry(frame.data(), frame.size(), false, 1000, &decoded, &error));
  EXPECT_NE(error.find("does not hold 1000 bytes"), std::string::npos) << error;
}

}  // namespace
}  // namespace archive
