#include "packer/perl_code.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "util/strings.h"

using util::StartsWith;

namespace packer {

namespace {

// The code with POD, whole-line comments and the text after __END__ or
// __DATA__ blanked; include requests met on the way are collected.
std::string CodeOnly(std::string_view text, std::vector<std::string>* includes) {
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
    const std::string trimmed = util::Trim(body);
    if (!trimmed.empty() && trimmed[0] == '#') {
      constexpr std::string_view kInclude = "#tarvonix_include";
      if (StartsWith(trimmed, kInclude) && trimmed.size() > kInclude.size() &&
          IsSpace(trimmed[kInclude.size()])) {
        const std::string path = util::Trim(std::string_view(trimmed).substr(kInclude.size()));
        if (!path.empty()) includes->push_back(path);
      }
      code += '\n';
      continue;
    }
    code.append(line.data(), line.size());
  }
  return code;
}

char ClosingOf(char open) {
  switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '{': return '}';
    case '<': return '>';
    default: return open;
  }
}

// Whether the word ending at `end` (exclusive) in `code` stands alone as an
// operator would: not a variable, method, package part or hash key.
bool OperatorWordAt(const std::string& code, size_t begin, size_t end) {
  if (begin > 0 && std::strchr("$@%&*>:", code[begin - 1]) != nullptr) return false;
  size_t after = end;
  while (after < code.size() && (code[after] == ' ' || code[after] == '\t')) ++after;
  if (code.compare(after, 2, "=>") == 0) return false;
  return true;
}

// Blanks the comments that end lines of code ("use A; # use B"), so that no
// scanner takes their words for code. Strings, quote-like operators,
// patterns and here-documents are walked over, so that a "#" inside them
// stays; where the walk could be wrong (a "/" read as a division), it only
// keeps a comment, as before.
void BlankTrailingComments(std::string* text) {
  std::string& code = *text;
  char close = 0, open = 0;  // inside a string: its closing (and opening) delimiter
  int depth = 0;             // nesting of a bracketed delimiter
  int parts = 0;             // parts still to read after this one (s///, tr///)
  std::vector<std::pair<std::string, bool>> heredocs;  // pending: terminator, indented
  char last = ';';  // the last character of code that is not a space
  auto start_string = [&](char delimiter, int more) {
    open = delimiter;
    close = ClosingOf(delimiter);
    depth = 1;
    parts = more;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '\n' && !heredocs.empty()) {
      // Here-documents start on the next line: their text is kept as it is.
      size_t at = i + 1;
      for (const auto& [terminator, indented] : heredocs) {
        while (at < code.size()) {
          size_t end = code.find('\n', at);
          if (end == std::string::npos) end = code.size();
          std::string_view line(code.data() + at, end - at);
          while (indented && !line.empty() && IsSpace(line.front())) line.remove_prefix(1);
          at = end + 1;
          if (line == terminator) break;
        }
      }
      heredocs.clear();
      i = std::min(at, code.size()) - 1;
      continue;
    }
    if (close != 0) {
      if (c == '\\') {
        ++i;
      } else if (open != close && c == open) {
        ++depth;
      } else if (c == close && --depth == 0) {
        if (parts > 0) {
          --parts;
          if (open != close) {
            // s{...}{...}: the second part has brackets of its own.
            size_t next = i + 1;
            while (next < code.size() && IsSpace(code[next])) ++next;
            if (next < code.size() && !IsWordChar(code[next])) {
              start_string(code[next], parts);
              i = next;
              continue;
            }
          }
          depth = 1;
          continue;
        }
        close = 0;
        last = 'x';
      }
      continue;
    }
    if (c == '#') {
      if (i > 0 && code[i - 1] == '$') continue;  // $#array
      const size_t end = code.find('\n', i);
      const size_t stop = end == std::string::npos ? code.size() : end;
      for (size_t k = i; k < stop; ++k) code[k] = ' ';
      i = stop - 1;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      // Foo'Bar is an old package separator, not a quote.
      if (c == '\'' && i > 0 && IsWordChar(code[i - 1]) && i + 1 < code.size() && IsWordStart(code[i + 1]))
        continue;
      start_string(c, 0);
      continue;
    }
    // <<"EOT", <<'EOT', <<~EOT, <<EOT (a shift's right side is a number or
    // a variable, not a capitalised word).
    if (c == '<' && code.compare(i, 2, "<<") == 0 && i + 2 < code.size() &&
        (std::strchr("\"'~_", code[i + 2]) != nullptr || (code[i + 2] >= 'A' && code[i + 2] <= 'Z'))) {
      size_t p = i + 2;
      const bool indented = p < code.size() && code[p] == '~';
      if (indented) ++p;
      std::string terminator;
      if (p < code.size() && (code[p] == '"' || code[p] == '\'')) {
        const size_t end = code.find(code[p], p + 1);
        if (end != std::string::npos && code.find('\n', p) > end) {
          terminator = code.substr(p + 1, end - p - 1);
          i = end;
        }
      } else if (p < code.size() && IsWordStart(code[p])) {
        size_t end = p;
        while (end < code.size() && IsWordChar(code[end])) ++end;
        terminator = code.substr(p, end - p);
        i = end - 1;
      }
      if (!terminator.empty()) heredocs.emplace_back(terminator, indented);
      last = 'x';
      continue;
    }
    if (c == '/') {
      // A pattern where an operand is expected; otherwise a division.
      if (std::strchr("(,=~!|&{;?:[", last) != nullptr) {
        start_string('/', 0);
      } else {
        last = c;
      }
      continue;
    }
    if (IsWordStart(c) && (i == 0 || !IsWordChar(code[i - 1]))) {
      size_t end = i;
      while (end < code.size() && IsWordChar(code[end])) ++end;
      const std::string_view word(code.data() + i, end - i);
      int more = -1;
      if (word == "q" || word == "qq" || word == "qw" || word == "qr" || word == "m") more = 0;
      if (word == "s" || word == "tr" || word == "y") more = 1;
      if (more >= 0 && OperatorWordAt(code, i, end)) {
        size_t p = end;
        while (p < code.size() && (code[p] == ' ' || code[p] == '\t')) ++p;
        // q#...# takes "#" as its delimiter only right after the word.
        if (p < code.size() && !IsWordChar(code[p]) && !IsSpace(code[p]) &&
            std::strchr(",;)=", code[p]) == nullptr && (code[p] != '#' || p == end)) {
          start_string(code[p], more);
          i = p;
          continue;
        }
      }
      // After these words an operand follows: a "/" starts a pattern.
      const bool takes_operand = word == "split" || word == "grep" || word == "if" || word == "unless" ||
                                 word == "and" || word == "or" || word == "not" || word == "return" ||
                                 word == "when" || word == "while" || word == "until";
      last = takes_operand ? '(' : 'x';
      i = end - 1;
      continue;
    }
    if (!IsSpace(c)) last = c;
  }
}

}  // namespace

