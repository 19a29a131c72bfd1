// The options line of an archive: the interpreter switches, then the main
// script's name, separated by spaces (only spaces separate its words).
#ifndef TARVONIX_ARCHIVE_OPTIONS_LINE_H_
#define TARVONIX_ARCHIVE_OPTIONS_LINE_H_

#include <string>
#include <vector>

namespace archive {

// The words of the line, split on runs of spaces.
std::vector<std::string> SplitOptionsLine(const std::string& options_line);

// The name a script is stored and run by: its base name with every space
// made "_" (a space would split it) and a leading "-" made "_" (it would be
// read as a switch).
std::string MainScriptName(const std::string& script_path);

// The line for `switches` and the main script's stored name.
std::string MakeOptionsLine(const std::vector<std::string>& switches, const std::string& main_name);

// The main script's name: the line's last word; empty when it has none.
std::string MainScriptOf(const std::string& options_line);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_OPTIONS_LINE_H_
