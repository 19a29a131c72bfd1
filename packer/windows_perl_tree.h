// The Windows perl tree that supplies every file of an executable packed
// for Windows on this machine, and how a Windows executable is told apart.
#ifndef TARVONIX_PACKER_WINDOWS_PERL_TREE_H_
#define TARVONIX_PACKER_WINDOWS_PERL_TREE_H_

#include <string>

#include "packer/target.h"

namespace packer {

// Where the Windows perl tree is looked for when --windows-perl is not given
// and $TARVONIX_WINDOWS_PERL is not set.
constexpr char kDefaultWindowsPerl[] = "/var/cache/tarvonix/windows-perl-5.36.0-7+deb12u3";
constexpr char kWindowsPerlVariable[] = "TARVONIX_WINDOWS_PERL";

// Reads the perl built for Windows at `root`, as its installation lays it
// out: bin/ holds perl.exe, the perl DLL (perl536.dll) and the C and C++
// runtime DLLs the perl DLL imports; lib/ (and site/lib/ when present) the
// modules, XS modules as lib/auto/X/Y/Y.dll; lib/Config.pm describes MSWin32.
// Its library directories are those, in the order its perl searches them,
// and its own libraries every DLL of bin/ (the runtime writes them out and
// loads the perl DLL from them). False with a one-line reason in `error`
// when it is missing or is not a Windows perl.
bool OpenWindowsPerlTree(const std::string& root, TargetPerl* perl, std::string* error);

// Whether `image` starts as a Windows x86-64 executable does (an MZ header
// whose PE header names the AMD64 machine).
bool IsWindowsExecutable(const std::string& image);

}  // namespace packer

#endif  // TARVONIX_PACKER_WINDOWS_PERL_TREE_H_
