// An INI file, read once: `key` of `[section]`.
#ifndef TARVONIX_UTIL_INI_FILE_H_
#define TARVONIX_UTIL_INI_FILE_H_

#include <optional>
#include <string>

namespace util {

// Section and key names match case-insensitively, white space around names
// and values is trimmed, lines starting with ';' or '#' are comments, the
// first occurrence of a key wins. A missing file, section or key gives the
// default. Integers are decimal with an optional sign; text that is not a
// number reads as 0.
class IniFile {
 public:
  // The file's settings only if platform::ReadTrustedFile accepts it (a file
  // that may steer the program) and holds at most `max_size` bytes; else
  // none.
  static IniFile ReadTrusted(const std::string& path, size_t max_size);
  int Integer(const std::string& section, const std::string& key, int default_value) const;
  std::string Text(const std::string& section, const std::string& key,
                   const std::string& default_value) const;

 private:
  std::optional<std::string> Lookup(const std::string& section, const std::string& key) const;
  std::string contents_;  // empty when the file could not be read
};

}  // namespace util

#endif  // TARVONIX_UTIL_INI_FILE_H_
