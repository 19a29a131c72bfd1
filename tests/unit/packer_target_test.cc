// What the packer asks a target instead of asking which system it is: the
// names of XS objects, which files are shared objects, which system a
// runtime belongs to, and where files are looked up for a perl the tracer's
// own stands in for. And the -X rule that an XS object goes with its module.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/exclusions.h"
#include "packer/target.h"

namespace {

using Names = std::vector<std::string>;

const packer::TargetSystem& System(const char* name) {
  const packer::TargetSystem* system = packer::FindTargetSystem(name);
  EXPECT_NE(system, nullptr) << name;
  return *system;
}

TEST(PackerTarget, NamesObjectsAsEachSystemsLoaderLooksForThem) {
  const packer::TargetSystem& linux_system = System("linux");
  const packer::TargetSystem& windows = System("windows");
  EXPECT_EQ(linux_system.XsObjectName("List/Util.pm"), "auto/List/Util/Util.so");
  EXPECT_EQ(windows.XsObjectName("List/Util.pm"), "auto/List/Util/Util.dll");
  // An object this machine's perl loaded, by the target's name.
  EXPECT_EQ(windows.SystemObjectName("auto/POSIX/POSIX.so"), "auto/POSIX/POSIX.dll");
  EXPECT_EQ(windows.SystemObjectName("auto/POSIX/POSIX.bs"), "auto/POSIX/POSIX.bs");

  const struct {
    const packer::TargetSystem& system;
    const char* name;
    bool shared;
  } cases[] = {
      {linux_system, "libz.so", true},        {linux_system, "Util.SO", false},
      {linux_system, "zlib1.dll", false},     {windows, "zlib1.dll", true},
      {windows, "ZLIB1.DLL", true},    {windows, "libz.so", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.system.IsSharedObjectName(c.name), c.shared) << c.system.name << " " << c.name;
  }
  EXPECT_EQ(packer::FindTargetSystem("macos"), nullptr);
}

TEST(PackerTarget, TellsTheSystemFromTheRuntimeImage) {
  std::string pe(0x200, '\0');
  pe.replace(0, 2, "MZ");
  pe[0x3c] = static_cast<char>(0x80);
  pe.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
  EXPECT_STREQ(packer::SystemOfRuntime(pe).name, "windows");
  std::string i386 = pe;
  i386.replace(0x84, 2, std::string("\x4c\x01", 2));  // not the AMD64 machine
  EXPECT_STREQ(packer::SystemOfRuntime(i386).name, "linux");
  EXPECT_STREQ(packer::SystemOfRuntime("\x7f" "ELF and the rest").name, "linux");
}

TEST(PackerTarget, LooksFilesUpInTheTargetPerlsDirectoriesNotTheTracers) {
  const Names traced = {"/work/app/lib", "/usr/local/share/perl/5.36", "/usr/share/perl/5.36"};
  packer::TargetPerl own;
  EXPECT_EQ(own.SearchPath(traced), traced);
  packer::TargetPerl tree;
  tree.is_tracer_perl = false;
  tree.tracer_dirs = {"/usr/local/share/perl/5.36", "/usr/share/perl/5.36"};
  tree.library_dirs = {"/tree/site/lib", "/tree/lib"};
  EXPECT_EQ(tree.SearchPath(traced), (Names{"/work/app/lib", "/tree/site/lib", "/tree/lib"}));
}

TEST(PackerExclusions, LeaveOutModulesNamespacesAndTheirObjects) {
  packer::Exclusions excluded;
  excluded.Add("Foo::Bar");
  excluded.Add("Baz::");
  const struct {
    const char* relative_name;
    bool covered;
  } cases[] = {
      {"Foo/Bar.pm", true},          {"auto/Foo/Bar/Bar.so", true},
      {"auto/Foo/Bar/autosplit.ix", true}, {"Foo/Bar/Inner.pm", false},
      {"Foo.pm", false},             {"Baz.pm", true},
      {"Baz/Deep/Er.pm", true},      {"auto/Baz/Deep/Deep.dll", true},
      {"Bazaar.pm", false},
  };
  for (const auto& c : cases) EXPECT_EQ(excluded.Covers(c.relative_name), c.covered) << c.relative_name;

  // The first use of each left-out module is the one reported.
  excluded.NoteUse("Foo/Bar.pm", "");
  excluded.NoteUse("Foo/Bar.pm", "/lib/Other.pm");
  Names warnings;
  excluded.ReportUses([&](const std::string& text) { warnings.push_back(text); });
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("-X Foo::Bar: left out, but the program loads it while compiling"),
            std::string::npos)
      << warnings[0];
}

}  // namespace
