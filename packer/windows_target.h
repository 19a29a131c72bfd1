// Packing for Windows on this machine: the Windows perl tree that supplies
// every packed file, and the checks that the runtime copied is a Windows
// executable.
#ifndef TARVONIX_PACKER_WINDOWS_TARGET_H_
#define TARVONIX_PACKER_WINDOWS_TARGET_H_

#include <string>
#include <vector>

namespace packer {

// Where the Windows perl tree is looked for when --windows-perl is not given
// and $TARVONIX_WINDOWS_PERL is not set.
constexpr char kDefaultWindowsPerl[] = "/var/cache/tarvonix/windows-perl-5.36.0-7+deb12u3";
constexpr char kWindowsPerlVariable[] = "TARVONIX_WINDOWS_PERL";

// A perl built for Windows, as its installation lays it out: bin/ holds
// perl.exe, the perl DLL (perl536.dll) and the C and C++ runtime DLLs the
// perl DLL imports; lib/ (and site/lib/ when present) the modules, XS modules
// as lib/auto/X/Y/Y.dll; lib/Config.pm describes MSWin32.
struct WindowsPerlTree {
  std::string root;
  // Its library directories in the order its perl searches them.
  std::vector<std::string> library_dirs;
  // Every DLL of bin/: the runtime writes them out and loads the perl DLL
  // from them.
  std::vector<std::string> bin_libraries;
};

// Reads the tree at `root`; false with a one-line reason in `error` when it
// is missing or is not a Windows perl.
bool OpenWindowsPerlTree(const std::string& root, WindowsPerlTree* tree, std::string* error);

// What pack and verify say about where an executable for Windows runs.
constexpr char kWindowsDescription[] = "runs on Windows x86-64";

// This machine's perl directories: the include path that `runtime`, run as
// a plain perl, has without -I and PERL5LIB. Files that tracing finds there
// are looked up by their relative names in the Windows tree instead. False
// when it could not be run.
bool HostPerlDirectories(const std::string& runtime, std::vector<std::string>* dirs);

// Whether `image` starts as a Windows x86-64 executable does (an MZ header
// whose PE header names the AMD64 machine).
bool IsWindowsExecutable(const std::string& image);

// The name perl's loader looks for an XS module's object under on Windows:
// auto/Foo/Bar/Bar.so -> auto/Foo/Bar/Bar.dll. Other names are kept.
std::string WindowsObjectName(const std::string& object_name);
// The object of the XS module in `module_file` (Foo/Bar.pm) for the target:
// auto/Foo/Bar/Bar.so, or .dll for Windows.
std::string TargetXsObjectName(const std::string& module_file, bool windows);

}  // namespace packer

#endif  // TARVONIX_PACKER_WINDOWS_TARGET_H_
