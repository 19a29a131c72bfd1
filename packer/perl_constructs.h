// Constructs for which perl loads modules by itself, without a use or
// require in the program's text.
//
// The interpreter's own calls that load modules (its C sources and perlvar,
// perlfunc, perlop say where):
//   gv.c   S_require_tie_mod: %! and $!{...} load Errno; %+, %-, %{^CAPTURE}
//          and %{^CAPTURE_ALL} load Tie::Hash::NamedCapture (built in since
//          5.28, so perl may load nothing);
//   gv.c   a method called on a file handle (STDOUT->autoflush) loads IO::File;
//   perlio.c  a layer that is not built in (:encoding(...), :via(...),
//          :scalar for `open $fh, '<', \$text`, :mmap...) loads PerlIO.pm and
//          PerlIO::NAME, and PerlIO::encoding loads Encode;
//   toke.c \N{NAME} (not \N{U+...}) loads _charnames, which reads unicore/;
//   op.c   an attribute that is not built in (sub f :Local) loads attributes.
// Which files each construct pulls in depends on the perl at hand, so the
// packer does not keep them: for every construct it finds in a packed file
// it runs a small probe of that construct under the runtime and packs what
// the probe loaded.
//
// Header-only, like source_scan.h, so that the unit tests can use it.
#ifndef TARVONIX_PACKER_PERL_CONSTRUCTS_H_
#define TARVONIX_PACKER_PERL_CONSTRUCTS_H_

#include <string>
#include <vector>

#include "packer/source_scan.h"

namespace packer {

// A construct found in a file: what it is called in messages, and the Perl
// code that makes the interpreter load what it loads for it.
struct PerlConstruct {
  std::string name;
  std::string probe;
};

namespace construct_detail {

using namespace scan_detail;

// Layers perlio.c implements itself: naming them loads nothing.
constexpr const char* kBuiltinLayers[] = {"raw",  "crlf",  "utf8",  "bytes", "unix",
                                          "perlio", "stdio", "pop"};
// Sub attributes perl handles itself (toke.c).
constexpr const char* kBuiltinAttributes[] = {"lvalue", "method", "const", "prototype"};
// IO::Handle methods: called on a file handle they make perl load IO::File.
constexpr const char* kHandleMethods[] = {"autoflush", "printflush", "blocking", "binmode",
                                          "fileno",    "input_line_number"};

inline bool IsOneOf(const std::string& word, const char* const* list, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (word == list[i]) return true;
  }
  return false;
}

inline void Add(std::vector<PerlConstruct>* found, const std::string& name, const std::string& probe) {
  for (const PerlConstruct& c : *found) {
    if (c.name == name) return;
  }
  found->push_back({name, probe});
}

inline std::string LowerWordAt(const std::string& code, size_t at, size_t* end) {
  size_t e = at;
  while (e < code.size() && code[e] >= 'a' && code[e] <= 'z') ++e;
  *end = e;
  return code.substr(at, e - at);
}

}  // namespace construct_detail

