#include "packer/perl_constructs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace packer {

namespace {

// Layers perlio.c implements itself: naming them loads nothing.
constexpr const char* kBuiltinLayers[] = {"raw",  "crlf",  "utf8",  "bytes", "unix",
                                          "perlio", "stdio", "pop"};
// Sub attributes perl handles itself (toke.c).
constexpr const char* kBuiltinAttributes[] = {"lvalue", "method", "const", "prototype"};
// IO::Handle methods: called on a file handle they make perl load IO::File.
constexpr const char* kHandleMethods[] = {"autoflush", "printflush", "blocking", "binmode",
                                          "fileno",    "input_line_number"};

bool IsOneOf(const std::string& word, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (word == list[i]) return true;
  }
  return false;
}

void Add(std::vector<PerlConstruct>* found, const std::string& name, const std::string& probe) {
  for (const PerlConstruct& c : *found) {
    if (c.name == name) return;
  }
  found->push_back({name, probe});
}

std::string LowerWordAt(const std::string& code, size_t at, size_t* end) {
  size_t e = at;
  while (e < code.size() && code[e] >= 'a' && code[e] <= 'z') ++e;
  *end = e;
  return code.substr(at, e - at);
}

// The constructs that start with the punctuation at `i`: special hashes,
// \N{NAME}, a method call on a file handle, a layer name in a string.
void FindAtPunctuation(const std::string& code, size_t i, std::vector<PerlConstruct>* found) {
  const char c = code[i];
  const char next = i + 1 < code.size() ? code[i + 1] : '\0';
  const char after = i + 2 < code.size() ? code[i + 2] : '\0';
  if ((c == '%' && next == '!' && !IsWordChar(after)) || (c == '$' && next == '!' && after == '{')) {
    Add(found, "%!", "my $e = $!{ENOENT};");
  } else if (((c == '%' && (next == '+' || next == '-')) &&
              (after == ';' || after == ')' || after == '}' || after == ',' || IsSpace(after))) ||
             (c == '$' && (next == '+' || next == '-') && after == '{') ||
             code.compare(i, 11, "%{^CAPTURE") == 0 || code.compare(i, 11, "${^CAPTURE") == 0) {
    if (i > 0 && (code[i - 1] == '\\' || code[i - 1] == '$')) return;  // "\%+", $$+
    Add(found, "%+ and %-", "my $c = $+{x}; my $d = $-{x};");
  } else if (c == '\\' && next == 'N' && after == '{' && code.compare(i + 3, 2, "U+") != 0 &&
             (i == 0 || code[i - 1] != '\\')) {
    Add(found, "\\N{NAME}", "my $c = \"\\N{LATIN SMALL LETTER A}\";");
  } else if (c == '-' && next == '>' && IsWordStart(after)) {
    size_t end = i + 2;
    while (end < code.size() && IsWordChar(code[end])) ++end;
    const std::string method = code.substr(i + 2, end - i - 2);
    size_t b = i;
    while (b > 0 && IsWordChar(code[b - 1])) --b;
    const std::string invocant = code.substr(b, i - b);
    if (IsOneOf(method, kHandleMethods, std::size(kHandleMethods)) || invocant == "STDOUT" ||
        invocant == "STDERR" || invocant == "STDIN") {
      Add(found, "a method called on a file handle", "STDOUT->can('print'); STDOUT->autoflush(0);");
    }
  } else if (c == ':' && next != ':' && (i == 0 || code[i - 1] != ':') && next >= 'a' &&
             next <= 'z') {
    // A layer name in a string: ':encoding(UTF-8)', '<:mmap', ":raw:via(X)".
    size_t end = i + 1;
    const std::string layer = LowerWordAt(code, i + 1, &end);
    if (end < code.size() && (code[end] == ':' || IsWordChar(code[end]))) return;
    if (IsOneOf(layer, kBuiltinLayers, std::size(kBuiltinLayers)) || layer.size() < 3) return;
    const size_t line = code.rfind('\n', i);
    const std::string before = code.substr(line == std::string::npos ? 0 : line + 1,
                                           i - (line == std::string::npos ? 0 : line + 1));
    if (before.find_first_of("'\"") == std::string::npos) return;
    const std::string argument = layer == "encoding" ? "(UTF-8)" : layer == "via" ? "(X)" : "";
    Add(found, ":" + layer + " layer", "open(my $fh, '<:" + layer + argument + "', '/dev/null');");
  }
}

