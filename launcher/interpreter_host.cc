#include "launcher/interpreter_host.h"

#include <cerrno>
#include <cstdlib>

#include "archive/extraction.h"
#include "launcher/launch_options.h"
#include "platform/platform.h"

void* CurrentInterpreter = nullptr;

bool InterpreterHost::Create() {
  try {
    CurrentInterpreter = library_.alloc();
    if (CurrentInterpreter != nullptr) {
      try {
        library_.construct(CurrentInterpreter);
      } catch (...) {
        platform::PrintStderr("%s\n", "Error: Unable to construct data structures");
        library_.free(CurrentInterpreter);
        CurrentInterpreter = nullptr;
      }
    }
  } catch (...) {
    platform::PrintStderr("%s\n", "Error: Unable to allocate memory");
    CurrentInterpreter = nullptr;
  }
  return CurrentInterpreter != nullptr;
}

int InterpreterHost::Parse(ExtensionInitialiser init, int argc, char** argv, char** env) {
  int status;
  try {
    status = library_.parse(CurrentInterpreter, init, argc, argv, env);
  } catch (int raised) {
    status = raised;
    ended_by_exception_ = true;
  } catch (...) {
    platform::WriteStderr("Error: Parse exception\n");
    status = -1;
    ended_by_exception_ = true;
  }
  errno = 0;
  return status;
}

int InterpreterHost::Run() {
  try {
    return library_.run(CurrentInterpreter);
  } catch (int raised) {
    ended_by_exception_ = true;
    return raised;
  } catch (...) {
    platform::WriteStderr("Error: Runtime exception\n");
    ended_by_exception_ = true;
    return -1;
  }
}

bool InterpreterHost::Destroy(int* final_status) {
  try {
    *final_status = library_.destruct(CurrentInterpreter);
  } catch (...) {
    // perl_free is skipped: the interpreter is in an unknown state.
    CurrentInterpreter = nullptr;
    return false;
  }
  try {
    library_.free(CurrentInterpreter);
  } catch (...) {
  }
  CurrentInterpreter = nullptr;
  return true;
}

int RunLaunch(int argc, char** argv, const InterpreterLibrary& library,
              ExtensionInitialiser init) {
  PrepareLaunch(argc, argv);

  InterpreterHost host(library);
  CurrentInterpreter = nullptr;
  if (!host.Create()) std::exit(1);  // files written at start stay on disk

  int status = host.Parse(init, argc, argv, nullptr);
  if (status == 0) status = host.Run();

  // The interpreter runs END blocks while it is destroyed, and they may set
  // the exit status ($?), as under plain perl: take the status it reports
  // then, unless a phase ended by an exception (whose status stands).
  int final_status = status;
  if (host.Destroy(&final_status) && !host.ended_by_exception()) status = final_status;

  archive::LaunchCleanup();
  return status;
}
