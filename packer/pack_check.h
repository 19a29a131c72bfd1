// The check after packing: the written executable compiled (and with -x run
// with the training arguments) where this machine's perl is hidden, in a
// private mount namespace. Every file it would still take from the disk is
// named, as its advice lines and perl's errors name it, with the option
// that packs it.
#ifndef TARVONIX_PACKER_PACK_CHECK_H_
#define TARVONIX_PACKER_PACK_CHECK_H_

#include <string>
#include <vector>

namespace packer {

struct CheckRequest {
  std::string executable;              // the written executable
  std::string tracer;                  // the runtime as a plain perl: whose directories to hide
  bool run = false;                    // also run it with `arguments` (-x)
  std::vector<std::string> arguments;
};

// What the check found: one line per file ("Foo/Bar.pm would come from the
// disk: add it with -M Foo::Bar"), and whether it could run at all (false:
// no private namespace here, with the cause in `skipped`).
struct CheckResult {
  bool ran = false;
  std::string skipped;
  std::vector<std::string> findings;
};

CheckResult CheckExecutable(const CheckRequest& request);

// The findings in a run's standard output and errors (advice lines, perl's
// "Can't locate" and "Can't load" messages), each with the option that packs
// what it names.
std::vector<std::string> FindingsOf(const std::string& output, const std::string& errors);

}  // namespace packer

#endif  // TARVONIX_PACKER_PACK_CHECK_H_
