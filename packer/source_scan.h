// Reading Perl source text for what it loads, without running it.
//
// Programs load optional modules at run time (`eval { require Digest::MD5 }`,
// `eval "use JSON::XS; 1"`), which compiling the program never shows. The
// scanner looks for the literal forms of loading anywhere in the code,
// strings included, so those are found too; the caller keeps only modules
// that are installed, which makes a false match cheap. POD and everything
// after __END__/__DATA__ are skipped, and so are whole-line comments, except
// for the "#tarvonix_include PATH" lines that ask for a file by hand.
//
// Header-only so that the unit tests, which link only the core library, can
// test it directly.
#ifndef TARVONIX_PACKER_SOURCE_SCAN_H_
#define TARVONIX_PACKER_SOURCE_SCAN_H_

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "archive/entry_naming.h"
#include "util/strings.h"

namespace packer {

struct SourceNeeds {
  std::vector<std::string> modules;   // module names, as Foo::Bar
  std::vector<std::string> files;     // relative names for require/do, as Foo/bar.pl
  bool runs_perl = false;             // starts perl through $^X
  // Module names written as literal arguments of a use: (used module, name)
  // for use Mojo::Base 'Mojolicious'. Loaded only where the used module's
  // own import loads what it is given (ComputedLoads::import_loads).
  std::vector<std::pair<std::string, std::string>> import_arguments;
};

// An XS module that a module's text boots, as XSLoader::load or bootstrap.
struct XsLoad {
  std::string module;  // Foo::Bar
};

namespace scan_detail {

inline bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool IsWordStart(char c) { return IsWordChar(c) && !(c >= '0' && c <= '9'); }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

using util::StartsWith;

inline std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The code with POD, whole-line comments and the text after __END__ or
// __DATA__ blanked (line breaks kept, so positions stay on their lines).
// Include requests met on the way are collected.
inline std::string CodeOnly(std::string_view text, std::vector<std::string>* includes) {
  std::string code;
  code.reserve(text.size());
  bool in_pod = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(start, next - start);
    start = next;
    std::string_view body = line;
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    if (in_pod) {
      if (StartsWith(body, "=cut") && (body.size() == 4 || !IsWordChar(body[4]))) in_pod = false;
      code += '\n';
      continue;
    }
    if (body.size() >= 2 && body[0] == '=' && IsWordStart(body[1])) {
      in_pod = !StartsWith(body, "=cut");
      code += '\n';
      continue;
    }
    if (body == "__END__" || body == "__DATA__" || StartsWith(body, "__END__ ") ||
        StartsWith(body, "__DATA__ ")) {
      break;
    }
    const std::string_view trimmed = Trim(body);
    if (!trimmed.empty() && trimmed[0] == '#') {
      constexpr std::string_view kInclude = "#tarvonix_include";
      if (StartsWith(trimmed, kInclude) && trimmed.size() > kInclude.size() &&
          IsSpace(trimmed[kInclude.size()])) {
        const std::string_view path = Trim(trimmed.substr(kInclude.size()));
        if (!path.empty() && includes != nullptr) includes->emplace_back(path);
      }
      code += '\n';
      continue;
    }
    code.append(line.data(), line.size());
  }
  return code;
}

inline size_t SkipSpace(const std::string& code, size_t at) {
  while (at < code.size() && IsSpace(code[at])) ++at;
  return at;
}

// A module name at `at`: words joined by "::". Empty when there is none.
inline std::string ReadModuleName(const std::string& code, size_t at, size_t* end) {
  size_t p = at;
  if (p >= code.size() || !IsWordStart(code[p])) return std::string();
  for (;;) {
    while (p < code.size() && IsWordChar(code[p])) ++p;
    if (p + 2 < code.size() && code[p] == ':' && code[p + 1] == ':' && IsWordStart(code[p + 2])) {
      p += 2;
      continue;
    }
    break;
  }
  // "Foo:" is no name, nor is the old-style "Foo'Bar" one we would cut short.
  if (p < code.size() && (code[p] == ':' || (code[p] == '\'' && p + 1 < code.size() &&
                                             IsWordStart(code[p + 1])))) {
    return std::string();
  }
  *end = p;
  return code.substr(at, p - at);
}

inline bool IsModuleName(std::string_view name) {
  if (name.empty() || !IsWordStart(name[0])) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsWordChar(name[i])) continue;
    if (name[i] == ':' && i + 2 < name.size() && name[i + 1] == ':' && IsWordStart(name[i + 2])) {
      ++i;
      continue;
    }
    return false;
  }
  return true;
}

