/*
 * Runs the packed executable with this machine's perl hidden and turns what it prints into advice
 * about files it would still read from disk. CheckExecutable asks the tracer for its absolute @INC
 * directories and $Config{perlpath}, then runs the executable once with -tvx_compile and, when
 * asked, again with the training arguments, each through RunProgramHiding. FindingsOf reads each
 * run's advice lines and perl's error messages. AddFinding keeps the merged list in first-seen
 * order without duplicates.
 */
#include "packer/pack_check.h"

#include "packer/module_names.h"
#include "platform/platform.h"
#include "platform/private_mounts.h"
#include "util/strings.h"

namespace packer {

namespace {

// The runtime's perl, asked as a plain perl: its own directories (its @INC
// as built, no program's) and the perl executable its Config names.
std::vector<std::string> PerlPaths(const std::string& tracer) {
  std::string output, errors;
  const int status = platform::RunProgram(
      {tracer, "-MConfig", "-e",
       "print join qq{\\0}, (grep { !ref && m{^/} } @INC), $Config{perlpath}, qq{}"},
      &output, &errors);
  // A nonzero status or a failure to run gives an empty list, which CheckExecutable reports as
  // skipped.
  if (status != 0) return {};
  return util::NulTerminatedFields(output);
}

void AddFinding(std::vector<std::string>* findings, const std::string& finding) {
  // A linear search keeps findings in the order they were first seen.
  for (const std::string& have : *findings) {
    if (have == finding) return;
  }
  findings->push_back(finding);
}

}  // namespace

std::vector<std::string> FindingsOf(const std::string& output, const std::string& errors) {
  std::vector<std::string> findings;
  for (const std::string& line : util::SplitWords(output, "\n")) {
    // use Foo::Bar;    #tarvonix
    if (util::StartsWith(line, "use ") && util::EndsWith(line, "#tarvonix")) {
      // The module runs from offset 4 to the first ';': "use Foo::Bar;    #tarvonix" gives
      // Foo::Bar and the advice "Foo/Bar.pm came from the disk: add it with -M Foo::Bar".
      const std::string module = line.substr(4, line.find(';') - 4);
      AddFinding(&findings, ModuleFileName(module) + " came from the disk: add it with -M " + module);
    } else if (util::StartsWith(line, "#tarvonix_include ")) {
      // 18 is the length of "#tarvonix_include ", and the path is the rest of the line.
      const std::string path = line.substr(18);
      AddFinding(&findings, path + " came from the disk: add it with a \"#tarvonix_include " + path +
                                "\" line in the script");
    }
  }
  for (const std::string& line : util::SplitWords(errors, "\n")) {
    // Can't locate Foo/Bar.pm in @INC (...)
    const std::string locate = "Can't locate ";
    const size_t at = line.find(locate);
    // "Can't locate loadable object ..." lines are left to the branch below.
    if (at != std::string::npos && line.compare(at + locate.size(), 9, "loadable ") != 0) {
      const size_t begin = at + locate.size();
      const std::string file = line.substr(begin, line.find(' ', begin) - begin);
      // A relative .pm path becomes a -M module, e.g. "Can't locate Foo/Bar.pm in @INC" gives
      // Foo::Bar; absolute paths and non-.pm files get #tarvonix_include advice.
      if (util::EndsWith(file, ".pm") && file.find('/') != 0) {
        const std::string module = ModuleNameOfFile(file);
        AddFinding(&findings, file + " is missing: add it with -M " + module);
      } else {
        AddFinding(&findings, file + " is missing: add it with a \"#tarvonix_include " + file +
                                  "\" line in the script");
      }
    }
    // Can't locate loadable object for module Foo::Bar in @INC
    const std::string loadable = "loadable object for module ";
    const size_t object = line.find(loadable);
    if (object != std::string::npos) {
      const size_t begin = object + loadable.size();
      // The module name ends at the next space, so "...for module Foo::Bar in @INC" gives
      // Foo::Bar.
      const std::string module = line.substr(begin, line.find(' ', begin) - begin);
      AddFinding(&findings, "the XS object of " + module + " is missing: add it with -M " + module);
    }
    // Can't load '/x/auto/Foo/Foo.so' for module Foo: libbar.so.1: cannot open shared object file
    const size_t shared = line.find(": cannot open shared object file");
    if (util::StartsWith(line, "Can't load '") && shared != std::string::npos) {
      // The library is the text between the last ": " before the message and the message itself;
      // "...for module Foo: libbar.so.1: cannot open shared object file" gives libbar.so.1.
      const size_t colon = line.rfind(": ", shared - 1);
      const std::string library = line.substr(colon + 2, shared - colon - 2);
      AddFinding(&findings, library + " is missing: add it with -l " + library);
    }
  }
  return findings;
}

CheckResult CheckExecutable(const CheckRequest& request) {
  CheckResult result;
  const std::vector<std::string> hidden = PerlPaths(request.tracer);
  if (hidden.empty()) {
    result.skipped = "cannot ask " + request.tracer + " for its perl's directories";
    return result;
  }
  std::string executable = request.executable;
  // A "./" prefix makes a bare file name name the file in the current directory.
  if (executable.find('/') == std::string::npos) executable = "./" + executable;
  // The compile run always comes first, and with request.run the training run follows.
  std::vector<std::vector<std::string>> runs{{executable, "-tvx_compile"}};
  if (request.run) {
    std::vector<std::string> run{executable};
    run.insert(run.end(), request.arguments.begin(), request.arguments.end());
    runs.push_back(run);
  }
  for (const std::vector<std::string>& run : runs) {
    std::string output, errors, reason;
    // The runs' exit statuses are ignored and only their output counts; without a private
    // namespace the check stops at once, with ran still false.
    const int status = platform::RunProgramHiding(run, hidden, &output, &errors, &reason);
    if (status == platform::kNoPrivateNamespace) {
      result.skipped = "no private mount namespace (" + reason + ")";
      return result;
    }
    for (const std::string& finding : FindingsOf(output, errors)) AddFinding(&result.findings, finding);
  }
  // ran is true even when no finding was made.
  result.ran = true;
  return result;
}

}  // namespace packer
