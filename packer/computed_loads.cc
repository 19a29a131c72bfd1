#include "packer/computed_loads.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "packer/module_names.h"

namespace packer {

namespace {

// "Foo::Bar::" at `at` (words each followed by "::"); empty if none. With
// `variable_at`, a head whose last word runs into a variable
// ("Dpkg::Source::Package::V$major") counts too: the head, with the
// variable's position there.
std::string ReadNamespaceHead(const std::string& code, size_t at, size_t* end,
                                     size_t* variable_at = nullptr) {
  size_t p = at;
  std::string head;
  while (p < code.size() && IsWordStart(code[p])) {
    size_t e = p;
    while (e < code.size() && IsWordChar(code[e])) ++e;
    if (code.compare(e, 2, "::") != 0) {
      if (variable_at == nullptr || head.empty() || e >= code.size() || code[e] != '$')
        return std::string();
      *end = p;
      *variable_at = e;
      return head;
    }
    head.append(code, p, e + 2 - p);
    p = e + 2;
  }
  *end = p;
  return head;
}

// A variable name after `$` at `at` (simple scalars only: $class, $mod).
std::string ReadScalarName(const std::string& code, size_t at) {
  if (at >= code.size() || code[at] != '$') return std::string();
  size_t p = at + 1;
  if (p < code.size() && code[p] == '{') ++p;
  size_t e = p;
  while (e < code.size() && IsWordChar(code[e])) ++e;
  if (e == p || !IsWordStart(code[p])) return std::string();
  return code.substr(p, e - p);
}

// The expression that starts at `at`: up to a `;`, or a bracket that closes
// one opened before it (at most 400 characters).
std::string ExpressionAt(const std::string& code, size_t at) {
  int nesting = 0;
  size_t p = at;
  for (; p < code.size() && p - at < 400; ++p) {
    const char c = code[p];
    if (c == '(' || c == '[' || c == '{') {
      ++nesting;
    } else if (c == ')' || c == ']' || c == '}') {
      if (--nesting < 0) break;
    } else if (c == ';' && nesting == 0) {
      break;
    }
  }
  return code.substr(at, p - at);
}

// Whether the text at `at` starts a computed name: a variable, or a string
// that interpolates one.
bool IsComputedArgument(const std::string& code, size_t at, std::string* head,
                               bool calls_count = true) {
  if (at >= code.size()) return false;
  if (code[at] == '$') return true;
  // Code in an interpolating string that a string eval runs:
  // eval qq{require Dpkg::Vendor::$name}.
  size_t after_head = at;
  const std::string bare_head = ReadNamespaceHead(code, at, &after_head);
  if (!bare_head.empty() && after_head < code.size() && code[after_head] == '$') {
    *head = bare_head;
    return true;
  }
  // A name made by a function of a variable: require(class_to_path($flag)).
  // (A use takes no such name: "use if (...), ..." is a condition.)
  if (IsWordStart(code[at])) {
    if (!calls_count) return false;
    size_t e = at;
    while (e < code.size() && (IsWordChar(code[e]) || code.compare(e, 2, "::") == 0)) {
      e += code[e] == ':' ? 2 : 1;
    }
    const size_t open = SkipSpace(code, e);
    if (open < code.size() && code[open] == '(') {
      const std::string arguments = ExpressionAt(code, open + 1);
      return arguments.find('$') != std::string::npos;
    }
    return false;
  }
  if (code[at] != '"') return false;
  const size_t close = code.find('"', at + 1);
  if (close == std::string::npos || close - at > 256) return false;
  const std::string text = code.substr(at + 1, close - at - 1);
  const size_t dollar = text.find('$');
  if (dollar == std::string::npos || text.find('\n') != std::string::npos) return false;
  // "My/Formats/$type.pm" and "My::Plugin::$x": the literal head.
  std::string literal = text.substr(0, dollar);
  const size_t slash = literal.rfind('/');
  if (slash != std::string::npos) {
    literal.resize(slash);
    std::string module;
    for (char c : literal) {
      if (c == '/') {
        module += "::";
      } else {
        module += c;
      }
    }
    if (IsModuleName(module)) *head = module + "::";
  } else if (literal.size() > 2 && literal.compare(literal.size() - 2, 2, "::") == 0 &&
             IsModuleName(literal.substr(0, literal.size() - 2))) {
    *head = literal;
  }
  return true;
}

// The package in force at `at`: the last "package NAME" statement before it.
std::string PackageAt(const std::string& code, size_t at) {
  std::string package = "main";
  size_t p = 0;
  while ((p = code.find("package", p)) != std::string::npos && p < at) {
    const bool alone = (p == 0 || !IsWordChar(code[p - 1])) && p + 7 < code.size() &&
                       IsSpace(code[p + 7]);
    if (alone) {
      size_t end = p + 7;
      const std::string name = ReadModuleName(code, SkipSpace(code, p + 7), &end);
      const size_t q = SkipSpace(code, end);
      if (!name.empty() && q < code.size() && (code[q] == ';' || code[q] == '{' || IsDigit(code[q]))) {
        package = name;
      }
    }
    p += 7;
  }
  return package;
}

// The position of the `}` that closes the `{` at `open` (the end of the code
// when none does).
size_t ClosingBrace(const std::string& code, size_t open) {
  int nesting = 0;
  for (size_t p = open; p < code.size(); ++p) {
    if (code[p] == '{') ++nesting;
    if (code[p] == '}' && --nesting == 0) return p;
  }
  return code.size();
}

// The scalar variables named in a piece of code: $x, ${x} (not $x{...} or
// $x[...], elements of other variables).
std::vector<std::string> ScalarsIn(const std::string& text) {
  std::vector<std::string> names;
  for (size_t p = text.find('$'); p != std::string::npos; p = text.find('$', p + 1)) {
    const std::string name = ReadScalarName(text, p);
    if (name.empty()) continue;
    const size_t after = p + 1 + name.size() + (p + 1 < text.size() && text[p + 1] == '{' ? 1 : 0);
    if (after < text.size() && (text[after] == '{' || text[after] == '[')) continue;
    AddUnique(&names, name);
  }
  return names;
}

// The namespace heads of the computed strings in a piece of code:
// "Foo::$x", "Foo::${x}", "Foo::V$x", 'Foo::' . $x, "Foo::" . $x. Not symbol-table
// names (*{"Foo::$x"}, &{"Foo::$x"}), which name subroutines, not modules.
void AddNamespaceHeads(const std::string& code, std::vector<std::string>* heads) {
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    const char quote = code[i];
    if (quote != '"' && quote != '\'') continue;
    size_t end = i + 1;
    // "Dpkg::Source::Package::V$major": a name's first letters before the
    // variable; every module below the head is taken, as for "Foo::$x".
    size_t variable_at = std::string::npos;
    const std::string head =
        ReadNamespaceHead(code, i + 1, &end, quote == '"' ? &variable_at : nullptr);
    if (head.empty()) continue;
    if (variable_at != std::string::npos) end = variable_at;
    bool computed_string = false;
    if (quote == '"' && end < code.size() && code[end] == '$') {
      computed_string = true;
    } else if (end < code.size() && code[end] == quote) {
      const size_t after = SkipSpace(code, end + 1);
      computed_string = after < code.size() && code[after] == '.' &&
                        (after + 1 >= code.size() || code[after + 1] != '.');
    }
    if (!computed_string) continue;
    size_t b = i;
    while (b > 0 && IsSpace(code[b - 1])) --b;
    const bool symbol_table = b >= 2 && code[b - 1] == '{' && std::strchr("*&$@%", code[b - 2]);
    if (!symbol_table && head != "main::" && head != "CORE::" && head != "SUPER::") {
      AddUnique(heads, head);
    }
    i = end - 1;
  }
}

// Functions of the module-loading libraries that take a module name.
constexpr const char* kLoaderCalls[] = {"require_module", "use_module",   "use_package_optimistically",
                                        "load_class",     "try_load_class", "load_optional_class",
                                        "load_first_existing_class"};

// Where a load by a computed name takes its name from: the variables it is
// made of, and the places they are used at.
struct LoadedVariables {
  std::vector<std::string> names;                      // $VAR in `require $VAR`
  std::vector<std::pair<std::string, size_t>> uses;   // and where
  std::vector<size_t> loads;                           // where each computed load is
};

// The loads by computed names among the code's words: whether there are any,
// whether all are in top-level code, whether one is in `sub import`, the
// namespace heads they spell out, and the variables their names come from.
void FindComputedNames(const std::string& code, ComputedLoads* found, LoadedVariables* loaded) {
  // Brace depth, and the depths at which sub bodies opened, with whether
  // the sub is `import`.
  int depth = 0;
  struct SubBody {
    int depth;
    bool import;
  };
  std::vector<SubBody> sub_bodies;
  bool sub_pending = false;     // "sub NAME" seen, its body not open yet
  bool pending_import = false;  // ... and NAME is import
  auto in_import = [&] {
    for (const SubBody& body : sub_bodies)
      if (body.import) return true;
    return false;
  };
  auto note = [&](size_t at, bool calls_count) {
    std::string head;
    if (!IsComputedArgument(code, at, &head, calls_count)) return;
    found->computed = true;
    if (!sub_bodies.empty()) found->only_when_loaded = false;
    if (in_import()) found->import_loads = true;
    if (!head.empty()) AddUnique(&found->namespaces, head);
    loaded->loads.push_back(at);
    // Every variable the loaded name is made of: require $file, require
    // pkg_to_file($pkg), "require $class".
    for (const std::string& var : ScalarsIn(ExpressionAt(code, at))) {
      AddUnique(&loaded->names, var);
      loaded->uses.emplace_back(var, at);
    }
  };
  PerlWords words(code);
  while (words.Next()) {
    for (size_t i = words.gap_begin(); i < words.begin(); ++i) {
      if (code[i] == '{') {
        ++depth;
        if (sub_pending) sub_bodies.push_back({depth, pending_import});
        sub_pending = false;
      } else if (code[i] == '}') {
        if (!sub_bodies.empty() && sub_bodies.back().depth == depth) sub_bodies.pop_back();
        --depth;
      } else if (code[i] == ';') {
        sub_pending = false;  // a forward declaration
      }
    }
    const size_t at = words.begin();
    const char before = words.before();
    const std::string word = words.text();
    if (at >= 2 && code.compare(at - 2, 2, "->") == 0) {
      // UNIVERSAL::require's $class->require.
      if (word == "require") {
        found->computed = true;
        if (!sub_bodies.empty()) found->only_when_loaded = false;
      }
      continue;
    }
    if (word == "sub" && words.StandsAlone()) {
      sub_pending = true;
      size_t name_end = SkipSpace(code, words.end());
      pending_import = code.compare(name_end, 6, "import") == 0 &&
                       (name_end + 6 >= code.size() ||
                        (!IsWordChar(code[name_end + 6]) && code[name_end + 6] != ':'));
    }
    // &name(...) calls name; other sigils make the word a variable.
    if (std::strchr("$@%:*", before) != nullptr || IsDigit(before)) continue;
    if (before == '&' && (word == "require" || word == "use")) continue;
    size_t p = SkipSpace(code, words.end());
    if (p < code.size() && code[p] == '(') p = SkipSpace(code, p + 1);
    if (word == "use" && (WordIs(code, p, "base") || WordIs(code, p, "parent"))) {
      // use base qw($isa), in code a string eval runs: the parents are
      // whatever the variables hold.
      const size_t stop = code.find_first_of(";\n", p);
      const size_t dollar = code.find('$', p);
      if (dollar != std::string::npos && (stop == std::string::npos || dollar < stop)) {
        note(dollar, true);
      }
    } else if (word == "require" || word == "use") {
      note(p, word == "require");
    } else {
      for (const char* loader : kLoaderCalls) {
        if (word == loader) note(p, true);
      }
    }
  }
}

// Whole class names in strings, not hash keys ('B::Op_private' => '5.036000'
// in a table of versions).
void FindClassNames(const std::string& code, ComputedLoads* found) {
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    const char quote = code[i];
    if (quote != '"' && quote != '\'') continue;
    size_t end = i + 1;
    const std::string name = ReadModuleName(code, i + 1, &end);
    if (end < code.size() && code[end] == quote && name.find("::") != std::string::npos) {
      const size_t after = SkipSpace(code, end + 1);
      if (code.compare(after, 2, "=>") != 0) AddUnique(&found->class_names, name);
      i = end;
    }
  }
}

