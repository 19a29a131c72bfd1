// Tracing a Perl program under the runtime: every file the interpreter
// loads while compiling it (and, with -x, while running it and the perls it
// starts).
#ifndef TARVONIX_PACKER_PROGRAM_TRACE_H_
#define TARVONIX_PACKER_PROGRAM_TRACE_H_

#include <string>
#include <vector>

namespace packer {

// Which interpreter showed a file: compiling the program, running it (-x),
// or a perl that the run started through $^X.
enum class TraceOrigin { kCompile, kRun, kChildPerl };

struct TracedFile {
  std::string name;  // the name it was loaded by (relative, as in %INC)
  std::string path;  // the file perl opened for that name
  TraceOrigin origin;
};

// What the interpreter showed about a program it compiled (or ran).
struct Trace {
  std::vector<TracedFile> loaded;           // %INC, each name with the file perl opened
  std::vector<TracedFile> requested;        // every name given to require/use/do (no path)
  std::vector<std::string> include_path;    // @INC at the end (directories only)
  std::vector<TracedFile> shared_objects;   // XS objects DynaLoader loaded (path only)
};

struct TraceRequest {
  std::string runtime;                    // tarvonix-run, used as a plain perl
  std::string script;
  std::vector<std::string> switches;      // the script's perl switches
  std::vector<std::string> include_dirs;  // -I
  bool run = false;                       // run the program too, not only compile it,
                                          // and the perls it starts through $^X
  std::vector<std::string> arguments;     // its arguments when run
  bool verbose = false;
  // A private directory, made and removed by the caller, for the tracer and
  // the records it writes (it is in the traced perls' @INC).
  std::string directory;
};

// Compiles the program under the runtime in stand-alone mode with a small
// tracer loaded first (and, with `run`, runs it once more with its
// arguments), and returns what was loaded. False on failure, with a one-line
// reason in `error` and, when perl itself complained, its messages in
// `perl_messages`.
bool TraceProgram(const TraceRequest& request, Trace* trace, std::string* perl_messages,
                  std::string* error);

}  // namespace packer

#endif  // TARVONIX_PACKER_PROGRAM_TRACE_H_