inline std::vector<PerlConstruct> FindPerlConstructs(const PerlCode& source) {
  using namespace construct_detail;
  std::vector<PerlConstruct> found;
  const std::string& code = source.code;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    const char next = i + 1 < code.size() ? code[i + 1] : '\0';
    const char after = i + 2 < code.size() ? code[i + 2] : '\0';
    if ((c == '%' && next == '!' && !IsWordChar(after)) || (c == '$' && next == '!' && after == '{')) {
      Add(&found, "%!", "my $e = $!{ENOENT};");
    } else if (((c == '%' && (next == '+' || next == '-')) &&
                (after == ';' || after == ')' || after == '}' || after == ',' || IsSpace(after))) ||
               (c == '$' && (next == '+' || next == '-') && after == '{') ||
               code.compare(i, 11, "%{^CAPTURE") == 0 || code.compare(i, 11, "${^CAPTURE") == 0) {
      if (i > 0 && (code[i - 1] == '\\' || code[i - 1] == '$')) continue;  // "\%+", $$+
      Add(&found, "%+ and %-", "my $c = $+{x}; my $d = $-{x};");
    } else if (c == '\\' && next == 'N' && after == '{' && code.compare(i + 3, 2, "U+") != 0 &&
               (i == 0 || code[i - 1] != '\\')) {
      Add(&found, "\\N{NAME}", "my $c = \"\\N{LATIN SMALL LETTER A}\";");
    } else if (c == '-' && next == '>' && IsWordStart(after)) {
      size_t end = i + 2;
      while (end < code.size() && IsWordChar(code[end])) ++end;
      const std::string method = code.substr(i + 2, end - i - 2);
      size_t b = i;
      while (b > 0 && IsWordChar(code[b - 1])) --b;
      const std::string invocant = code.substr(b, i - b);
      if (IsOneOf(method, kHandleMethods, std::size(kHandleMethods)) || invocant == "STDOUT" ||
          invocant == "STDERR" || invocant == "STDIN") {
        Add(&found, "a method called on a file handle", "STDOUT->can('print'); STDOUT->autoflush(0);");
      }
    } else if (c == ':' && next != ':' && (i == 0 || code[i - 1] != ':') && next >= 'a' &&
               next <= 'z') {
      // A layer name in a string: ':encoding(UTF-8)', '<:mmap', ":raw:via(X)".
      size_t end = i + 1;
      const std::string layer = LowerWordAt(code, i + 1, &end);
      if (end < code.size() && (code[end] == ':' || IsWordChar(code[end]))) continue;
      if (IsOneOf(layer, kBuiltinLayers, std::size(kBuiltinLayers)) || layer.size() < 3) continue;
      const size_t line = code.rfind('\n', i);
      const std::string before = code.substr(line == std::string::npos ? 0 : line + 1,
                                             i - (line == std::string::npos ? 0 : line + 1));
      if (before.find_first_of("'\"") == std::string::npos) continue;
      const std::string argument = layer == "encoding" ? "(UTF-8)" : layer == "via" ? "(X)" : "";
      Add(&found, ":" + layer + " layer",
          "open(my $fh, '<:" + layer + argument + "', '/dev/null');");
    } else if (IsWordStart(c) && (i == 0 || !IsWordChar(code[i - 1]))) {
      size_t end = i;
      while (end < code.size() && IsWordChar(code[end])) ++end;
      const std::string word = code.substr(i, end - i);
      const char before = i > 0 ? code[i - 1] : ' ';
      if (std::strchr("$@%&:>*", before) != nullptr) {
        i = end - 1;
        continue;
      }
      if (word == "open") {
        // open(my $fh, '<', \$text): an in-memory file, PerlIO::scalar.
        const size_t stop = code.find(';', end);
        const std::string statement = code.substr(end, stop == std::string::npos ? 400 : std::min<size_t>(stop - end, 400));
        for (size_t comma = statement.find(','); comma != std::string::npos;
             comma = statement.find(',', comma + 1)) {
          size_t q = SkipSpace(statement, comma + 1);
          if (q >= statement.size() || statement[q] != '\\') continue;
          q = SkipSpace(statement, q + 1);
          if (q < statement.size() && (statement[q] == '$' || statement[q] == '"' ||
                                       statement[q] == '\'' || statement[q] == '(' ||
                                       WordIs(statement, q, "my") || WordIs(statement, q, "do"))) {
            Add(&found, "an in-memory file", "my $s = ''; open(my $fh, '<', \\$s);");
            break;
          }
        }
      } else if (word == "sub") {
        // sub NAME (PROTO) : ATTR, or an anonymous sub : ATTR.
        size_t p = SkipSpace(code, end);
        size_t e = p;
        if (!ReadModuleName(code, p, &e).empty()) p = SkipSpace(code, e);
        if (p < code.size() && code[p] == '(') {
          const size_t close = code.find(')', p);
          if (close == std::string::npos) continue;
          p = SkipSpace(code, close + 1);
        }
        while (p + 1 < code.size() && code[p] == ':' && code[p + 1] != ':') {
          p = SkipSpace(code, p + 1);
          size_t w = p;
          while (w < code.size() && IsWordChar(code[w])) ++w;
          const std::string attribute = code.substr(p, w - p);
          if (attribute.empty()) break;
          if (!IsOneOf(attribute, kBuiltinAttributes, std::size(kBuiltinAttributes))) {
            Add(&found, "a sub attribute",
                "package TarvonixProbe; sub MODIFY_CODE_ATTRIBUTES { return } sub f :Probe {}");
            break;
          }
          p = w;
          if (p < code.size() && code[p] == '(') {
            const size_t close = code.find(')', p);
            if (close == std::string::npos) break;
            p = close + 1;
          }
          p = SkipSpace(code, p);
        }
      }
      i = end - 1;
    }
  }
  return found;
}

}  // namespace packer

#endif  // TARVONIX_PACKER_PERL_CONSTRUCTS_H_
