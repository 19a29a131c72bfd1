/*
 * Builds and reads the options line. MakeOptionsLine puts the switches first and the script name
 * last, MainScriptName keeps that name a single word, and MainScriptOf reads the last word back
 * through SplitOptionsLine.
 */
#include "archive/options_line.h"

#include <algorithm>

#include "platform/paths.h"
#include "util/strings.h"

namespace archive {

std::vector<std::string> SplitOptionsLine(const std::string& options_line) {
  return util::SplitWords(options_line, " ");
}

std::string MainScriptName(const std::string& script_path) {
  std::string name = platform::BaseName(script_path);
  std::replace(name.begin(), name.end(), ' ', '_');
  if (!name.empty() && name[0] == '-') name[0] = '_';
  return name;
}

std::string MakeOptionsLine(const std::vector<std::string>& switches, const std::string& main_name) {
  std::string line;
  // Each switch is followed by one space, so the name comes last: {"-w", "-T"} with "app.pl" gives
  // "-w -T app.pl".
  for (const std::string& s : switches) line += s + " ";
  return line + main_name;
}

std::string MainScriptOf(const std::string& options_line) {
  const std::vector<std::string> words = SplitOptionsLine(options_line);
  return words.empty() ? std::string() : words.back();
}

}  // namespace archive