inline char ClosingOf(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return open;
  }
}

// A literal string at `at`: '...', "..." (no interpolation), q(...), qq(...).
// False for anything else, and for a double-quoted text that interpolates.
inline bool ReadLiteral(const std::string& code, size_t at, std::string* value, size_t* end) {
  if (at >= code.size()) return false;
  char open = code[at];
  bool interpolates = open == '"';
  size_t p = at + 1;
  if (open == 'q') {
    if (at + 1 < code.size() && code[at + 1] == 'q') {
      interpolates = true;
      ++p;
    }
    if (p < code.size() && (IsWordChar(code[p]) || code[p] == ',' || code[p] == ';')) return false;
    p = SkipSpace(code, p);
    if (p >= code.size() || IsWordChar(code[p]) || IsSpace(code[p])) return false;
    open = code[p++];
  } else if (open != '\'' && open != '"') {
    return false;
  }
  const char close = ClosingOf(open);
  const size_t close_at = code.find(close, p);
  if (close_at == std::string::npos || close_at - p > 1024) return false;
  std::string text = code.substr(p, close_at - p);
  if (text.find('\\') != std::string::npos || text.find('\n') != std::string::npos) return false;
  if (interpolates && (text.find('$') != std::string::npos || text.find('@') != std::string::npos)) {
    return false;
  }
  *value = text;
  *end = close_at + 1;
  return true;
}

// The words of a qw(...) at `at`.
inline bool ReadQw(const std::string& code, size_t at, std::vector<std::string>* words, size_t* end) {
  if (code.compare(at, 2, "qw") != 0) return false;
  size_t p = at + 2;
  if (p < code.size() && IsWordChar(code[p])) return false;
  p = SkipSpace(code, p);
  if (p >= code.size() || IsWordChar(code[p])) return false;
  const char close = ClosingOf(code[p]);
  const size_t close_at = code.find(close, p + 1);
  if (close_at == std::string::npos) return false;
  size_t w = p + 1;
  while (w < close_at) {
    w = SkipSpace(code, w);
    size_t e = w;
    while (e < close_at && !IsSpace(code[e])) ++e;
    if (e > w) words->push_back(code.substr(w, e - w));
    w = e;
  }
  *end = close_at + 1;
  return true;
}

// Whether the word at `at` is one of the given words, as a whole word.
inline bool WordIs(const std::string& code, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  return code.compare(at, n, word) == 0 && (at + n >= code.size() || !IsWordChar(code[at + n]));
}

// What may follow the module name of a real `use`/`no` statement, as opposed
// to the same words in prose ("please use Foo instead").
inline bool UseFollowerOk(const std::string& code, size_t at) {
  const size_t p = SkipSpace(code, at);
  if (p >= code.size()) return true;
  const char c = code[p];
  if (std::strchr(";('\"-+$@%[{}\\", c) != nullptr || IsDigit(c)) return true;
  if (c == 'v' && p + 1 < code.size() && IsDigit(code[p + 1])) return true;
  if (WordIs(code, p, "qw") || WordIs(code, p, "q") || WordIs(code, p, "qq")) return true;
  if (IsWordStart(c)) {
    // `use constant NAME => ...`: a bareword list.
    size_t e = p;
    while (e < code.size() && IsWordChar(code[e])) ++e;
    e = SkipSpace(code, e);
    return code.compare(e, 2, "=>") == 0;
  }
  return false;
}

