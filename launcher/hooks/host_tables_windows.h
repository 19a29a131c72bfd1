// The Windows runtime's hooks: the host tables perl536.dll is made with
// (host_tables_windows.cc says which entries the runtime answers).
#ifndef TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_
#define TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_

// The loaded perl DLL (its exported data is looked up there).
void SetPerlLibrary(void* library);
// perl_alloc, with the runtime's tables: the new interpreter, or nullptr.
void* AllocateWithHostTables();

#endif  // TARVONIX_LAUNCHER_HOOKS_HOST_TABLES_WINDOWS_H_
