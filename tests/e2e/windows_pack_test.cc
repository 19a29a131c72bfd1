// Packing a Windows executable on this machine (pack --target windows): every
// packed file comes from the Windows perl tree or the program's own
// directories, never from this machine's perl; the perl DLLs go in at the
// archive's root, XS objects as .dll files; list and verify read the result;
// what has no meaning for Windows is refused. Nothing here runs Windows code:
// the tree and the runtime are stand-ins made in the scratch directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The smallest file that passes for a Windows x86-64 executable: an MZ
// header pointing at a PE header for the AMD64 machine.
std::string StandInWindowsRuntime() {
  std::string image(0x200, '\0');
  image.replace(0, 2, "MZ");
  image[0x3c] = static_cast<char>(0x80);
  image.replace(0x80, 6, std::string("PE\0\0\x64\x86", 6));
  return image;
}

// A Windows perl tree at `root`, made from this machine's perl: the
// pure-Perl files that loading `modules` reads (every File::Spec flavour
// among them), a Config.pm for MSWin32, stand-in DLLs for the XS objects and
// for bin/. Modules left out of `modules` are missing from it.
void MakeWindowsPerlTree(const e2e::ScratchDir& dir, const std::string& root,
                         const std::vector<std::string>& modules) {
  std::vector<std::string> argv{
      "perl", "-e",
      "for (@ARGV) { eval \"require $_; 1\" or die $@ }"
      " print \"$_\\t$INC{$_}\\n\" for sort keys %INC;"
      " print \"\\t$_\\n\" for @DynaLoader::dl_shared_objects"};
  argv.insert(argv.end(), modules.begin(), modules.end());
  const e2e::RunResult loaded = e2e::Run(argv);
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const std::string stand_in_dll = "MZ stand-in DLL";
  size_t start = 0;
  while (start < loaded.out.size()) {
    const size_t end = loaded.out.find('\n', start);
    const std::string line = loaded.out.substr(start, end - start);
    start = end + 1;
    const size_t tab = line.find('\t');
    if (tab == 0) {
      // auto/List/Util/Util.so -> lib/auto/List/Util/Util.dll
      const std::string object = line.substr(line.find("/auto/") + 1);
      dir.Write(root + "/lib/" + object.substr(0, object.size() - 3) + ".dll", stand_in_dll);
    } else if (tab != std::string::npos && line.compare(0, 6, "Config") != 0) {
      dir.Write(root + "/lib/" + line.substr(0, tab), e2e::ReadFile(line.substr(tab + 1)));
    }
  }
  dir.Write(root + "/lib/Config.pm",
            "package Config;\nour %Config = (\n    archname => 'MSWin32-x64-multi-thread',\n"
            "    osname => 'MSWin32',\n);\n1;\n");
  for (const char* name : {"perl536.dll", "libgcc_s_seh-1.dll", "libstdc++-6.dll"}) {
    dir.Write(root + "/bin/" + name, stand_in_dll);
  }
  dir.Write(root + "/bin/perl.exe", StandInWindowsRuntime());
}