inline bool RequireFollowerOk(const std::string& code, size_t at) {
  size_t p = at;
  while (p < code.size() && (code[p] == ' ' || code[p] == '\t')) ++p;
  if (p >= code.size()) return true;
  const char c = code[p];
  if (std::strchr(";)}\"',\r\n|&", c) != nullptr) return true;
  return WordIs(code, p, "or") || WordIs(code, p, "and") || WordIs(code, p, "if") ||
         WordIs(code, p, "unless") || WordIs(code, p, "xor");
}

using archive::IsSearchedName;  // a name require/do look up in the include list

inline void AddUnique(std::vector<std::string>* list, const std::string& item) {
  for (const std::string& have : *list) {
    if (have == item) return;
  }
  list->push_back(item);
}

// The literal words of a use list (strings and qw), up to the first thing
// that is none; `norequire`, when given, says whether -norequire was among them.
inline std::vector<std::string> ReadUseList(const std::string& code, size_t at,
                                            bool* norequire = nullptr) {
  std::vector<std::string> names;
  if (norequire != nullptr) *norequire = false;
  size_t p = at;
  for (int guard = 0; guard < 64; ++guard) {
    p = SkipSpace(code, p);
    if (p >= code.size()) break;
    if (code.compare(p, 10, "-norequire") == 0) {
      if (norequire != nullptr) *norequire = true;
      p += 10;
    } else if (code[p] == ',' || code[p] == '(' || code[p] == ')') {
      ++p;
    } else if (code.compare(p, 2, "=>") == 0) {
      p += 2;
    } else {
      std::string value;
      std::vector<std::string> words;
      size_t end = p;
      if (ReadQw(code, p, &words, &end)) {
        for (const std::string& w : words) names.push_back(w);
      } else if (ReadLiteral(code, p, &value, &end)) {
        names.push_back(value);
      } else {
        break;
      }
      p = end;
    }
  }
  return names;
}

// The module names of a `use parent`/`use base` list; none with -norequire.
inline void ReadParentList(const std::string& code, size_t at, std::vector<std::string>* modules) {
  bool norequire = false;
  const std::vector<std::string> names = ReadUseList(code, at, &norequire);
  if (norequire) return;
  for (const std::string& name : names) {
    if (IsModuleName(name)) AddUnique(modules, name);
  }
}

// Functions of the module-loading libraries that take a module name.
constexpr const char* kLoaderFunctions[] = {"require_module", "use_module", "load_class",
                                            "try_load_class", "load_optional_class"};

}  // namespace scan_detail

// A Perl file's text as every scanner reads it, blanked once per file (see
// CodeOnly), and the "#tarvonix_include PATH" requests of its comments.
struct PerlCode {
  explicit PerlCode(std::string_view text) { code = scan_detail::CodeOnly(text, &includes); }
  std::string code;
  std::vector<std::string> includes;
};

// Foo/Bar.pm -> Foo::Bar (the inverse of ModuleFileName).
inline std::string ModuleNameOfFile(const std::string& file) {
  std::string module = file.substr(0, file.size() >= 3 ? file.size() - 3 : 0);
  for (size_t slash = module.find('/'); slash != std::string::npos; slash = module.find('/')) {
    module.replace(slash, 1, "::");
  }
  return module;
}

// Foo::Bar -> Foo/Bar.pm
inline std::string ModuleFileName(const std::string& module) {
  std::string file;
  for (size_t i = 0; i < module.size(); ++i) {
    if (module[i] == ':' && i + 1 < module.size() && module[i + 1] == ':') {
      file += '/';
      ++i;
    } else {
      file += module[i];
    }
  }
  return file + ".pm";
}

