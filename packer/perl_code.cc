#include "packer/perl_code.h"

#include <cstring>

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

}  // namespace

PerlCode::PerlCode(std::string_view text) { code = CodeOnly(text, &includes); }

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
