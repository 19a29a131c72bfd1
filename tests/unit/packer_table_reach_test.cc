// Reading the uses of a dispatcher's family out of Perl code: which calls and
// layers there are, and which of their arguments are literals.
#include "packer/table_reach.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace packer {
namespace {

// A use as text: "Encode::decode('euc-jp', ?)", a layer as ":encoding('x')".
std::string Describe(const TableUse& use) {
  std::string text = use.kind == TableUse::Kind::kLayer ? ":" + use.name : use.name;
  text += use.kind == TableUse::Kind::kMethod ? "->(" : "(";
  for (size_t i = 0; i < use.arguments.size(); ++i) {
    if (i > 0) text += ", ";
    text += use.arguments[i] ? "'" + *use.arguments[i] + "'" : "?";
  }
  return text + ")";
}

TEST(TableReachTest, FindsCallsMethodsAndLayersWithTheirLiterals) {
  const struct {
    const char* code;
    std::vector<std::string> uses;
  } cases[] = {
      {"my $s = decode('euc-jp', $bytes);", {"Encode::decode('euc-jp', ?)"}},
      {"print encode 'UTF-8', $text;", {"Encode::encode('UTF-8', ?)"}},
      {"Encode::from_to($data, \"shiftjis\", q(utf8));", {"Encode::from_to(?, 'shiftjis', 'utf8')"}},
      {"my $e = find_encoding($name);", {"Encode::find_encoding(?)"}},
      {"my $g = Encode::Guess->guess($data);", {"Encode::Guess::guess->(?)"}},
      {"guess_encoding($d, qw(euc-jp shiftjis));", {"Encode::guess_encoding(?, 'euc-jp', 'shiftjis')"}},
      {"decode(\"$cs\", $x, Encode::FB_CROAK)", {"Encode::decode(?, ?, ?)", "Encode::FB_CROAK()"}},
      {"open(my $fh, '<:encoding(euc-jp)', $f);", {":encoding('euc-jp')"}},
      {"binmode STDOUT, \":encoding($enc)\";", {":encoding(?)"}},
      {"binmode $fh, ':raw:encoding(' . $e . ')';", {":encoding(?)"}},
      // Not uses: another package's function, a method of something else, a
      // variable, a sub of that name, a hash key.
      {"JSON::PP::decode($x); $json->decode($t); my $decode = 1; sub decode { 1 }"
       " my %h = (decode => 1);",
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> found;
    for (const TableUse& use : FindTableUses(PerlCode(c.code), "Encode",
                                             {"decode", "encode", "from_to", "find_encoding", "guess_encoding"}))
      found.push_back(Describe(use));
    EXPECT_EQ(found, c.uses) << c.code;
  }
}

TEST(TableReachTest, TheFamilyIsThePackageAndWhatIsBelowIt) {
  EXPECT_TRUE(InFamily("Encode.pm", "Encode"));
  EXPECT_TRUE(InFamily("Encode/JP/JIS7.pm", "Encode"));
  EXPECT_FALSE(InFamily("Encoder.pm", "Encode"));
  EXPECT_FALSE(InFamily("PerlIO/encoding.pm", "Encode"));
  EXPECT_TRUE(InFamily("Foo/Bar/Baz.pm", "Foo::Bar"));
}

}  // namespace
}  // namespace packer
