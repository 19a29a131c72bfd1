// What packing for one target means: the system its executables run on and
// the perl whose files they carry.
//
// The system is a fixed value (Linux, Windows): the runtime copied, how XS
// objects are named, how the libraries they need are found, what floor of
// the system an executable needs and how pack and verify describe it. The
// perl is resolved for each pack: the tracer's own (Linux with this
// machine's perl), or a perl tree that this machine's perl stands in for
// while tracing (a Windows perl tree). Everything else in the packer asks
// the target instead of asking which system it is.
#ifndef TARVONIX_PACKER_TARGET_H_
#define TARVONIX_PACKER_TARGET_H_

#include <string>
#include <vector>

#include "archive/runtime_identity.h"
#include "packer/glibc_floor.h"

namespace packer {

struct PackOptions;
struct TargetPerl;

// A system executables are made for.
struct TargetSystem {
  const char* name;               // as --target names it: "linux"
  const char* title;              // in messages: "Linux"
  const char* executable_suffix;  // of executables and the runtime's file name: "", ".exe"
  const char* xs_object_suffix;   // of the objects perl's loader looks for: ".so", ".dll"
  bool names_ignore_case;         // its file names
  // Whether this machine runs the system: its runtime then traces the
  // program itself, and this machine's loader (ldd, its library
  // directories) tells which libraries an XS object needs and where they
  // are. Otherwise a library is named by its path, and what an object
  // imports is not followed.
  bool runs_here;
  bool reads_compressed_entries;  // its runtime decodes zstd entries (--compress)
  // Its executables start on a C library as old as the newest glibc
  // symbol version they ask for (--max-glibc, "runs on ... glibc >= X").
  bool has_glibc_floor;
  const char* runs_on;            // the description where there is no floor
  // Whether a runtime image is one of its executables (nullptr: any is),
  // and what the runtime must be otherwise.
  bool (*is_executable)(const std::string& image);
  const char* executable_kind;
  // Where its perl comes from when it is not the tracer's: a tree named on
  // the command line (--windows-perl), else by this environment variable,
  // else this default, opened by `open_perl_tree`. nullptr: the tracer's
  // own perl.
  bool (*open_perl_tree)(const std::string& root, TargetPerl* perl, std::string* error);
  const char* perl_tree_variable;
  const char* default_perl_tree;
  // Its executables' length is a multiple of this: signing a Windows
  // executable aligns the signature it appends to 8 bytes, and would
  // otherwise put padding between the archive and the signature.
  size_t executable_alignment;

  // Where perl's loader looks for the XS object of the module whose file is
  // `module_file` (Foo/Bar.pm): auto/Foo/Bar/Bar.so, or Bar.dll.
  std::string XsObjectName(const std::string& module_file) const;
  // The system's name for an object this machine's perl loads:
  // auto/Foo/Foo.so -> auto/Foo/Foo.dll. Other names are kept.
  std::string SystemObjectName(const std::string& object_name) const;
  // Whether `file_name` names a shared object of the system.
  bool IsSharedObjectName(const std::string& file_name) const;
  // What pack and verify say about where an executable runs: "runs on
  // x86-64 Linux with glibc >= 2.34", "runs on Windows x86-64".
  std::string RunsOn(const GlibcFloor& floor) const;
};

// The systems, and "linux or windows" for messages.
const TargetSystem* FindTargetSystem(const std::string& name);
std::string TargetSystemNames();
// The system whose runtime `image` is (verify tells it from the runtime in
// front of the archive); Linux when none claims it.
const TargetSystem& SystemOfRuntime(const std::string& image);

// The perl whose files an executable carries.
struct TargetPerl {
  std::string name;  // in messages: "the Windows perl"
  // Whether the tracer runs this perl: what the trace shows is then what the
  // target loads. Otherwise the tracer's own perl stands in for it: a file
  // the trace found below one of `tracer_dirs` stands for the file of the
  // same relative name in this perl's `library_dirs`, and a name computed
  // while a module loads is never taken as settled by the trace.
  bool is_tracer_perl = true;
  std::vector<std::string> library_dirs;  // in the order this perl searches them
  std::vector<std::string> tracer_dirs;   // the tracer's perl directories
  // Its own shared libraries (the perl DLL and the C runtime's it imports),
  // packed at the archive's root, where the runtime loads them from.
  std::vector<std::string> own_libraries;

  // Where packed files are looked up, from the include path of the trace:
  // the program's own directories (-I, use lib), then this perl's.
  std::vector<std::string> SearchPath(const std::vector<std::string>& traced) const;
};

// One target of one pack.
struct Target {
  const TargetSystem* system = nullptr;
  TargetPerl perl;
  std::string runtime;        // the runtime every executable is a copy of
  std::string runtime_image;  // its bytes
  std::string tracer;         // the runtime run as a plain perl while packing
  // The perl the runtime embeds, from its identity block; unknown for a
  // runtime built without one.
  bool knows_embedded_perl = false;
  archive::RuntimeIdentity embedded_perl;
};

// Where tarvonix finds the runtime it copies when none is named: beside
// itself (a build tree), else in ../lib/tarvonix (an installation);
// `suffix` is the system's executable suffix.
std::string DefaultRuntime(const std::string& suffix);

// The perl on PATH, described as the runtime's identity describes its perl
// ("perl 5.40.0, x86_64-linux, not threaded"), with its path; false when
// there is none or it does not run.
bool DescribePathPerl(std::string* description, std::string* path);

// Resolves the target the options name (--target, --runtime,
// --windows-perl): the system, its perl, the runtime (read) and the tracer;
// options the system has no meaning for (--compress, --max-glibc) are
// refused. False with a one-line reason in `error`.
bool ResolveTarget(const PackOptions& options, Target* target, std::string* error);

}  // namespace packer

#endif  // TARVONIX_PACKER_TARGET_H_
