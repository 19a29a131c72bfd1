// The Windows runtime's hooks: entries of the function tables through which
// perl536.dll calls the OS (host_tables_windows.cc says which).
#ifndef TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_
#define TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_

#include <string>

// Puts the runtime's entries into the loaded perl DLL's tables; before any
// interpreter is made. False, with the reason in `error`, when it cannot.
bool InstallHostTables(void* perl_library, std::string* error);

#endif  // TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_