// Whole module names in the strings of a piece of code.
std::vector<std::string> QuotedModuleNames(const std::string& text, bool need_colons) {
  std::vector<std::string> names;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const char quote = text[i];
    if (quote != '"' && quote != '\'') continue;
    size_t end = i + 1;
    const std::string name = ReadModuleName(text, i + 1, &end);
    if (end < text.size() && text[end] == quote && IsModuleName(name) &&
        (!need_colons || name.find("::") != std::string::npos)) {
      AddUnique(&names, name);
      i = end;
    }
  }
  return names;
}

// What the loaded variables are made of: every assignment to one of them
// ($pkg = "Test2::Event::$event"; for my $class ("TAP::Parser::$x", $x)),
// followed back through the variables it uses in turn. Their namespace
// heads, whole names and the package hashes they are taken from.
void FollowAssignments(const std::string& code, const LoadedVariables& loaded_in, ComputedLoads* found,
                       std::vector<std::string>* expressions) {
  struct Assignment {
    std::string variable;
    std::string expression;
    // A loop variable exists only in its loop's body: [begin, end) there.
    size_t begin = 0;
    size_t end = std::string::npos;
  };
  LoadedVariables loaded = loaded_in;
  std::vector<std::string>& variables = loaded.names;
  std::vector<Assignment> assignments;
  for (size_t p = code.find('$'); p != std::string::npos; p = code.find('$', p + 1)) {
    const std::string var = ReadScalarName(code, p);
    if (var.empty()) continue;
    size_t q = SkipSpace(code, p + 1 + var.size());
    if (q < code.size() && code[q] == '}') q = SkipSpace(code, q + 1);
    size_t b = p;
    while (b > 0 && IsSpace(code[b - 1])) --b;
    if (q < code.size() && code[q] == '=' && q + 1 < code.size() &&
        std::strchr("=~>", code[q + 1]) == nullptr) {
      assignments.push_back({var, ExpressionAt(code, q + 1)});
    } else if (q < code.size() && code[q] == '(') {
      // for my $x (LIST), foreach $x (LIST)
      size_t w = b;
      if (w >= 2 && code.compare(w - 2, 2, "my") == 0) {
        w -= 2;
        while (w > 0 && IsSpace(code[w - 1])) --w;
      }
      if ((w >= 3 && code.compare(w - 3, 3, "for") == 0) ||
          (w >= 7 && code.compare(w - 7, 7, "foreach") == 0)) {
        const std::string list = ExpressionAt(code, q + 1);
        const size_t body = SkipSpace(code, q + 1 + list.size() + 1);
        if (body >= code.size() || code[body] != '{') continue;
        assignments.push_back({var, list, body, ClosingBrace(code, body)});
      }
    }
  }
  // Whether a variable so assigned is one that a load uses.
  auto feeds_a_load = [&](const Assignment& a) {
    if (std::find(variables.begin(), variables.end(), a.variable) == variables.end()) return false;
    if (a.end == std::string::npos) return true;
    for (const auto& [var, at] : loaded.uses) {
      if (var == a.variable && at > a.begin && at < a.end) return true;
    }
    return false;
  };
  for (bool grew = true; grew;) {
    grew = false;
    for (const Assignment& a : assignments) {
      if (!feeds_a_load(a)) continue;
      for (const std::string& var : ScalarsIn(a.expression)) {
        if (std::find(variables.begin(), variables.end(), var) == variables.end()) {
          variables.push_back(var);
          grew = true;
        }
      }
    }
  }
  for (const Assignment& a : assignments) {
    if (!feeds_a_load(a)) continue;
    expressions->push_back(a.expression);
    // Names put together from literal parts (compose_module_name('Text',
    // 'Abbrev'), join '::', 'Text', 'Abbrev'): each part joined to the next
    // one that is a last component (a list of whole names joins nothing).
    const std::vector<std::string> parts = QuotedModuleNames(a.expression, false);
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      if (parts[k + 1].find("::") == std::string::npos)
        AddUnique(&found->candidates, parts[k] + "::" + parts[k + 1]);
    }
    AddNamespaceHeads(a.expression, &found->namespaces);
    for (size_t i = 0; i < a.expression.size(); ++i) {
      const char quote = a.expression[i];
      if (quote != '"' && quote != '\'') continue;
      size_t end = i + 1;
      const std::string name = ReadModuleName(a.expression, i + 1, &end);
      if (end < a.expression.size() && a.expression[end] == quote && IsModuleName(name) &&
          name.find("::") != std::string::npos) {
        AddUnique(&found->candidates, name);
        i = end;
      }
    }
    // Names taken from a package hash: $mod = $ExtModule{$name}.
    const size_t q = SkipSpace(a.expression, 0);
    if (q < a.expression.size() && a.expression[q] == '$') {
      size_t e = q + 1;
      const std::string hash = ReadModuleName(a.expression, q + 1, &e);
      if (hash.empty() || e >= a.expression.size() || a.expression[e] != '{') continue;
      // A lexical hash cannot be read from outside the file.
      if (code.find("my %" + hash) != std::string::npos) continue;
      const size_t at = code.find(a.expression);
      AddUnique(&found->tables,
                hash.find("::") == std::string::npos ? PackageAt(code, at) + "::" + hash : hash);
    }
  }
}

