// Compressed entries: the size line's extension and the codec.
#include "archive/entry_codec.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace archive