inline SourceNeeds ScanPerlSource(const PerlCode& source) {
  using namespace scan_detail;
  SourceNeeds needs;
  const std::string& code = source.code;
  // $^X as code (system $^X, ...; return $^X), not in a message ("... '$^X' ...").
  for (size_t at = code.find("$^X"); at != std::string::npos && !needs.runs_perl;
       at = code.find("$^X", at + 3)) {
    const size_t line = code.rfind('\n', at);
    size_t quotes = 0;
    for (size_t q = line == std::string::npos ? 0 : line + 1; q < at; ++q) {
      if (code[q] == '"' && (q == 0 || code[q - 1] != '\\')) ++quotes;
    }
    needs.runs_perl = quotes % 2 == 0;
  }
  size_t i = 0;
  while (i < code.size()) {
    if (!IsWordStart(code[i])) {
      ++i;
      continue;
    }
    // Only a keyword that stands alone: not a variable ($use), a method
    // (->require), a package part (Foo::use) or a subroutine name (sub do).
    const char before = i > 0 ? code[i - 1] : ' ';
    size_t word_end = i;
    while (word_end < code.size() && IsWordChar(code[word_end])) ++word_end;
    if (std::strchr("$@%&:>*", before) != nullptr || IsDigit(before)) {
      i = word_end;
      continue;
    }
    const std::string word = code.substr(i, word_end - i);
    i = word_end;
    size_t p = SkipSpace(code, word_end);
    size_t end = p;
    if (word == "use" || word == "no") {
      if (p < code.size() && (IsDigit(code[p]) || (code[p] == 'v' && p + 1 < code.size() && IsDigit(code[p + 1])))) {
        continue;
      }
      const std::string name = ReadModuleName(code, p, &end);
      if (name.empty() || !UseFollowerOk(code, end)) continue;
      AddUnique(&needs.modules, name);
      if (name == "parent" || name == "base") {
        ReadParentList(code, end, &needs.modules);
      } else if (word == "use" && name != "if") {
        for (const std::string& argument : ReadUseList(code, end)) {
          if (IsModuleName(argument) && argument != name) {
            needs.import_arguments.emplace_back(name, argument);
          }
        }
      }
      if (name == "if") {
        // use if CONDITION, MODULE => ARGUMENTS;
        const size_t stop = code.find(';', end);
        const size_t comma = code.find(',', end);
        if (comma != std::string::npos && (stop == std::string::npos || comma < stop)) {
          size_t q = SkipSpace(code, comma + 1);
          std::string module;
          size_t after = q;
          if (!ReadLiteral(code, q, &module, &after)) module = ReadModuleName(code, q, &after);
          if (IsModuleName(module)) AddUnique(&needs.modules, module);
        }
      }
    } else if ((word == "dbi" || word == "DBI") && code.compare(word_end, 1, ":") == 0) {
      // A DBI data source names its driver, which DBI loads at connect time:
      // "dbi:SQLite:dbname=x" needs DBD::SQLite.
      end = word_end + 1;
      while (end < code.size() && IsWordChar(code[end])) ++end;
      const std::string driver = code.substr(word_end + 1, end - word_end - 1);
      if (!driver.empty() && IsWordStart(driver[0]) && code.compare(end, 1, ":") == 0) {
        AddUnique(&needs.modules, "DBD::" + driver);
      }
    } else if (word == "require" || word == "do") {
      if (p < code.size() && code[p] == '(') p = SkipSpace(code, p + 1);
      std::string value;
      if (ReadLiteral(code, p, &value, &end)) {
        if (IsSearchedName(value)) AddUnique(&needs.files, value);
        continue;
      }
      if (word == "do") continue;
      const std::string name = ReadModuleName(code, p, &end);
      if (!name.empty() && RequireFollowerOk(code, end)) AddUnique(&needs.modules, name);
    } else {
      for (const char* loader : kLoaderFunctions) {
        if (word != loader) continue;
        if (p < code.size() && code[p] == '(') p = SkipSpace(code, p + 1);
        std::string value;
        if (ReadLiteral(code, p, &value, &end) && IsModuleName(value)) {
          AddUnique(&needs.modules, value);
        }
      }
    }
  }
  return needs;
}