// A sub of the file: its name's last part and its body's extent.
struct SubRange {
  std::string name;
  size_t begin;  // the body's "{"
  size_t end;    // its "}"
};

std::vector<SubRange> SubsOf(const std::string& code) {
  std::vector<SubRange> subs;
  PerlWords words(code);
  while (words.Next()) {
    if (words.text() != "sub" || !words.StandsAlone()) continue;
    size_t end = words.end();
    std::string name = ReadModuleName(code, SkipSpace(code, words.end()), &end);
    if (name.empty()) continue;
    const size_t colons = name.rfind("::");
    if (colons != std::string::npos) name = name.substr(colons + 2);
    // sub NAME (PROTO) :ATTR { ... }: the first "{" before any ";".
    const size_t open = code.find_first_of("{;", end);
    if (open == std::string::npos || code[open] != '{') continue;
    subs.push_back({name, open, ClosingBrace(code, open)});
  }
  return subs;
}

// The names a piece of code calls: NAME(...), ->NAME, &NAME.
std::vector<std::string> CalledNames(const std::string& text) {
  std::vector<std::string> names;
  PerlWords words(text);
  while (words.Next()) {
    const size_t after = SkipSpace(text, words.end());
    const bool method = words.begin() >= 2 && text.compare(words.begin() - 2, 2, "->") == 0;
    const bool call = after < text.size() && text[after] == '(' && std::strchr("$@%", words.before()) == nullptr;
    if (method || call || words.before() == '&') AddUnique(&names, words.text());
  }
  return names;
}

