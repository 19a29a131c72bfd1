// Storage keys and module names of paths as the interpreter builds them.
#include "archive/entry_naming.h"
#include "runtime/module_names.h"
#include "util/strings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using archive::kMaxStoragePath;
using archive::StorageKeyFromPath;
using archive::StorageKeyOf;

namespace {

std::string KeyOf(const std::string& path) {
  std::string key = "unset";
  EXPECT_TRUE(StorageKeyOf(path, &key)) << path;
  return key;
}

class StorageKeyTest : public ::testing::Test {
 protected:
  void TearDown() override { SetLibraryRoots({}); }
};

// Paths of a Windows-style installation, an include directory joined by "/"
// to the relative name. module == nullptr: the path never gets a module name
// (it does not end in ".pm").
TEST_F(StorageKeyTest, WorkedExamples) {
  struct Row {
    const char* path;
    const char* key;
    const char* module;
  };
  const Row rows[] = {
      {"TARVONIX_STORAGE/Carp.pm", "carp.pm", "Carp"},
      {"D:\\Perl\\lib/File/Basename.pm", "file/basename.pm", "File::Basename"},
      {"D:\\Perl\\lib\\site/Win32/Process.pm", "win32/process.pm", "Win32::Process"},
      {"D:\\Perl\\lib/MSWin32-x86-object/Config.pm", "mswin32-x86-object/config.pm", "Config"},
      {"D:\\Perl\\lib/auto/POSIX/autosplit.ix", "auto/posix/autosplit.ix", nullptr},
      {"D:\\Perl\\lib\\site/auto/POSIX/autosplit.ix", "posix/autosplit.ix", nullptr},
      {"TARVONIX_STORAGE/auto/POSIX/autosplit.ix", "posix/autosplit.ix", nullptr},
      {"D:\\work\\mylib/Util.pm", "util.pm", "Util"},
      {"D:\\Perl\\LIB/Carp.pm", "carp.pm", "D:/Perl/LIB/Carp.pm"},
      {"D:\\work\\Tools.pm", "d:/work/tools.pm", "D:/work/Tools.pm"},
      {"TARVONIX_STORAGE/lib/Foo.pm", "foo.pm", "lib::Foo"},
      {"D:/Perl/lib/site/lib/Foo.pm", "lib/foo.pm", "lib::Foo"},
      {"myscript.pl", "myscript.pl", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(KeyOf(row.path), row.key);
    if (row.module != nullptr) {
      const char* module = ModuleNameFromPath(row.path);
      ASSERT_NE(module, nullptr);
      EXPECT_STREQ(module, row.module);
    }
  }
}

// Table order decides, not the position in the path, and only the first
// occurrence of the winning prefix is cut.
TEST_F(StorageKeyTest, PrefixOrderAndCase) {
  struct Row {
    const char* path;
    const char* key;
    const char* module;
  };
  const Row rows[] = {
      // "lib/" wins over "tarvonix_storage/" though it stands later.
      {"TARVONIX_STORAGE/x/lib/Foo.pm", "foo.pm", "x::lib::Foo"},
      // "lib/site/" wins over "TARVONIX_STORAGE/" for the module name too.
      {"TARVONIX_STORAGE/lib/site/Foo.pm", "foo.pm", "Foo"},
      {"lib/lib/Foo.pm", "lib/foo.pm", "lib::Foo"},
      // The architecture directory counts only in its own case.
      {"lib/mswin32-x86-object/Config.pm", "mswin32-x86-object/config.pm",
       "mswin32-x86-object::Config"},
      // The storage directory is a key prefix in any case, a module prefix
      // only in capitals.
      {"tarvonix_storage/Foo/Bar.pm", "foo/bar.pm", "tarvonix_storage/Foo/Bar.pm"},
      {"LIB/SITE/AUTO/Foo/Foo.pm", "foo/foo.pm", "LIB/SITE/AUTO/Foo/Foo.pm"},
      // Bytes above 127 keep their value; only A-Z fold.
      {"LIB/\xC4rger.PM", "\xC4rger.pm", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(KeyOf(row.path), row.key);
    if (row.module != nullptr) {
      EXPECT_STREQ(ModuleNameFromPath(row.path), row.module);
    }
  }
}

TEST_F(StorageKeyTest, StorageKeyFromPathPointsIntoItsArgument) {
  const char unprefixed[] = "d:/work/tools.pm";
  EXPECT_EQ(StorageKeyFromPath(unprefixed), unprefixed);
  const char prefixed[] = "d:/perl/lib/site/auto/posix/autosplit.ix";
  EXPECT_EQ(StorageKeyFromPath(prefixed), prefixed + 22);
}

TEST_F(StorageKeyTest, ReplaceAllNoCase) {
  struct Row {
    std::string text, pattern, replacement, expected;
  };
  const std::vector<Row> rows = {
      {"aXbxc", "x", "--", "a--b--c"},
      {"abc", "x", "--", "abc"},
      {"", "x", "--", ""},
      {"/a//b/", "/", "::", "::a::::b::"},
      {"C:\\Perl\\lib/Foo.pm", "\\", "/", "C:/Perl/lib/Foo.pm"},
      {"xAbYaBz", "ab", "-", "x-Y-z"},
      // No folding above 127: the capital of \xE4 is a different byte.
      {"\xC4\xE4", "\xE4", "-", "\xC4-"},
  };
  for (const Row& row : rows) {
    std::string text = row.text;
    util::ReplaceAllNoCase(text, row.pattern, row.replacement);
    EXPECT_EQ(text, row.expected) << row.text << " / " << row.pattern;
  }
}

// A path of a few kilobytes, far past any fixed buffer, still replaces fully.
TEST_F(StorageKeyTest, ReplaceAllNoCaseOnLongText) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "d\\";
  util::ReplaceAllNoCase(text, "\\", "::");
  ASSERT_EQ(text.size(), 6000u);
  EXPECT_EQ(text.find('\\'), std::string::npos);
  EXPECT_EQ(text.substr(0, 6), "d::d::");
}

TEST_F(StorageKeyTest, PathsOver255BytesGetNoKeyAndNoModuleName) {
  const std::string longest = "lib/" + std::string(248, 'a') + ".pm";  // 255 bytes
  ASSERT_EQ(longest.size(), kMaxStoragePath);
  EXPECT_EQ(KeyOf(longest), std::string(248, 'a') + ".pm");
  ASSERT_NE(ModuleNameFromPath(longest.c_str()), nullptr);
  EXPECT_EQ(std::string(ModuleNameFromPath(longest.c_str())), std::string(248, 'a'));

  const std::string too_long = "lib/" + std::string(249, 'a') + ".pm";
  std::string key = "untouched";
  EXPECT_FALSE(StorageKeyOf(too_long, &key));
  EXPECT_EQ(key, "untouched");
  EXPECT_EQ(ModuleNameFromPath(too_long.c_str()), nullptr);
}

// A 255-byte path of one-letter directories grows past 255 bytes once "/"
// becomes "::"; the whole name comes back.
TEST_F(StorageKeyTest, ModuleNameMayOutgrowThePath) {
  std::string path = "lib/";
  while (path.size() + 2 + 5 <= kMaxStoragePath) path += "a/";
  path += "Zz.pm";
  path.insert(4, std::string(kMaxStoragePath - path.size(), 'b'));
  ASSERT_EQ(path.size(), kMaxStoragePath);
  const char* module = ModuleNameFromPath(path.c_str());
  ASSERT_NE(module, nullptr);
  std::string expected = path.substr(4, path.size() - 4 - 3);
  util::ReplaceAllNoCase(expected, "/", "::");
  EXPECT_GT(expected.size(), kMaxStoragePath);
  EXPECT_EQ(module, expected);
}

TEST_F(StorageKeyTest, LibraryRootsNameModulesOnLinux) {
  const char* posix = "/usr/lib/x86_64-linux-gnu/perl/5.36/POSIX.pm";
  EXPECT_STREQ(ModuleNameFromPath(posix), "x86_64-linux-gnu::perl::5.36::POSIX");

  SetLibraryRoots({"/usr/share/perl/5.36", "/usr/lib/x86_64-linux-gnu/perl/5.36",
                   "/usr/lib/x86_64-linux-gnu/perl/5.36/vendor/"});
  struct Row {
    const char* path;
    const char* module;
  };
  const Row rows[] = {
      {posix, "POSIX"},
      {"/usr/share/perl/5.36/File/Basename.pm", "File::Basename"},
      // The longest root wins, trailing "/" or not.
      {"/usr/lib/x86_64-linux-gnu/perl/5.36/vendor/Foo/Bar.pm", "Foo::Bar"},
      // A root beats "lib/", which follows it in order...
      {"/usr/share/perl/5.36/lib/Foo.pm", "lib::Foo"},
      // ...but not "lib/site/" or "TARVONIX_STORAGE/", which precede it.
      {"/usr/share/perl/5.36/lib/site/Foo.pm", "Foo"},
      {"TARVONIX_STORAGE/Carp.pm", "Carp"},
      // Roots match whole directories at the start only.
      {"/usr/share/perl/5.360/Foo.pm", "/usr/share/perl/5.360/Foo.pm"},
      {"/home/me/usr/share/perl/5.36/Foo.pm", "/home/me/usr/share/perl/5.36/Foo.pm"},
  };
  for (const Row& row : rows) EXPECT_STREQ(ModuleNameFromPath(row.path), row.module) << row.path;

  // Keys do not depend on roots.
  EXPECT_EQ(KeyOf(posix), "x86_64-linux-gnu/perl/5.36/posix.pm");

  SetLibraryRoots({});
  EXPECT_STREQ(ModuleNameFromPath(posix), "x86_64-linux-gnu::perl::5.36::POSIX");
}

}  // namespace

namespace {

// Entry names are the keys with the file's own letter case: the same tail
// of the path, so a lookup (which lower-cases) finds them as before.
TEST(EntryNameTest, KeepsTheLetterCaseOfTheKey) {
  const struct {
    const char* relative;
    const char* name;
  } cases[] = {
      {"Perl/Critic/Policy/Foo.pm", "Perl/Critic/Policy/Foo.pm"},
      {"auto/share/dist/Foo-Bar/data.json", "share/dist/Foo-Bar/data.json"},
      {"IO/Compress/Zlib/Extra.pm", "Extra.pm"},  // "lib/" inside "Zlib/"
      {"X/lib/Util.pm", "Util.pm"},
      {"My\\Win\\Path.pm", "My/Win/Path.pm"},
  };
  for (const auto& c : cases) {
    std::string name, key;
    ASSERT_TRUE(archive::EntryNameOf(c.relative, &name)) << c.relative;
    EXPECT_EQ(name, c.name) << c.relative;
    ASSERT_TRUE(StorageKeyOf(std::string(archive::kStorageDirectory) + "/" + c.relative, &key));
    EXPECT_EQ(util::LowerCaseAscii(name), key) << c.relative;
  }
}

}  // namespace
