/*
 * Runs the interpreter library's calls in their needed order: Create (alloc, then construct),
 * Parse, Run, Destroy (destruct, then free). Exceptions never leave these methods: a thrown int
 * becomes the status, anything else prints a message and gives -1, and both set
 * ended_by_exception_.
 */
#include "launcher/interpreter_host.h"

#include <cerrno>
#include <cstdlib>

#include "platform/console.h"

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
  // errno is cleared so that no value left by parsing is seen by what runs next.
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
    // A failure to free is ignored; Destroy still reports success, since destruct finished.
    library_.free(CurrentInterpreter);
  } catch (...) {
  }
  CurrentInterpreter = nullptr;
  return true;
}