// The bodies of the subs of the file that `expressions` call
// (`sub class_for { "My::Cmd::" . ucfirst shift }`, called where the loaded
// name is made): a name built in one sub and loaded in another. One level
// deep: what those subs call in turn is theirs.
std::vector<std::pair<std::string, size_t>> CalledSubBodies(
    const std::string& code, const std::vector<SubRange>& subs,
    const std::vector<std::pair<std::string, size_t>>& expressions) {
  std::vector<std::string> called;
  for (const auto& expression : expressions) {
    for (const std::string& name : CalledNames(expression.first)) AddUnique(&called, name);
  }
  std::vector<std::pair<std::string, size_t>> bodies;
  for (const SubRange& sub : subs) {
    if (std::find(called.begin(), called.end(), sub.name) == called.end()) continue;
    bodies.emplace_back(code.substr(sub.begin, sub.end - sub.begin), sub.begin);
  }
  return bodies;
}

// Names built on a head that is no literal: a variable, an attribute or a
// constant ("${ns}::$name", $ns . '::' . $name, "$base\::$x", NS . "::$x",
// join('::', $ns, $name)). The heads are whatever the file keeps as class
// names (`has namespaces => sub { ['My::Plugin'] }`): each whole class name
// in its strings is a namespace. A head that is __PACKAGE__ is the package
// in force there.
void FindNonLiteralHeads(const std::string& code,
                         const std::vector<std::pair<std::string, size_t>>& expressions,
                         const std::vector<std::string>& class_names, ComputedLoads* found) {
  bool variable_head = false;
  for (const auto& [text, position] : expressions) {
    for (size_t at = text.find("::"); at != std::string::npos; at = text.find("::", at + 2)) {
      // "${ns}::$x", "$ns\::$x"
      if (at > 0 && (text[at - 1] == '}' || text[at - 1] == '\\') && at + 2 < text.size() &&
          text[at + 2] == '$') {
        variable_head = true;
      }
    }
    // ... . '::' . ..., join('::', ...)
    for (const char* form : {". '::'", ".'::'", ". \"::", ".\"::", "join('::'", "join '::'",
                             "join(\"::\"", "join \"::\""}) {
      if (text.find(form) != std::string::npos) variable_head = true;
    }
    for (size_t at = text.find("__PACKAGE__"); at != std::string::npos;
         at = text.find("__PACKAGE__", at + 11)) {
      // __PACKAGE__ . "::$x" or __PACKAGE__ . '::' . $x
      size_t p = SkipSpace(text, at + 11);
      if (p >= text.size() || text[p] != '.') continue;
      p = SkipSpace(text, p + 1);
      if (text.compare(p, 3, "\"::") != 0 && text.compare(p, 3, "'::") != 0) continue;
      AddUnique(&found->namespaces, PackageAt(code, position + at) + "::");
    }
  }
  if (!variable_head) return;
  for (const std::string& name : class_names) AddUnique(&found->namespaces, name + "::");
}