// The XS modules a module's text boots: `XSLoader::load 'Name'` (no name, or
// __PACKAGE__: the package in force), `bootstrap Name`, `Name->bootstrap`.
inline std::vector<XsLoad> FindXsLoads(const PerlCode& source) {
  using namespace scan_detail;
  std::vector<XsLoad> loads;
  const std::string& code = source.code;
  std::string package = "main";
  auto add = [&loads](const std::string& module) {
    for (const XsLoad& have : loads) {
      if (have.module == module) return;
    }
    loads.push_back({module});
  };
  size_t i = 0;
  while (i < code.size()) {
    if (!IsWordStart(code[i])) {
      ++i;
      continue;
    }
    const char before = i > 0 ? code[i - 1] : ' ';
    size_t end = i;
    std::string name = ReadModuleName(code, i, &end);
    if (name.empty()) {
      while (end < code.size() && IsWordChar(code[end])) ++end;
      i = end > i ? end : i + 1;
      continue;
    }
    i = end;
    if (std::strchr("$@%&:>*", before) != nullptr) continue;
    size_t p = SkipSpace(code, end);
    if (name == "package") {
      size_t e = p;
      const std::string declared = ReadModuleName(code, p, &e);
      // package NAME [VERSION] ; or { -- not the word in prose.
      size_t q = SkipSpace(code, e);
      while (q < code.size() && (IsDigit(code[q]) || code[q] == '.' || code[q] == '_' ||
                                 code[q] == 'v')) {
        ++q;
      }
      q = SkipSpace(code, q);
      if (!declared.empty() && q < code.size() && (code[q] == ';' || code[q] == '{')) {
        package = declared;
      }
    } else if (name == "XSLoader::load") {
      if (p < code.size() && code[p] == '(') p = SkipSpace(code, p + 1);
      std::string value;
      size_t e = p;
      if (p < code.size() && (code[p] == ')' || code[p] == ';')) {
        add(package);
      } else if (WordIs(code, p, "__PACKAGE__")) {
        add(package);
      } else if (ReadLiteral(code, p, &value, &e) && IsModuleName(value)) {
        add(value);
      }
    } else if (name == "bootstrap") {
      size_t e = p;
      const std::string module = ReadModuleName(code, p, &e);
      if (module == "__PACKAGE__") {
        add(package);
      } else if (!module.empty() && module != "DynaLoader") {
        add(module);
      }
    } else if (code.compare(p, 11, "->bootstrap") == 0 &&
               (p + 11 >= code.size() || !IsWordChar(code[p + 11]))) {
      add(name == "__PACKAGE__" ? package : name);
    }
  }
  return loads;
}

// The perl switches of a script's "#!" line (the words after the one that
// names perl, up to the first that is not a switch). Empty when the first
// line is no "#!" line or names no perl.
inline std::vector<std::string> ShebangSwitches(std::string_view script) {
  std::vector<std::string> switches;
  if (!scan_detail::StartsWith(script, "#!")) return switches;
  std::string_view line = script.substr(2, script.find('\n') == std::string_view::npos
                                                ? std::string_view::npos
                                                : script.find('\n') - 2);
  std::vector<std::string> words;
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && scan_detail::IsSpace(line[p])) ++p;
    size_t e = p;
    while (e < line.size() && !scan_detail::IsSpace(line[e])) ++e;
    if (e > p) words.emplace_back(line.substr(p, e - p));
    p = e;
  }
  size_t k = 0;
  while (k < words.size() && words[k].find("perl") == std::string::npos) ++k;
  for (++k; k < words.size(); ++k) {
    const std::string& w = words[k];
    if (w.size() < 2 || w[0] != '-' || w == "--") break;
    switches.push_back(w);
  }
  return switches;
}

}  // namespace packer

#endif  // TARVONIX_PACKER_SOURCE_SCAN_H_
