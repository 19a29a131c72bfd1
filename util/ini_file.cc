// A small reader of INI ("profile") files with the conventions users expect:
// [Section] headers and key=value lines, names matched case-insensitively,
// white space trimmed, ';' and '#' lines are comments, first key wins.
#include "util/ini_file.h"

#include <strings.h>

#include <cstdlib>

#include "platform/files.h"
#include "util/strings.h"

namespace util {

IniFile IniFile::ReadTrusted(const std::string& path, size_t max_size) {
  IniFile file;
  if (!platform::ReadTrustedFile(path, &file.contents_, max_size)) file.contents_.clear();
  return file;
}

std::optional<std::string> IniFile::Lookup(const std::string& section,
                                           const std::string& key) const {
  const std::string& contents = contents_;
  bool in_section = false;
  size_t start = 0;
  while (start <= contents.size()) {
    size_t end = contents.find('\n', start);
    if (end == std::string::npos) end = contents.size();
    std::string line = Trim(contents.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      in_section = strcasecmp(name.c_str(), section.c_str()) == 0;
      continue;
    }
    if (!in_section) continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    if (strcasecmp(Trim(line.substr(0, equals)).c_str(), key.c_str()) == 0)
      return Trim(line.substr(equals + 1));
  }
  return std::nullopt;
}

int IniFile::Integer(const std::string& section, const std::string& key, int default_value) const {
  std::optional<std::string> value = Lookup(section, key);
  if (!value) return default_value;
  // Decimal with an optional sign; anything that is not a number reads as 0.
  const char* text = value->c_str();
  char* end = nullptr;
  long long number = strtoll(text, &end, 10);
  if (end == text) return 0;
  if (number > 2147483647LL) return 2147483647;
  if (number < -2147483647LL - 1) return -2147483647 - 1;
  return static_cast<int>(number);
}

std::string IniFile::Text(const std::string& section, const std::string& key,
                          const std::string& default_value) const {
  std::optional<std::string> value = Lookup(section, key);
  return value ? *value : default_value;
}

}  // namespace util