TEST(WindowsPack, TakesEveryFileFromTheWindowsTreeOrTheProgram) {
  e2e::ScratchDir dir;
  // Text::Wrap is this machine's only: the packer says so and leaves it out.
  MakeWindowsPerlTree(dir, "winperl",
                      {"strict", "warnings", "List::Util", "File::Spec", "File::Spec::Win32",
                       "POSIX", "lib"});
  const std::string runtime = dir.Write("tarvonix-run.exe", StandInWindowsRuntime());
  dir.Write("lib/My/Thing.pm", "package My::Thing; use strict; sub hi { 'hi' } 1;\n");
  dir.Write("extra/zlib1.dll", "MZ stand-in library");
  const std::string script = dir.Write(
      "app.pl",
      "use strict; use warnings; use lib 'lib'; use My::Thing;\n"
      "use List::Util qw(sum); use File::Spec; use POSIX qw(floor);\n"
      "use Text::Wrap;\n"
      "print File::Spec->catfile('a', 'b'), ' ', sum(1, 2), ' ', floor(2.5), \"\\n\";\n");

  e2e::RunOptions in_dir;
  in_dir.cwd = dir.path();
  in_dir.env["TARVONIX_WINDOWS_PERL"] = dir.Path("winperl");
  const e2e::RunResult packed =
      e2e::Run({e2e::PackerPath(), "pack", "--target", "windows", "--runtime", runtime, "-v", "-l",
                dir.Path("extra/zlib1.dll"), script},
               in_dir);
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_TRUE(Contains(packed.err, "tarvonix: warning: Text/Wrap.pm is not in the Windows perl"))
      << packed.err;
  EXPECT_TRUE(Contains(packed.out, "runs on Windows x86-64")) << packed.out;
  // --why ("  NAME  SOURCE  [WHY]"): every packed file's source is in the
  // scratch directory (named relative to it after `use lib 'lib'`).
  size_t listed_files = 0;
  for (size_t start = 0, end; start < packed.out.size(); start = end + 1) {
    end = packed.out.find('\n', start);
    const std::string line = packed.out.substr(start, end - start);
    if (line.compare(0, 2, "  ") != 0) continue;
    ++listed_files;
    const size_t name_end = line.find(' ', 2);
    const size_t source_start = line.find_first_not_of(' ', name_end);
    const std::string source = line.substr(source_start, line.find(' ', source_start) - source_start);
    EXPECT_TRUE(source[0] != '/' || source.compare(0, dir.path().size() + 1, dir.path() + "/") == 0)
        << "packed from elsewhere: " << line;
  }
  EXPECT_GT(listed_files, 5u) << packed.out;

  const std::string exe = dir.Path("app.exe");
  const std::string image = e2e::ReadFile(exe);
  const std::string runtime_image = StandInWindowsRuntime();
  EXPECT_EQ(image.compare(0, runtime_image.size(), runtime_image), 0) << "not a copy of the runtime";

  const e2e::RunResult listed = e2e::Packer({"list", "app.exe"}, dir.path());
  ASSERT_EQ(listed.status, 0) << listed.err;
  for (const char* name : {" perl536.dll\n", " libgcc_s_seh-1.dll\n", " libstdc++-6.dll\n",
                           " auto/List/Util/Util.dll\n", " auto/POSIX/POSIX.dll\n",
                           " auto/POSIX/zlib1.dll\n", " File/Spec/Win32.pm\n", " My/Thing.pm\n",
                           " List/Util.pm\n"}) {
    EXPECT_TRUE(Contains(listed.out, name)) << name << " missing:\n" << listed.out;
  }
  EXPECT_FALSE(Contains(listed.out, ".so\n")) << listed.out;
  EXPECT_FALSE(Contains(listed.out, "Text/Wrap.pm")) << listed.out;
  EXPECT_FALSE(Contains(listed.out, " perl.exe\n")) << listed.out;

  const e2e::RunResult verified = e2e::Packer({"verify", "app.exe"}, dir.path());
  EXPECT_EQ(verified.status, 0) << verified.err;
  EXPECT_TRUE(Contains(verified.out, ": OK (")) << verified.out;
  EXPECT_TRUE(Contains(verified.out, "runs on Windows x86-64")) << verified.out;
}

TEST(WindowsPack, RefusesWhatHasNoMeaningForWindows) {
  e2e::ScratchDir dir;
  MakeWindowsPerlTree(dir, "winperl", {"strict"});
  const std::string runtime = dir.Write("tarvonix-run.exe", StandInWindowsRuntime());
  dir.Write("app.pl", "use strict; print 1;\n");
  struct Case {
    std::vector<std::string> options;
    std::string error;  // the one line on standard error starts so
  };
  const std::string tree = dir.Path("winperl");
  const Case cases[] = {
      {{"--windows-perl", dir.Path("none")}, "tarvonix: error: no Windows perl at " + dir.Path("none") + ": no such directory"},
      // This machine's perl is no Windows perl.
      {{"--windows-perl", "/usr"}, "tarvonix: error: no Windows perl at /usr: bin/ holds no perl DLL"},
      {{"--windows-perl", tree, "--compress"}, "tarvonix: error: --compress is not available with --target windows"},
      {{"--windows-perl", tree, "--max-glibc", "2.34"}, "tarvonix: error: --max-glibc does not apply to --target windows"},
      {{"--windows-perl", tree, "--runtime", e2e::RuntimePath()},
       "tarvonix: error: the runtime " + e2e::RuntimePath() + " is not a Windows x86-64 executable"},
      {{"--windows-perl", tree, "--target", "macos"}, "tarvonix: error: --target takes linux or windows, not macos"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"pack", "--target", "windows", "--runtime", runtime};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("app.pl");
    const e2e::RunResult packed = e2e::Packer(arguments, dir.path());
    EXPECT_EQ(packed.status, 1) << c.error;
    EXPECT_EQ(packed.err.compare(0, c.error.size(), c.error), 0) << packed.err;
    EXPECT_EQ(std::count(packed.err.begin(), packed.err.end(), '\n'), 1) << packed.err;
    EXPECT_FALSE(platform::FileExists(dir.Path("app.exe"))) << c.error;
  }
}

}  // namespace
