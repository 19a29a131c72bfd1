/*
 * Small byte-wise string helpers: prefix, suffix and substring tests, splitting on separator sets
 * or NUL terminators, trimming, ASCII case folding, hashing and case-insensitive replacement, and
 * escaping control bytes for messages. LowerAscii is the one folding rule, so
 * EqualIgnoringAsciiCase, CaseFoldedHash and ReplaceAllNoCase agree on which bytes match.
 */
#include "util/strings.h"

#include <cstdio>

namespace util {

bool StartsWith(std::string_view text, std::string_view head) {
  return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> SplitWords(std::string_view text, std::string_view separators) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    // Each pass skips a run of separators, then takes everything up to the next one; with
    // separators "," the text ",a,,b" gives {"a", "b"}, never an empty word.
    at = text.find_first_not_of(separators, at);
    if (at == std::string_view::npos) break;
    size_t end = text.find_first_of(separators, at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

std::vector<std::string> NulTerminatedFields(std::string_view text) {
  std::vector<std::string> fields;
  size_t start = 0;
  // The text "a\0\0b" gives {"a", ""}: the second NUL ends an empty field, and the trailing "b"
  // has no NUL after it.
  for (size_t nul = text.find('\0'); nul != std::string_view::npos; nul = text.find('\0', start)) {
    fields.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return fields;
}

std::string Trim(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return std::string();
  // A non-white byte was found, so end is valid and not before begin.
  const size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

namespace {
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

uint64_t CaseFoldedHash(std::string_view text, uint64_t seed) {
  uint64_t hash = seed;
  for (char c : text) {
    // Widening through unsigned char keeps bytes above 127 from sign-extending into the high bits
    // of the hash.
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::string LowerCaseAscii(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

void ReplaceAllNoCase(std::string& text, const std::string& pattern,
                      const std::string& replacement) {
  if (pattern.empty()) return;  // would match everywhere, forever
  const std::string lower_pattern = LowerCaseAscii(pattern);
  const std::string lower_text = LowerCaseAscii(text);
  // One left-to-right pass: since the replacement never contains the
  // pattern's characters, this is what repeated first-occurrence rewrites
  // converge to, without their quadratic cost.
  std::string result;
  result.reserve(text.size());
  size_t from = 0;
  // Lower-casing keeps every byte in place, so offsets found in lower_text index text directly.
  for (size_t at = lower_text.find(lower_pattern); at != std::string::npos;
       at = lower_text.find(lower_pattern, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + lower_pattern.size();
  }
  // from stays 0 only if nothing matched, because each match moves it past the non-empty pattern.
  if (from == 0) return;  // no occurrence: leave the text alone
  result.append(text, from, std::string::npos);
  text.swap(result);
}

std::string Printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // A tab (0x09) becomes the four characters \x09, which with the NUL fill escaped[5]; bytes
    // above 0x7f pass unchanged.
    if (c < 0x20 || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace util
