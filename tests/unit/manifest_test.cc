/*
 * Tests the SHA-256 helper and the manifest text format. The hash is checked against known
 * digests, and against itself across piece-by-piece feeding and with processor instructions on or
 * off. Manifests are formatted and parsed back both by the full reader and by the listing reader,
 * which must see the same lines. Damaged texts must be refused by both readers with the same error
 * message, and field validation rejects the separator characters.
 */
#include "archive/manifest.h"

#include <gtest/gtest.h>

#include "util/sha256.h"

namespace archive {
namespace {

// Sixty-four hex digits, the length of a SHA-256 digest in hex; 'a' is a valid hex digit.
const std::string kDigest(64, 'a');

TEST(Sha256Test, KnownDigestsAndPieceByPieceFeeding) {
  EXPECT_EQ(util::Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(util::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56..64 bytes: the length no longer fits the last block.
  EXPECT_EQ(util::Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  std::string text;
  // `i * 7` wraps into a char, giving 1000 varied bytes; 13-byte pieces give 76 full pieces plus a
  // final piece of 12.
  for (int i = 0; i < 1000; ++i) text += static_cast<char>(i * 7);
  util::Sha256 pieces;
  for (size_t i = 0; i < text.size(); i += 13) pieces.Update(text.data() + i, std::min<size_t>(13, text.size() - i));
  EXPECT_EQ(pieces.HexDigest(), util::Sha256Hex(text));
}

// The processor's SHA instructions (where it has them) and the portable
// rounds agree at every length around the block boundaries, fed at once
// and piece by piece. The known digests above ran on whichever this
// processor uses.
TEST(Sha256Test, ProcessorInstructionsAgreeWithThePortableRounds) {
  std::string text;
  for (int i = 0; i < 4200; ++i) text += static_cast<char>(i * 131 + (i >> 5));
  // At 55 bytes the padding and the 8-byte length still fit in one 64-byte block, but from 56 they
  // need a second block; 63, 64 and 65 straddle the block edge itself.
  for (size_t n : {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 1000, 4096, 4200}) {
    const std::string_view piece(text.data(), n);
    // The returned setting is restored at the end of each pass, so the tests that follow keep the
    // processor's own choice.
    const bool had = util::Sha256::UseProcessorExtensions(false);
    const std::string portable = util::Sha256Hex(piece);
    util::Sha256::UseProcessorExtensions(true);
    util::Sha256 fed;
    // Feeds 100-byte pieces, for example ten of them for 1000 bytes, and 42 for 4200.
    for (size_t i = 0; i < n; i += 100) fed.Update(piece.data() + i, std::min<size_t>(100, n - i));
    EXPECT_EQ(util::Sha256Hex(piece), portable) << n;
    EXPECT_EQ(fed.HexDigest(), portable) << n;
    util::Sha256::UseProcessorExtensions(had);
  }
}

TEST(ManifestTest, FormatAndParseRoundTrip) {
  Manifest manifest;
  // Fields in order: stored size, digest, entry name, tree path. Names may hold spaces, and the
  // name may differ from the tree path's tail.
  manifest.entries.push_back({12, kDigest, "main.pl", "main.pl"});
  manifest.entries.push_back({0, util::Sha256Hex(""), "Extra.pm", "IO/Compress/Zlib/Extra.pm"});
  manifest.entries.push_back({7, kDigest, "data file.txt", "auto/share/dist/Foo-Bar/data file.txt"});
  const std::string text = FormatManifest(manifest);
  Manifest parsed;
  std::string error;
  ASSERT_TRUE(ParseManifest(text, &parsed, &error)) << error;
  ASSERT_EQ(parsed.entries.size(), 3u);
  EXPECT_EQ(parsed.entries[1].tree_path, "IO/Compress/Zlib/Extra.pm");
  EXPECT_EQ(parsed.entries[2].name, "data file.txt");
  EXPECT_EQ(parsed.entries[0].stored_size, 12);

  // The launch's reading sees the same lines, as views into its own text.
  ManifestListing listing;
  // The listing reader must agree with the full reader line by line on size, name and tree path.
  ASSERT_TRUE(ParseManifestListing(text, &listing, &error)) << error;
  ASSERT_EQ(listing.lines.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listing.lines[i].stored_size, parsed.entries[i].stored_size);
    EXPECT_EQ(listing.lines[i].name, parsed.entries[i].name);
    EXPECT_EQ(listing.lines[i].tree_path, parsed.entries[i].tree_path);
  }
  // Checks that the lines are still readable through the object the listing was moved into.
  ManifestListing moved = std::move(listing);
  EXPECT_EQ(moved.lines[2].tree_path, "auto/share/dist/Foo-Bar/data file.txt");
}

TEST(ManifestTest, DamagedTextIsRefusedWithAReason) {
  // One line is size, digest, name and tree path separated by tabs and ended by LF.
  const std::string good_line = "5\t" + kDigest + "\ta.pm\tA/a.pm\n";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"other version", "tarvonix-manifest 2\nentries 0\n"},
      {"count missing", "tarvonix-manifest 1\n"},
      {"count not a number", "tarvonix-manifest 1\nentries x\n"},
      {"fewer lines than counted", "tarvonix-manifest 1\nentries 2\n" + good_line},
      {"more lines than counted", "tarvonix-manifest 1\nentries 0\n" + good_line},
      {"huge count", "tarvonix-manifest 1\nentries 2000000000\n" + good_line},
      {"short digest", "tarvonix-manifest 1\nentries 1\n5\tabc\ta.pm\tA/a.pm\n"},
      {"negative size", "tarvonix-manifest 1\nentries 1\n-5\t" + kDigest + "\ta.pm\tA/a.pm\n"},
      {"three fields", "tarvonix-manifest 1\nentries 1\n5\t" + kDigest + "\ta.pm\n"},
      {"empty path", "tarvonix-manifest 1\nentries 1\n5\t" + kDigest + "\ta.pm\t\n"},
      {"five fields", "tarvonix-manifest 1\nentries 1\n5\t" + kDigest + "\ta.pm\tA/a.pm\tx\n"},
      {"CR in a name", "tarvonix-manifest 1\nentries 2\n" + good_line + "5\t" + kDigest + "\tb\r.pm\tb.pm\n"},
      {"NUL in a path", "tarvonix-manifest 1\nentries 1\n5\t" + kDigest + "\ta.pm\tA/" +
                            std::string(1, '\0') + "a.pm\n"},
      {"no final LF", "tarvonix-manifest 1\nentries 1\n" + good_line.substr(0, good_line.size() - 1)},
  };
  // Every case is refused by both readers, and both must give the same non-empty message.
  for (const auto& c : cases) {
    Manifest parsed;
    std::string error;
    EXPECT_FALSE(ParseManifest(c.text, &parsed, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    ManifestListing listing;
    std::string listing_error;
    EXPECT_FALSE(ParseManifestListing(c.text, &listing, &listing_error)) << c.what;
    EXPECT_EQ(listing_error, error) << c.what;
  }
  // Only the full reading checks the digits of a digest.
  const std::string odd_digest =
      "tarvonix-manifest 1\nentries 1\n5\t" + std::string(64, 'x') + "\ta.pm\tA/a.pm\n";
  Manifest parsed;
  ManifestListing listing;
  std::string error;
  // Sixty-four 'x' characters have the right length but are not hex, so only the full reader
  // refuses them.
  EXPECT_FALSE(ParseManifest(odd_digest, &parsed, &error));
  EXPECT_TRUE(ParseManifestListing(odd_digest, &listing, &error)) << error;
}

TEST(ManifestTest, FieldsRefuseSeparatorsAndEmptiness) {
  EXPECT_TRUE(IsManifestField("Foo/Bar baz.pm"));
  // Tab separates fields and LF ends lines, so neither may appear inside a field, nor may CR, NUL
  // or an empty field. The three-byte length keeps the embedded NUL in the string.
  for (std::string bad : {std::string(""), std::string("a\tb"), std::string("a\nb"),
                          std::string("a\rb"), std::string("a\0b", 3)})
    EXPECT_FALSE(IsManifestField(bad));
}

}  // namespace
}  // namespace archive
