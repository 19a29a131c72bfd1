// perl's own library directories as a Config.pm records them. Modules find
// perl's files through %Config (diagnostics reads pod/perldiag.pod below
// $Config{privlibexp}); a perl whose directories are not compiled into it
// (the Windows perl finds its library beside its DLL) still names in
// Config.pm the places it was installed to, which are what those modules
// look below.
#ifndef TARVONIX_RUNTIME_CONFIG_LIBRARY_DIRECTORIES_H_
#define TARVONIX_RUNTIME_CONFIG_LIBRARY_DIRECTORIES_H_

#include <string>
#include <string_view>
#include <vector>

// The values of privlibexp and archlibexp in the text of a Config.pm (the
// hash configpm writes, each value a single-quoted string), in that order,
// each once; empty when the text holds neither.
std::vector<std::string> ConfigLibraryDirectories(std::string_view config_pm);

#endif  // TARVONIX_RUNTIME_CONFIG_LIBRARY_DIRECTORIES_H_