// Calls that hand literal module names to a sub, by the sub's last name
// part: NAME('Foo::Bar', ...), Pkg::NAME(...), ->NAME(...), NAME 'Foo::Bar'.
void FindNamedCalls(const std::string& code, ComputedLoads* found) {
  PerlWords words(code);
  while (words.Next()) {
    if (std::strchr("$@%*", words.before()) != nullptr || IsDigit(words.before())) continue;
    const std::string word = words.text();
    if (word == "sub" || word == "use" || word == "no" || word == "require" || word == "package") {
      continue;
    }
    size_t p = SkipSpace(code, words.end());
    if (code.compare(words.end(), 2, "::") == 0) continue;  // a package part
    bool parenthesised = p < code.size() && code[p] == '(';
    if (!parenthesised && !(p < code.size() && (code[p] == '\'' || code[p] == '"'))) continue;
    const std::string arguments = ExpressionAt(code, parenthesised ? p + 1 : p);
    std::vector<std::string> names = QuotedModuleNames(arguments, false);
    if (names.empty()) continue;
    // The first argument only, where there are no parentheses: a list
    // operator's words are all its own, but prose is not.
    ComputedLoads::NamedCall call{word, std::move(names), arguments.find('$') != std::string::npos};
    found->named_calls.push_back(std::move(call));
  }
}

}  // namespace

