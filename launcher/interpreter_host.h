// Drives the embedded interpreter through its life cycle: create, parse,
// run, destroy, each guarded against what the interpreter may raise.
//
// The interpreter library is reached only through InterpreterLibrary, a
// table of its embedding calls. The runtime fills it with perl's own
// (perl_interpreter.cc); tests fill it with fakes to provoke the failures
// that cannot be caused from outside (an allocation yielding null, an
// exception during construction).
#ifndef TARVONIX_LAUNCHER_INTERPRETER_HOST_H_
#define TARVONIX_LAUNCHER_INTERPRETER_HOST_H_

// The extension initialiser the interpreter calls while parsing.
using ExtensionInitialiser = void (*)(void* interpreter);

struct InterpreterLibrary {
  void* (*alloc)();
  void (*construct)(void* interpreter);
  int (*parse)(void* interpreter, ExtensionInitialiser init, int argc, char** argv, char** env);
  int (*run)(void* interpreter);
  int (*destruct)(void* interpreter);
  void (*free)(void* interpreter);
};

// The one live interpreter, from creation to destruction; null otherwise.
extern void* CurrentInterpreter;

class InterpreterHost {
 public:
  explicit InterpreterHost(const InterpreterLibrary& library) : library_(library) {}
  // True when an interpreter exists afterwards. Prints "Error: Unable to
  // construct data structures" or "Error: Unable to allocate memory" on
  // standard error when construction or allocation raise.
  bool Create();
  // The parse status; an integer raised is the status, anything else prints
  // "Error: Parse exception" and gives -1. errno is 0 afterwards.
  int Parse(ExtensionInitialiser init, int argc, char** argv, char** env);
  // The run status; likewise "Error: Runtime exception" and -1.
  int Run();
  // Destroys the interpreter, swallowing exceptions. Returns the status that
  // destruction reports (END blocks run there and may change it), or nothing
  // when destruction raised.
  bool Destroy(int* final_status);
  // Whether the parse or the run ended by an exception.
  bool ended_by_exception() const { return ended_by_exception_; }

 private:
  const InterpreterLibrary& library_;
  bool ended_by_exception_ = false;
};

#endif  // TARVONIX_LAUNCHER_INTERPRETER_HOST_H_