PerlCode::PerlCode(std::string_view text) {
  code = CodeOnly(text, &includes);
  BlankTrailingComments(&code);
}

bool PerlWords::Next() {
  gap_begin_ = end_;
  size_t at = end_;
  while (at < code_.size() && !IsWordStart(code_[at])) ++at;
  begin_ = at;
  end_ = at;
  if (at >= code_.size()) return false;
  while (end_ < code_.size() && IsWordChar(code_[end_])) ++end_;
  return true;
}

bool PerlWords::StandsAlone() const { return std::strchr("$@%&:>*", before()) == nullptr; }

size_t SkipSpace(const std::string& code, size_t at) {
  while (at < code.size() && IsSpace(code[at])) ++at;
  return at;
}

std::string ReadModuleName(const std::string& code, size_t at, size_t* end) {
  size_t p = at;
  if (p >= code.size() || !IsWordStart(code[p])) return std::string();
  for (;;) {
    while (p < code.size() && IsWordChar(code[p])) ++p;
    // A part after "::" may start with a digit (Encode::KR::2022_KR).
    if (p + 2 < code.size() && code[p] == ':' && code[p + 1] == ':' && IsWordChar(code[p + 2])) {
      p += 2;
      continue;
    }
    break;
  }
  if (p < code.size() && (code[p] == ':' || (code[p] == '\'' && p + 1 < code.size() &&
                                             IsWordStart(code[p + 1])))) {
    return std::string();
  }
  *end = p;
  return code.substr(at, p - at);
}

bool ReadLiteral(const std::string& code, size_t at, std::string* value, size_t* end) {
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

bool ReadQw(const std::string& code, size_t at, std::vector<std::string>* words, size_t* end) {
  if (code.compare(at, 2, "qw") != 0) return false;
  size_t p = at + 2;
  if (p < code.size() && IsWordChar(code[p])) return false;
  p = SkipSpace(code, p);
  if (p >= code.size() || IsWordChar(code[p])) return false;
  const size_t close_at = code.find(ClosingOf(code[p]), p + 1);
  if (close_at == std::string::npos) return false;
  for (std::string& word : util::SplitWords(std::string_view(code).substr(p + 1, close_at - p - 1),
                                            " \t\r\n\f")) {
    words->push_back(std::move(word));
  }
  *end = close_at + 1;
  return true;
}

bool WordIs(const std::string& code, size_t at, const char* word) {
  const size_t n = std::strlen(word);
  return code.compare(at, n, word) == 0 && (at + n >= code.size() || !IsWordChar(code[at + n]));
}

void AddUnique(std::vector<std::string>* list, const std::string& item) {
  for (const std::string& have : *list) {
    if (have == item) return;
  }
  list->push_back(item);
}

}  // namespace packer