// open(my $fh, '<', \$text) after `open` at `end`: an in-memory file, PerlIO::scalar.
void FindInMemoryFile(const std::string& code, size_t end, std::vector<PerlConstruct>* found) {
  const size_t stop = code.find(';', end);
  const std::string statement =
      code.substr(end, stop == std::string::npos ? 400 : std::min<size_t>(stop - end, 400));
  for (size_t comma = statement.find(','); comma != std::string::npos;
       comma = statement.find(',', comma + 1)) {
    size_t q = SkipSpace(statement, comma + 1);
    if (q >= statement.size() || statement[q] != '\\') continue;
    q = SkipSpace(statement, q + 1);
    if (q < statement.size() && (statement[q] == '$' || statement[q] == '"' ||
                                 statement[q] == '\'' || statement[q] == '(' ||
                                 WordIs(statement, q, "my") || WordIs(statement, q, "do"))) {
      Add(found, "an in-memory file", "my $s = ''; open(my $fh, '<', \\$s);");
      return;
    }
  }
}

// sub NAME (PROTO) : ATTR, or an anonymous sub : ATTR, after `sub` at `end`:
// an attribute perl does not handle itself.
void FindSubAttribute(const std::string& code, size_t end, std::vector<PerlConstruct>* found) {
  size_t p = SkipSpace(code, end);
  size_t e = p;
  if (!ReadModuleName(code, p, &e).empty()) p = SkipSpace(code, e);
  if (p < code.size() && code[p] == '(') {
    const size_t close = code.find(')', p);
    if (close == std::string::npos) return;
    p = SkipSpace(code, close + 1);
  }
  while (p + 1 < code.size() && code[p] == ':' && code[p + 1] != ':') {
    p = SkipSpace(code, p + 1);
    size_t w = p;
    while (w < code.size() && IsWordChar(code[w])) ++w;
    const std::string attribute = code.substr(p, w - p);
    if (attribute.empty()) return;
    if (!IsOneOf(attribute, kBuiltinAttributes, std::size(kBuiltinAttributes))) {
      Add(found, "a sub attribute",
          "package TarvonixProbe; sub MODIFY_CODE_ATTRIBUTES { return } sub f :Probe {}");
      return;
    }
    p = w;
    if (p < code.size() && code[p] == '(') {
      const size_t close = code.find(')', p);
      if (close == std::string::npos) return;
      p = close + 1;
    }
    p = SkipSpace(code, p);
  }
}

}  // namespace

std::vector<PerlConstruct> FindPerlConstructs(const PerlCode& source) {
  std::vector<PerlConstruct> found;
  const std::string& code = source.code;
  PerlWords words(code);
  for (bool more = true; more;) {
    more = words.Next();
    for (size_t i = words.gap_begin(); i < words.begin(); ++i) FindAtPunctuation(code, i, &found);
    if (!more || IsDigit(words.before()) || !words.StandsAlone()) continue;
    const std::string word = words.text();
    // A call: glob(...), glob $pattern, glob "*.c" (not the word in a qw()
    // list, a pattern or a string, nor a hash key).
    const size_t after = SkipSpace(code, words.end());
    const bool called = after < code.size() && std::strchr("($\"'", code[after]) != nullptr &&
                        code.compare(after, 2, "=>") != 0 &&
                        std::strchr("'\"{|", words.before()) == nullptr;
    if (word == "glob" && called) {
      // op.c: glob (without a CORE::GLOBAL::glob of the program's) is
      // compiled into a call of File::Glob, which perl loads right then.
      Add(&found, "glob", "my @g = glob('/nonexistent/*');");
    } else if (word == "open") {
      FindInMemoryFile(code, words.end(), &found);
    } else if (word == "sub") {
      FindSubAttribute(code, words.end(), &found);
    }
  }
  return found;
}

}  // namespace packer
