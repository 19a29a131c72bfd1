#include "runtime/config_library_directories.h"

#include <algorithm>

namespace {

// The single-quoted value of `key` ("    key => '...',"), unescaped as perl
// reads such a string (\\ and \' stand for \ and '); empty when none.
std::string QuotedValue(std::string_view text, std::string_view key) {
  const std::string pattern = std::string(key) + " => '";
  for (size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
    // The key starts its line (after indentation), not inside another word.
    size_t start = at;
    while (start > 0 && (text[start - 1] == ' ' || text[start - 1] == '\t')) --start;
    if (start > 0 && text[start - 1] != '\n' && text[start - 1] != '{') continue;
    std::string value;
    for (size_t i = at + pattern.size(); i < text.size(); ++i) {
      if (text[i] == '\'') return value;
      if (text[i] == '\n') break;
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '\'')) ++i;
      value += text[i];
    }
  }
  return std::string();
}

}  // namespace

std::vector<std::string> ConfigLibraryDirectories(std::string_view config_pm) {
  std::vector<std::string> directories;
  for (const char* key : {"privlibexp", "archlibexp"}) {
    std::string value = QuotedValue(config_pm, key);
    if (!value.empty() && std::find(directories.begin(), directories.end(), value) == directories.end())
      directories.push_back(std::move(value));
  }
  return directories;
}
