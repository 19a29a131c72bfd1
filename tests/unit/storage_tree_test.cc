#include "runtime/storage_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files_linux.h"
#include "runtime/opened_archive.h"

namespace {

archive::EntryHeader Entry(int32_t size) {
  archive::EntryHeader entry;
  entry.size = size;
  return entry;
}

TEST(StorageTreeTest, StorageDirectoryIsFoundOnlyAsAWholeComponent) {
  const struct {
    const char* path;
    int64_t end;
  } cases[] = {
      {"TARVONIX_STORAGE", 16},
      {"TARVONIX_STORAGE/Foo.pm", 16},
      {"./TARVONIX_STORAGE/x", 18},
      {"/home/u/TARVONIX_STORAGE/a/b", 24},
      {"XTARVONIX_STORAGE/a", -1},
      {"TARVONIX_STORAGEX/a", -1},
      {"tarvonix_storage/a", -1},
      {"/a/TARVONIX_STORAGE_OLD/TARVONIX_STORAGE/x", 40},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(StorageComponentEnd(c.path), c.end) << c.path;
}

TEST(StorageTreeTest, ResolvesPathsAsAReadOnlyFileSystemWould) {
  StorageTree tree;
  tree.AddFile("Foo/Bar.pm", Entry(10));
  tree.AddFile("Foo/Bar/Baz.pm", Entry(-20));  // scrambled: its length is 20
  tree.AddFile("auto/share/dist/Foo-Bar/data.json", Entry(3));
  tree.AddFile("foo/bar.pm", Entry(99));       // the same path in another case: the first is kept
  tree.AddFile("Foo/Bar.pm/x", Entry(1));      // runs through a file: ignored
  tree.AddFile("../escape", Entry(1));         // not a place in the tree
  const struct {
    const char* below;
    StorageTree::Result result;
    const char* kind;  // "file", "dir"
    int64_t size;
  } cases[] = {
      {"", StorageTree::Result::kFound, "dir", 0},
      {"/", StorageTree::Result::kFound, "dir", 0},
      {"/Foo", StorageTree::Result::kFound, "dir", 0},
      {"/Foo/", StorageTree::Result::kFound, "dir", 0},
      {"/Foo/Bar.pm", StorageTree::Result::kFound, "file", 10},
      {"/FOO/bar.PM", StorageTree::Result::kFound, "file", 10},
      {"//Foo/./Bar/../Bar.pm", StorageTree::Result::kFound, "file", 10},
      {"/Foo/Bar/Baz.pm", StorageTree::Result::kFound, "file", 20},
      {"/Foo/Bar.pm/", StorageTree::Result::kNotDirectory, "", 0},
      {"/Foo/Bar.pm/x", StorageTree::Result::kNotDirectory, "", 0},
      {"/Foo/Missing.pm", StorageTree::Result::kMissing, "", 0},
      {"/..", StorageTree::Result::kMissing, "", 0},
      {"/escape", StorageTree::Result::kMissing, "", 0},
      {"/auto/share/dist/Foo-Bar/data.json", StorageTree::Result::kFound, "file", 3},
  };
  for (const auto& c : cases) {
    int32_t node = -1;
    ASSERT_EQ(tree.Resolve(c.below, &node), c.result) << c.below;
    if (c.result != StorageTree::Result::kFound) continue;
    struct stat64 st;
    platform::FillStat(tree.StatusOf(node), &st);
    if (std::string(c.kind) == "dir") {
      EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFDIR | 0555)) << c.below;
    } else {
      EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFREG | 0444)) << c.below;
      EXPECT_EQ(st.st_size, c.size) << c.below;
    }
  }
  // Listings keep the first letter case and the archive's order; inode
  // numbers are fixed per node.
  int32_t foo = 0;
  ASSERT_EQ(tree.Resolve("/foo", &foo), StorageTree::Result::kFound);
  std::string names;
  for (int32_t child : tree.node(foo).children) names += tree.node(child).name + ",";
  EXPECT_EQ(names, "Bar.pm,Bar,");
  int32_t a = 0, b = 0;
  tree.Resolve("/Foo/Bar.pm", &a);
  tree.Resolve("/foo/BAR.pm", &b);
  struct stat64 sa, sb;
  platform::FillStat(tree.StatusOf(a), &sa);
  platform::FillStat(tree.StatusOf(b), &sb);
  EXPECT_EQ(sa.st_ino, sb.st_ino);
}