ComputedLoads FindComputedLoads(const PerlCode& source) {
  ComputedLoads found;
  LoadedVariables loaded;
  const std::string& code = source.code;
  FindComputedNames(code, &found, &loaded);
  FindClassNames(code, &found);
  FindNamedCalls(code, &found);
  if (!found.computed) return found;
  const std::vector<SubRange> subs = SubsOf(code);
  // The file's loaders, and whether its import reaches one through the
  // subs it calls (Exception::Class's import makes its classes in a sub
  // that runs "use base qw($isa)").
  std::vector<std::string> loading_subs;
  for (const SubRange& sub : subs) {
    for (const size_t at : loaded.loads) {
      if (at > sub.begin && at < sub.end) AddUnique(&loading_subs, sub.name);
    }
  }
  found.loader_subs = loading_subs;
  for (const SubRange& sub : subs) {
    if (sub.name != "import" || found.import_loads) continue;
    std::vector<std::string> reached{"import"};
    for (size_t i = 0; i < reached.size() && !found.import_loads; ++i) {
      for (const SubRange& s : subs) {
        if (s.name != reached[i]) continue;
        for (const std::string& called : CalledNames(code.substr(s.begin, s.end - s.begin))) {
          if (std::find(loading_subs.begin(), loading_subs.end(), called) != loading_subs.end()) {
            found.import_loads = true;
          }
          AddUnique(&reached, called);
        }
      }
    }
  }
  // What each load's name is made of: its own expression, the assignments
  // of its variables, and the subs those call.
  std::vector<std::string> assigned;
  FollowAssignments(code, loaded, &found, &assigned);
  std::vector<std::pair<std::string, size_t>> expressions;
  for (const size_t at : loaded.loads) expressions.emplace_back(ExpressionAt(code, at), at);
  for (const std::string& expression : assigned) expressions.emplace_back(expression, code.find(expression));
  // Subs are followed from what stands beside a load (in the same sub):
  // a variable of the same name elsewhere in the file is another one.
  auto enclosing = [&subs](size_t at) {
    for (size_t i = 0; i < subs.size(); ++i) {
      if (at > subs[i].begin && at < subs[i].end) return static_cast<long>(i);
    }
    return -1L;
  };
  std::vector<long> load_subs;
  for (const size_t at : loaded.loads) load_subs.push_back(enclosing(at));
  // A sub that hands names to one of the file's loading subs builds them
  // for it (Mojolicious::Plugins' load_plugin makes "${_}::$suffix" for
  // _load): its body stands beside the load too.
  for (size_t i = 0; i < subs.size(); ++i) {
    if (std::find(load_subs.begin(), load_subs.end(), static_cast<long>(i)) != load_subs.end()) continue;
    const std::string body = code.substr(subs[i].begin, subs[i].end - subs[i].begin);
    for (const std::string& called : CalledNames(body)) {
      if (std::find(found.loader_subs.begin(), found.loader_subs.end(), called) == found.loader_subs.end())
        continue;
      load_subs.push_back(static_cast<long>(i));
      expressions.emplace_back(body, subs[i].begin);
      break;
    }
  }
  std::vector<std::pair<std::string, size_t>> beside_loads;
  for (const auto& expression : expressions) {
    if (std::find(load_subs.begin(), load_subs.end(), enclosing(expression.second)) != load_subs.end())
      beside_loads.push_back(expression);
  }
  for (const auto& [body, at] : CalledSubBodies(code, subs, beside_loads)) {
    AddNamespaceHeads(body, &found.namespaces);
    for (const std::string& whole : QuotedModuleNames(body, true)) AddUnique(&found.candidates, whole);
    expressions.emplace_back(body, at);
  }
  FindNonLiteralHeads(code, expressions, found.class_names, &found);
  return found;
}

}  // namespace packer
