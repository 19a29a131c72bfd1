// Where the embedded interpreter meets the storage layer. See
// interpreter_hooks.cc for how and why each hook is installed.
#ifndef TARVONIX_STORAGE_INTERPRETER_HOOKS_H_
#define TARVONIX_STORAGE_INTERPRETER_HOOKS_H_

// Once per process, before any interpreter exists.
void InstallInterpreterHooks();
// Right after the interpreter object has been constructed.
void InterpreterConstructed(void* interpreter);
// From the extension initialiser, while the interpreter parses: the include
// list is set up and the program is not compiled yet.
void InterpreterParsing(void* interpreter);

#endif  // TARVONIX_STORAGE_INTERPRETER_HOOKS_H_