// A program named like its modules' directory ("mojo" and "Mojo/"): both
// stand, as they do on the disk it was packed from.
TEST(StorageTreeTest, AFileAndADirectoryDifferingInCaseBothStand) {
  StorageTree tree;
  tree.AddFile("mojo", Entry(5));
  tree.AddFile("Mojo/Util.pm", Entry(6));
  tree.AddFile("Mojo/resources/entities.txt", Entry(7));
  tree.AddFile("mojo/Other.pm", Entry(8));  // into "Mojo/", as a lookup of mojo/other.pm finds it
  tree.AddFile("MOJO", Entry(9));           // a second file of the name "mojo"
  tree.AddFile("Mojo", Entry(10));          // the directory's very name
  const struct {
    const char* below;
    StorageTree::Result result;
    int64_t size;  // of a file; -1 for a directory
  } cases[] = {
      {"/mojo", StorageTree::Result::kFound, 5},
      {"/Mojo", StorageTree::Result::kFound, -1},
      {"/Mojo/", StorageTree::Result::kFound, -1},
      {"/MOJO", StorageTree::Result::kFound, 5},
      {"/Mojo/resources/entities.txt", StorageTree::Result::kFound, 7},
      {"/mojo/util.pm", StorageTree::Result::kFound, 6},
      {"/Mojo/Other.pm", StorageTree::Result::kFound, 8},
      {"/mojo/Other.pm", StorageTree::Result::kFound, 8},
      {"/mojo/x", StorageTree::Result::kMissing, 0},
  };
  for (const auto& c : cases) {
    int32_t node = -1;
    ASSERT_EQ(tree.Resolve(c.below, &node), c.result) << c.below;
    if (c.result != StorageTree::Result::kFound) continue;
    EXPECT_EQ(tree.node(node).directory, c.size < 0) << c.below;
    if (c.size >= 0) {
      EXPECT_EQ(tree.node(node).entry.length(), c.size) << c.below;
    }
  }
  std::string names;
  for (int32_t child : tree.node(0).children) names += tree.node(child).name + ",";
  EXPECT_EQ(names, "mojo,Mojo,");
  // Only a file of the very name stops a path: none of another case is there.
  StorageTree alone;
  alone.AddFile("app", Entry(1));
  alone.AddFile("app/x.pm", Entry(2));
  alone.AddFile("APP/y.pm", Entry(3));
  int32_t node = -1;
  EXPECT_EQ(alone.Resolve("/app/x.pm", &node), StorageTree::Result::kMissing);  // ran through "app"
  EXPECT_EQ(alone.Resolve("/APP/y.pm", &node), StorageTree::Result::kFound);
  EXPECT_EQ(alone.Resolve("/app", &node), StorageTree::Result::kFound);
  EXPECT_FALSE(alone.node(node).directory);
}

// Perl looks below the storage directory at start; those looks are answered
// before the tree is built, and must agree with the tree once it is.
TEST(StorageTreeTest, AnswersWithoutTheTreeAgreeWithTheTree) {
  std::vector<archive::IndexedEntry> entries = {
      {"main.pl", "", 10, 1}, {"Foo/Bar.pm", "", 20, 1},
      {"Data.pm", "auto/share/dist/App/Data.pm", 30, 1},  // placed elsewhere
      {"x.txt", "./x.txt", 40, 1}};
  std::string damage;
  const OpenedArchive archive(platform::kNoFile, "", platform::FileIdentity(),
                              archive::EntryIndex::FromBytes(archive::BuildEntryIndex(entries, "", 41),
                                                             0, -1, &damage));
  const char* paths[] = {"/5.36.0/x86_64-linux-gnu-thread-multi", "/5.36.0", "/x86_64-linux-gnu-thread-multi",
                         "/Foo", "/foo/bar.pm", "/FOO/Missing.pm", "/auto/share", "/AUTO/share/dist/App/Data.pm",
                         "/Data.pm", "/x.txt", "/./x.txt", "//Foo/./Bar.pm", "/../Foo", "/Missing/../Foo",
                         "/main.pl/x", "", "/"};
  std::vector<bool> lacks;
  for (const char* path : paths) lacks.push_back(archive.TreeSurelyLacks(path));
  EXPECT_TRUE(lacks[0]);
  EXPECT_TRUE(lacks[1]);
  const StorageTree* tree = &archive.tree();
  for (size_t i = 0; i < lacks.size(); ++i) {
    int32_t node = 0;
    if (lacks[i]) {
      EXPECT_EQ(tree->Resolve(paths[i], &node), StorageTree::Result::kMissing) << paths[i];
    }
  }
  // The manifest's places stand: the file placed elsewhere is there only.
  int32_t node = 0;
  EXPECT_EQ(tree->Resolve("/auto/share/dist/App/Data.pm", &node), StorageTree::Result::kFound);
  EXPECT_EQ(tree->Resolve("/Data.pm", &node), StorageTree::Result::kMissing);
  EXPECT_EQ(tree->Resolve("/Foo/Bar.pm", &node), StorageTree::Result::kFound);
  EXPECT_FALSE(archive.TreeSurelyLacks("/5.36.0"));  // the tree answers from now on
}

}  // namespace
