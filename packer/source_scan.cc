#include "packer/source_scan.h"

#include <cstring>

#include "archive/entry_naming.h"
#include "packer/module_names.h"
#include "util/strings.h"

namespace packer {

namespace {

// What may follow the module name of a real `use`/`no` statement, as opposed
// to the same words in prose ("please use Foo instead").
bool UseFollowerOk(const std::string& code, size_t at) {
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

bool RequireFollowerOk(const std::string& code, size_t at) {
  size_t p = at;
  while (p < code.size() && (code[p] == ' ' || code[p] == '\t')) ++p;
  if (p >= code.size()) return true;
  const char c = code[p];
  if (std::strchr(";)}\"',\r\n|&", c) != nullptr) return true;
  return WordIs(code, p, "or") || WordIs(code, p, "and") || WordIs(code, p, "if") ||
         WordIs(code, p, "unless") || WordIs(code, p, "xor");
}

// The literal words of a use list (strings and qw), up to the first thing
// that is none; `norequire`, when given, says whether -norequire was among them.
std::vector<std::string> ReadUseList(const std::string& code, size_t at,
                                     bool* norequire = nullptr) {
  std::vector<std::string> names;
  if (norequire != nullptr) *norequire = false;
  size_t p = at;
  for (int guard = 0; guard < 256; ++guard) {
    p = SkipSpace(code, p);
    if (p >= code.size()) break;
    if (code.compare(p, 10, "-norequire") == 0) {
      if (norequire != nullptr) *norequire = true;
      p += 10;
    } else if (std::strchr(",()[]{}", code[p]) != nullptr) {
      // Hashes and arrays of the list too: use Exception::Class
      // ('My::X' => { isa => 'My::Base' }).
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
      } else if (IsWordStart(code[p])) {
        // A bareword key: isa => ...
        while (end < code.size() && IsWordChar(code[end])) ++end;
        if (code.compare(SkipSpace(code, end), 2, "=>") != 0) break;
      } else {
        break;
      }
      p = end;
    }
  }
  return names;
}

// The module names of a `use parent`/`use base` list; none with -norequire.
void ReadParentList(const std::string& code, size_t at, std::vector<std::string>* modules) {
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

// use/no NAME at `p` (after the keyword `word`).
void ReadUse(const std::string& code, const std::string& word, size_t p, SourceNeeds* needs) {
  if (p < code.size() &&
      (IsDigit(code[p]) || (code[p] == 'v' && p + 1 < code.size() && IsDigit(code[p + 1])))) {
    return;  // a version
  }
  size_t end = p;
  const std::string name = ReadModuleName(code, p, &end);
  // use if CONDITION, MODULE: the condition may start with anything
  // (use if !$ENV{X}, ...; use if exists $INC{...}, ...).
  if (name.empty() || (name != "if" && !UseFollowerOk(code, end))) return;
  AddUnique(&needs->modules, name);
  if (name == "parent" || name == "base") {
    ReadParentList(code, end, &needs->modules);
  } else if (word == "use" && name != "if") {
    for (const std::string& argument : ReadUseList(code, end)) {
      if (IsModuleName(argument) && argument != name) {
        needs->import_arguments.emplace_back(name, argument);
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
      if (IsModuleName(module)) AddUnique(&needs->modules, module);
    }
  }
}

// require/do NAME or "FILE" at `p` (after the keyword `word`).
void ReadRequire(const std::string& code, const std::string& word, size_t p, SourceNeeds* needs) {
  if (p < code.size() && code[p] == '(') p = SkipSpace(code, p + 1);
  std::string value;
  size_t end = p;
  if (ReadLiteral(code, p, &value, &end)) {
    if (archive::IsSearchedName(value)) AddUnique(&needs->files, value);
    return;
  }
  if (word == "do") return;
  const std::string name = ReadModuleName(code, p, &end);
  if (!name.empty() && RequireFollowerOk(code, end)) AddUnique(&needs->modules, name);
}

// Whether the code starts perl through $^X (system $^X, ...; return $^X),
// not only names it in a message ("... '$^X' ...").
bool RunsPerl(const std::string& code) {
  for (size_t at = code.find("$^X"); at != std::string::npos; at = code.find("$^X", at + 3)) {
    const size_t line = code.rfind('\n', at);
    size_t quotes = 0;
    for (size_t q = line == std::string::npos ? 0 : line + 1; q < at; ++q) {
      if (code[q] == '"' && (q == 0 || code[q - 1] != '\\')) ++quotes;
    }
    if (quotes % 2 == 0) return true;
  }
  return false;
}

}  // namespace

SourceNeeds ScanPerlSource(const PerlCode& source) {
  SourceNeeds needs;
  const std::string& code = source.code;
  needs.runs_perl = RunsPerl(code);
  PerlWords words(code);
  while (words.Next()) {
    // Only a keyword that stands alone: not a variable ($use), a method
    // (->require), a package part (Foo::use) or a subroutine name (sub do).
    if (!words.StandsAlone() || IsDigit(words.before())) continue;
    const std::string word = words.text();
    const size_t word_end = words.end();
    const size_t p = SkipSpace(code, word_end);
    if (word == "use" || word == "no") {
      ReadUse(code, word, p, &needs);
    } else if ((word == "dbi" || word == "DBI") && code.compare(word_end, 1, ":") == 0) {
      // A DBI data source names its driver, which DBI loads at connect time:
      // "dbi:SQLite:dbname=x" needs DBD::SQLite.
      size_t end = word_end + 1;
      while (end < code.size() && IsWordChar(code[end])) ++end;
      const std::string driver = code.substr(word_end + 1, end - word_end - 1);
      if (!driver.empty() && IsWordStart(driver[0]) && code.compare(end, 1, ":") == 0) {
        AddUnique(&needs.modules, "DBD::" + driver);
      }
    } else if (word == "require" || word == "do") {
      ReadRequire(code, word, p, &needs);
    } else {
      for (const char* loader : kLoaderFunctions) {
        if (word != loader) continue;
        size_t q = p;
        if (q < code.size() && code[q] == '(') q = SkipSpace(code, q + 1);
        std::string value;
        size_t end = q;
        if (ReadLiteral(code, q, &value, &end) && IsModuleName(value)) {
          AddUnique(&needs.modules, value);
        }
      }
    }
  }
  return needs;
}

std::vector<XsLoad> FindXsLoads(const PerlCode& source) {
  std::vector<XsLoad> loads;
  const std::string& code = source.code;
  std::string package = "main";
  auto add = [&loads](const std::string& module) {
    for (const XsLoad& have : loads) {
      if (have.module == module) return;
    }
    loads.push_back({module});
  };
  PerlWords words(code);
  while (words.Next()) {
    size_t end = words.begin();
    const std::string name = ReadModuleName(code, words.begin(), &end);
    if (name.empty()) continue;
    words.SkipTo(end);
    if (!words.StandsAlone()) continue;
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

std::vector<std::string> ShebangSwitches(std::string_view script) {
  std::vector<std::string> switches;
  if (!util::StartsWith(script, "#!")) return switches;
  const size_t line_end = script.find('\n');
  const std::string_view line =
      script.substr(2, line_end == std::string_view::npos ? std::string_view::npos : line_end - 2);
  const std::vector<std::string> words = util::SplitWords(line, " \t\r\n\f");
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
