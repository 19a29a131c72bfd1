// The packer's other duties: reproducible output, clear refusals, and list /
// extract / verify on good and on hand-damaged executables.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/directory.h"
#include "archive/primitives.h"
#include "platform/platform.h"
#include "tests/e2e/harness.h"
#include "util/strings.h"

namespace {

// A script that loads JSON::XS, an XS module, so its pack holds a shared object
// (auto/JSON/XS/XS.so) as well as pure-Perl files; canonical output sorts the keys, so its output
// is always the same.
const char kJsonXs[] =
    "use strict; use warnings; use JSON::XS;\n"
    "print JSON::XS->new->canonical->encode({a => [1, 2], b => undef}), \"\\n\";\n";

using e2e::Packer;

// True when `text` begins with `head`; an empty `head` always matches.
bool StartsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

// Trailing newlines are stripped first, so "a\nb\n\n" gives "b"; text without a newline comes back
// whole, and empty text gives empty.
std::string LastLine(const std::string& text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  const size_t newline = trimmed.rfind('\n');
  return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// Where each entry's name line starts, by entry name.
std::vector<std::pair<std::string, int64_t>> NameLineOffsets(const std::string& path) {
  // The list stays empty when the file cannot be opened or holds no archive signature; callers
  // then see too few offsets.
  std::vector<std::pair<std::string, int64_t>> offsets;
  std::unique_ptr<ArchiveFile> file = ArchiveFile::Open(path);
  if (!file) return offsets;
  const std::string signature = archive::JoinedSignature();
  // A negative result means no signature was found in the file.
  if (archive::FindSignature(*file, signature.data(), static_cast<int>(signature.size())) < 0) {
    return offsets;
  }
  // Reading the archive header leaves the position where the first entry's name line begins.
  archive::ReadArchiveHeader(*file);
  int64_t line = file->Position();
  // Each entry's name line starts right after the previous entry's data, at its data_offset plus
  // its length, so `line` is moved there after recording the current entry.
  archive::WalkDirectory(*file, line, [&](const archive::EntryHeader& entry) {
    offsets.emplace_back(entry.name, line);
    line = entry.data_offset + entry.length();
  });
  return offsets;
}

// Packing the same script twice must give identical bytes, so nothing in the output may vary from
// run to run; EXPECT_TRUE on the comparison keeps a failure from printing two images of over a
// megabyte.
TEST(PackerOutput, PackingTwiceGivesIdenticalBytes) {
  E2E_REQUIRE_PERL_MODULES("JSON::XS");
  e2e::ScratchDir dir;
  dir.Write("jx.pl", kJsonXs);
  ASSERT_EQ(Packer({"pack", "-o", "first", "jx.pl"}, dir.path()).status, 0);
  ASSERT_EQ(Packer({"pack", "-o", "second", "jx.pl"}, dir.path()).status, 0);
  const std::string first = e2e::ReadFile(dir.path() + "/first");
  EXPECT_GT(first.size(), 1000000u);
  EXPECT_TRUE(first == e2e::ReadFile(dir.path() + "/second"));
}

TEST(PackerOutput, ExtractGivesBackEveryEntrysOriginalBytes) {
  e2e::ScratchDir dir;
  dir.Write("app/bin/tool.pl",
            "#!/usr/bin/perl -w\nuse strict;\nuse FindBin;\nuse lib \"$FindBin::Bin/../lib\";\n"
            "use Local::Thing;\nuse POSIX ();\nprint Local::Thing::name(), \"\\n\";\n");
  dir.Write("app/lib/Local/Thing.pm", "package Local::Thing;\nsub name { 'thing' }\n1;\n");
  // The explicit length of 25 keeps bytes past the embedded NUL; 25 is also the decoded size the
  // list line is later expected to show.
  dir.Write("data.bin", std::string("line one\r\nline two\r\n\0\xff tail", 25));

  // -v lists each entry with the file it was read from and why, in brackets.
  const e2e::RunResult packed = Packer(
      {"pack", "-v", "--scramble", "-a", "data.bin=assets/data.bin", "app/bin/tool.pl"}, dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  std::vector<std::pair<std::string, std::string>> sources;
  size_t start = 0;
  // Each entry line of the -v output reads "  name  source  [why]"; for "  tool.pl
  // app/bin/tool.pl  [main]" this gives the pair ("tool.pl", "app/bin/tool.pl").
  while (start < packed.out.size()) {
    const size_t end = packed.out.find('\n', start);
    const std::string line = packed.out.substr(start, end - start);
    start = end + 1;
    // Lines without the two-space indent are summary lines, not entries.
    if (line.compare(0, 2, "  ") != 0) continue;
    const size_t name_end = line.find(' ', 2);
    const size_t source = line.find_first_not_of(' ', name_end);
    // The source runs up to the last "  [", so a source path holding spaces stays whole.
    const size_t why = line.rfind("  [");
    ASSERT_NE(why, std::string::npos) << line;
    sources.emplace_back(line.substr(2, name_end - 2), line.substr(source, why - source));
  }
  // Besides the script and the local module, strict, FindBin, lib and POSIX with its XS object are
  // packed, giving more than five entries.
  ASSERT_GT(sources.size(), 5u);
  // The main script comes first and is named by its file name alone, not by its path.
  EXPECT_EQ(sources.front().first, "tool.pl");

  const e2e::RunResult listed = Packer({"list", "tool"}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The options line carries the -w from the script's "#!" line, then the script's entry name.
  EXPECT_TRUE(StartsWith(listed.out, "options: -w tool.pl\n")) << listed.out;
  // Each entry's line: stored size, how it is stored, decoded size, rule, name.
  auto line_of = [&listed](const std::string& name) {
    // Returns the part of the entry's line before " name", or an empty string when no such entry
    // is listed.
    const size_t end = listed.out.find(" " + name + "\n");
    if (end == std::string::npos) return std::string();
    const size_t start = listed.out.rfind('\n', end) + 1;
    return listed.out.substr(start, end - start);
  };
  // Data the program does not read at start are compressed too.
  const std::vector<std::string> data_line = util::SplitWords(line_of("assets/data.bin"), " ");
  // The first field, the stored size, depends on compression and is skipped; "asked for" is the
  // rule, two words after splitting.
  EXPECT_EQ(std::vector<std::string>(data_line.begin() + 1, data_line.end()),
            (std::vector<std::string>{"zstd+scr", "25", "asked", "for"}))
      << listed.out;
  // The XS object is stored scrambled as well.
  EXPECT_NE(line_of("auto/POSIX/POSIX.so").find(" scrambled "), std::string::npos) << listed.out;
  // One more than the packed files: the manifest that heads the archive.
  EXPECT_NE(listed.out.find(std::to_string(sources.size() + 1) + " entries"), std::string::npos);
  // The tree section lists the module at its path under the storage directory, indented two
  // spaces.
  EXPECT_NE(listed.out.find("\ntree:\n"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("\n  Local/Thing.pm\n"), std::string::npos) << listed.out;

  const e2e::RunResult extracted = Packer({"extract", "tool", "-C", "out"}, dir.path());
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  // Each extracted entry must equal, byte for byte, the file it was read from; relative sources
  // are taken from the scratch directory, absolute ones (installed modules) as they are.
  for (const auto& [name, source] : sources) {
    const std::string original = e2e::ReadFile(source[0] == '/' ? source : dir.path() + "/" + source);
    EXPECT_FALSE(original.empty()) << source;
    EXPECT_TRUE(e2e::ReadFile(dir.path() + "/out/" + name) == original) << name;
  }
}

TEST(PackerOutput, ExtractWritesNothingOutsideItsDirectory) {
  e2e::ScratchDir dir;
  // BuildExecutable writes these hostile names straight into an archive, so none of them passes
  // the packer's own checks.
  e2e::BuildExecutable(dir.path() + "/crafted", "main.pl",
                       {{"main.pl", "print 1;\n", false},
                        {"../escape.txt", "up", false},
                        {"/abs/evil.txt", "abs", true},
                        {"a/./b/../c.txt", "dots", false},
                        {"link/x.txt", "through a link", false}});
  ASSERT_TRUE(platform::MakeDirectory(dir.path() + "/out"));
  ASSERT_TRUE(platform::MakeDirectory(dir.path() + "/elsewhere"));
  // out/link points outside `out`, so writing link/x.txt through it would land in `elsewhere`.
  ASSERT_EQ(e2e::Run({"ln", "-s", dir.path() + "/elsewhere", dir.path() + "/out/link"}).status, 0);

  const e2e::RunResult extracted = Packer({"extract", "crafted", "-C", "out"}, dir.path());
  EXPECT_NE(extracted.status, 0);  // the entry behind the symlink is refused
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/out/main.pl"), "print 1;\n");
  // Leading "..", leading "/" and "." or ".." components are dropped rather than followed:
  // "a/./b/../c.txt" lands at out/a/b/c.txt, not out/a/c.txt.
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/out/escape.txt"), "up");
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/out/abs/evil.txt"), "abs");
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/out/a/b/c.txt"), "dots");
  EXPECT_FALSE(platform::FileExists(dir.path() + "/escape.txt"));
  // The entry behind the symlink must not reach the directory the link points to.
  EXPECT_TRUE(e2e::ListDir(dir.path() + "/elsewhere").empty());
  EXPECT_NE(extracted.err.find("link/x.txt"), std::string::npos) << extracted.err;
}

TEST(PackerVerify, PassesOnAPackedProgramAndNamesEachDamage) {
  E2E_REQUIRE_PERL_MODULES("JSON::XS");
  e2e::ScratchDir dir;
  dir.Write("jx.pl", kJsonXs);
  ASSERT_EQ(Packer({"pack", "jx.pl"}, dir.path()).status, 0);
  const e2e::RunResult good = Packer({"verify", "jx"}, dir.path());
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_NE(good.out.find("OK"), std::string::npos);

  const std::string image = e2e::ReadFile(dir.path() + "/jx");
  // Name-line offsets let the damage below hit exact places in the image.
  const auto offsets = NameLineOffsets(dir.path() + "/jx");
  ASSERT_GT(offsets.size(), 4u);
  auto offset_of = [&](const std::string& name) -> int64_t {
    for (const auto& [entry, offset] : offsets) {
      if (entry == name) return offset;
    }
    ADD_FAILURE() << name << " not packed";
    return 0;
  };
  // Inserting "\r\n" at the middle entry's name line makes an empty name line there.
  const int64_t middle = offsets[offsets.size() / 2].second;
  // The replacement "auto/JSON/XS/XX.so" is as long as the 18-byte name, so every other offset in
  // the image stays valid.
  const int64_t xs_object = offset_of("auto/JSON/XS/XS.so");

  struct Damage {
    const char* what;
    std::string bytes;
    const char* reported;
  };
  std::string renamed = image;
  renamed.replace(static_cast<size_t>(xs_object), 18, "auto/JSON/XS/XX.so");
  // The index, damaged in place (its size and digest are in no list): its
  // header, and a byte of its body.
  // (The runtime holds the same text: the index follows its entry's header.)
  const size_t index = image.find("tarvonix-manifest 2\n", image.find("TARVONIX_MANIFEST\r\n"));
  ASSERT_NE(index, std::string::npos);
  std::string damaged_header = image;
  // The first line "tarvonix-manifest 2\n" is 20 bytes, so index + 24 falls in the header just
  // after it; index + 1500 falls in the body.
  damaged_header[index + 24] ^= 1;
  std::string damaged_body = image;
  damaged_body[index + 1500] ^= 1;
  // Size lines that disagree with the index on how an entry is stored: a
  // flipped "zstd" mark, another decoded length.
  ASSERT_EQ(Packer({"pack", "--compress", "-o", "jxz", "jx.pl"}, dir.path()).status, 0);
  const std::string compressed = e2e::ReadFile(dir.path() + "/jxz");
  // Searching after strict.pm's name line finds the " zstd " of that entry's size line, not of an
  // earlier entry.
  const size_t mark = compressed.find(" zstd ", compressed.find("strict.pm\r\n"));
  ASSERT_NE(mark, std::string::npos);
  std::string flipped_mark = compressed;
  // Offset 4 is the "d", so the mark reads "zstc", which verify reports as plain.
  flipped_mark[mark + 4] = 'c';
  std::string other_length = compressed;
  // This is the last digit before the line end: "1234" becomes "1235" and "1239" becomes "1238",
  // so the length changes by one without changing the line's width.
  const size_t digit = compressed.find("\r\n", mark) - 1;
  other_length[digit] = other_length[digit] == '9' ? '8' : static_cast<char>(other_length[digit] + 1);
  const Damage damages[] = {
      {"truncated data", image.substr(0, image.size() - 100), "truncated"},
      {"an empty name line",
       image.substr(0, static_cast<size_t>(middle)) + "\r\n" + image.substr(static_cast<size_t>(middle)),
       "empty name line"},
      {"a missing XS object", renamed, "loads the XS module JSON::XS, but auto/JSON/XS/XS.so"},
      {"a damaged index header", damaged_header, "the index's header does not match its checksum"},
      {"a damaged index body", damaged_body, "of the index does not match its checksum"},
      {"a flipped zstd mark", flipped_mark, "the size line of \"strict.pm\" says plain, the index zstd"},
      {"another decoded length", other_length, "the size line of \"strict.pm\" says zstd, "},
  };
  // Each damaged image is written as an executable; verify must fail, name that damage and end
  // with an error line.
  for (const Damage& damage : damages) {
    ASSERT_TRUE(platform::WriteWholeFile(dir.path() + "/damaged", damage.bytes, 0755));
    const e2e::RunResult r = Packer({"verify", "damaged"}, dir.path());
    EXPECT_NE(r.status, 0) << damage.what;
    EXPECT_NE(r.err.find(damage.reported), std::string::npos) << damage.what << "\n" << r.err;
    EXPECT_TRUE(StartsWith(LastLine(r.err), "tarvonix: error: ")) << r.err;
  }

  // A place in the tree outside the storage directory.
  std::vector<archive::ArchiveEntry> escaping = {{"main.pl", "1;\n", false}, {"strict.pm", "1;\n", false}};
  // The tree path climbs out of the storage directory, which verify must refuse.
  escaping[1].tree_path = "../ict.pm";
  e2e::BuildExecutable(dir.path() + "/escaping", "main.pl", escaping);
  const e2e::RunResult escaped = Packer({"verify", "escaping"}, dir.path());
  EXPECT_NE(escaped.status, 0);
  EXPECT_NE(escaped.err.find("the tree path of \"strict.pm\" (../ict.pm) leaves its directory"),
            std::string::npos) << escaped.err;

  // Names equal in letter case: the runtime only ever finds the first.
  e2e::BuildExecutable(dir.path() + "/collide", "main.pl",
                       {{"main.pl", "1;\n", false}, {"Foo.pm", "1;\n", false}, {"foo.pm", "2;\n", false}});
  // Two names differing only in letter case must be reported, since the runtime only ever finds
  // one.
  const e2e::RunResult collide = Packer({"verify", "collide"}, dir.path());
  EXPECT_NE(collide.status, 0);
  EXPECT_NE(collide.err.find("\"Foo.pm\" and \"foo.pm\""), std::string::npos) << collide.err;

  // A main script the options line names but the archive lacks.
  e2e::BuildExecutable(dir.path() + "/nomain", "-w main.pl", {{"other.pl", "1;\n", false}});
  // The options line names main.pl as the main script, but the archive holds only other.pl.
  const e2e::RunResult nomain = Packer({"verify", "nomain"}, dir.path());
  EXPECT_NE(nomain.status, 0);
  EXPECT_NE(nomain.err.find("main script \"main.pl\""), std::string::npos) << nomain.err;
}

TEST(PackerErrors, RefusesWithOneClearLine) {
  e2e::ScratchDir dir;
  dir.Write("bad.pl", "use strict;\nmy $x = ;\n");
  dir.Write("good.pl", "print 1;\n");
  dir.Write("tool", "#!/usr/bin/perl\nprint 1;\n");
  // A module whose name the runtime could never look up (over 254 bytes).
  const std::string deep =
      std::string(90, 'A') + "/" + std::string(90, 'B') + "/" + std::string(90, 'C') + ".pm";
  // The module's path is 90 + 1 + 90 + 1 + 90 + 3 = 275 bytes, above the 254-byte limit.
  dir.Write("lib/" + deep, "1;\n");
  dir.Write("deep.pl", "use FindBin; use lib \"$FindBin::Bin/lib\"; require '" + deep + "';\n");
  // "-w" followed by 90 " -w" makes 2 + 270 = 272 bytes, so the options line passes 254 bytes.
  std::string many_switches = "-w";
  for (int i = 0; i < 90; ++i) many_switches += " -w";
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    const char* message;  // in the last line of standard error
    const char* perl_says;  // perl's own message before it, if any
  };
  const Case cases[] = {
      {"missing script", {"pack", "nosuch.pl"}, "cannot read the script nosuch.pl", nullptr},
      {"script that does not compile", {"pack", "bad.pl"}, "bad.pl does not compile",
       "syntax error at bad.pl line 2"},
      {"unwritable output", {"pack", "-o", "/nonexistent/dir/x", "good.pl"}, "/nonexistent/dir",
       nullptr},
      // The default output (the name without extension) is the script itself.
      {"output over the script", {"pack", "tool"}, "is the script itself", nullptr},
      {"module not installed", {"pack", "-M", "No::Such::Module", "good.pl"},
       "module No::Such::Module not found", nullptr},
      {"no runtime", {"pack", "--runtime", "/nonexistent/run", "good.pl"},
       "cannot find the runtime", nullptr},
      {"options line over 254 bytes", {"pack", "--switches", many_switches, "good.pl"},
       "options line is longer than 254 bytes", nullptr},
      {"name over 254 bytes", {"pack", "deep.pl"}, "too long for the runtime to look up", nullptr},
      {"not an executable of ours", {"verify", "good.pl"}, "holds no tarvonix archive", nullptr},
      {"unknown command", {"frobnicate"}, "unknown command frobnicate", nullptr},
  };
  // Every case must fail, and the last line of standard error must be one packer error naming the
  // cause; perl's own message may come earlier.
  for (const Case& c : cases) {
    const e2e::RunResult r = Packer(c.arguments, dir.path());
    EXPECT_NE(r.status, 0) << c.what;
    const std::string last = LastLine(r.err);
    EXPECT_TRUE(StartsWith(last, "tarvonix: error: ")) << c.what << ": " << r.err;
    EXPECT_NE(last.find(c.message), std::string::npos) << c.what << ": " << r.err;
    if (c.perl_says != nullptr) {
      EXPECT_NE(r.err.find(c.perl_says), std::string::npos) << r.err;
    }
  }
  // The refused "tool" case must leave the script untouched, and the script that does not compile
  // leaves no output file.
  EXPECT_EQ(e2e::ReadFile(dir.path() + "/tool"), "#!/usr/bin/perl\nprint 1;\n");
  EXPECT_FALSE(platform::FileExists(dir.path() + "/bad"));
}

TEST(PackerOutput, WarnsWhenTwoFilesShareAnEntryNameAndKeepsTheFirst) {
  e2e::ScratchDir dir;
  // X/lib/Util.pm is asked for as TARVONIX_STORAGE/X/lib/Util.pm, whose key
  // starts after "lib/": util.pm, the key of Util.pm too.
  dir.Write("lib/Util.pm", "package Util; 1;\n");
  dir.Write("lib/X/lib/Util.pm", "package X::lib::Util; 1;\n");
  dir.Write("both.pl", "use FindBin; use lib \"$FindBin::Bin/lib\"; use Util; use X::lib::Util;\n");
  const e2e::RunResult packed = Packer({"pack", "both.pl"}, dir.path());
  ASSERT_EQ(packed.status, 0) << packed.err;
  // The warning names the later file as given and the earlier one by its full path.
  EXPECT_NE(packed.err.find("tarvonix: warning: "), std::string::npos);
  EXPECT_NE(packed.err.find("lib/X/lib/Util.pm and " + dir.path() + "/lib/Util.pm both map to the entry \"util.pm\""),
            std::string::npos)
      << packed.err;
  // One entry, named with the first file's letter case.
  const e2e::RunResult listed = Packer({"list", "both"}, dir.path());
  // Only the entries part, before the tree section, is searched.
  const std::string entries = listed.out.substr(0, listed.out.find("\ntree:\n"));
  EXPECT_NE(entries.find("  Util.pm\n"), std::string::npos) << listed.out;
  // Nine is the length of "  Util.pm", so the search resumes right after that match; no second
  // Util.pm entry may follow.
  EXPECT_EQ(entries.find("Util.pm", entries.find("  Util.pm\n") + 9), std::string::npos);
  // With the duplicate dropped, the executable still verifies.
  EXPECT_EQ(Packer({"verify", "both"}, dir.path()).status, 0);
}

// The tracer, its records and the record of the files the program used all
// go, whether packing succeeds or stops, after tracing or before.
TEST(PackerOutput, LeavesNothingInTheTemporaryDirectory) {
  e2e::ScratchDir dir, temp;
  dir.Write("good.pl", "print 1;\n");
  dir.Write("bad.pl", "use strict;\nmy $x = ;\n");
  // Run with -x, it notes where its trace goes and starts a perl of its own.
  dir.Write("starter.pl",
            "open my $f, '>', 'seen' or die;\n"
            "print $f \"$ENV{TARVONIX_FILE_TRACE}\\n$INC{'TarvonixTrace.pm'}\\n\";\n"
            "close $f;\nsystem $^X, '-e', '1';\n");
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool packs;
  };
  const Case cases[] = {
      {"a packed program", {"pack", "good.pl"}, true},
      // (--no-check: the check would run it once more, outside the trace.)
      {"a run that starts a perl", {"pack", "--no-check", "-x", "starter.pl"}, true},
      {"a program that does not compile", {"pack", "bad.pl"}, false},
      {"a refusal after tracing", {"pack", "-M", "No::Such::Module", "good.pl"}, false},
  };
  // TMPDIR points at a private scratch directory, which must be empty after each case whether the
  // pack succeeded or not.
  for (const Case& c : cases) {
    std::vector<std::string> argv{e2e::PackerPath()};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    e2e::RunOptions options;
    options.cwd = dir.path();
    options.env["TMPDIR"] = temp.path();
    const e2e::RunResult r = e2e::Run(argv, options);
    EXPECT_EQ(r.status == 0, c.packs) << c.what << ": " << r.err;
    EXPECT_EQ(e2e::ListDir(temp.path()), std::vector<std::string>{}) << c.what;
  }
  // The traced run's files were below TMPDIR, so the check above saw them.
  const std::string seen = e2e::ReadFile(dir.path() + "/seen");
  // The first line of `seen` is the trace file, the second the tracer module's path; both must lie
  // below that directory.
  EXPECT_TRUE(StartsWith(seen, temp.path() + "/")) << seen;
  EXPECT_NE(seen.find("\n" + temp.path() + "/"), std::string::npos) << seen;

  // No temporary directory to be had: one clear line, nothing packed.
  e2e::RunOptions nowhere;
  nowhere.cwd = dir.path();
  // TMPDIR names a directory that does not exist, so no temporary directory can be created.
  nowhere.env["TMPDIR"] = dir.path() + "/missing";
  const e2e::RunResult r = e2e::Run({e2e::PackerPath(), "pack", "-o", "none", "good.pl"}, nowhere);
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(LastLine(r.err),
            "tarvonix: error: cannot create a temporary directory in " + dir.path() + "/missing")
      << r.err;
  EXPECT_FALSE(platform::FileExists(dir.path() + "/none"));
}

// Each command's --help must succeed and print usage; "/" serves as the working directory because
// nothing is read or written.
TEST(PackerErrors, EveryCommandHasHelp) {
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"pack", "--help"}, {"list", "--help"},
                                             {"extract", "--help"}, {"verify", "--help"}}) {
    const e2e::RunResult r = Packer(arguments, "/");
    EXPECT_EQ(r.status, 0) << arguments.front();
    EXPECT_TRUE(StartsWith(r.out, "usage: tarvonix ")) << r.out;
  }
}

}  // namespace
