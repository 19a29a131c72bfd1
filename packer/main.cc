// The tarvonix command: pack a Perl program into one executable, and look
// into executables made that way.
#include <string>
#include <vector>

#include "packer/commands.h"
#include "packer/pack_progress.h"
#include "platform/platform.h"

namespace packer {

int Fail(const std::string& message) {
  platform::WriteStderr("tarvonix: error: " + message + "\n");
  return 1;
}

void Warn(const std::string& message) {
  MakeRoomForMessage();
  platform::WriteStderr("tarvonix: warning: " + message + "\n");
}

}  // namespace packer

namespace {

constexpr char kHelp[] =
    "usage: tarvonix COMMAND [options] ...\n"
    "\n"
    "Makes a Perl program one self-contained Linux (or, with pack --target\n"
    "windows, Windows) executable.\n"
    "\n"
    "commands:\n"
    "  pack [options] SCRIPT [-- ARGS]   write an executable for SCRIPT\n"
    "  list EXE                          show the archive of an executable\n"
    "  extract EXE [-C DIR]              write its entries below DIR\n"
    "  verify EXE                        check that the runtime can use it\n"
    "\n"
    "\"tarvonix COMMAND --help\" tells more about each command.\n"
    "  -h, --help      this text\n"
    "      --version   the version, and the perl that packed programs embed\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) {
    platform::WriteStderr(kHelp);
    return 2;
  }
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    platform::WriteStdout(kHelp);
    return 0;
  }
  if (command == "--version") {
    // The perl its runtime embeds: the one the build was configured with.
    platform::WriteStdout("tarvonix " TARVONIX_VERSION " (" TARVONIX_PERL_DESCRIPTION ")\n");
    return 0;
  }
  if (command == "pack") return packer::PackCommand(arguments);
  if (command == "list") return packer::ListCommand(arguments);
  if (command == "extract") return packer::ExtractCommand(arguments);
  if (command == "verify") return packer::VerifyCommand(arguments);
  return packer::Fail("unknown command " + command + " (see tarvonix --help)");
}
