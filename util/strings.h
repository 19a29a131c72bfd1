// The string helpers of the project, one copy of each.
#ifndef TARVONIX_UTIL_STRINGS_H_
#define TARVONIX_UTIL_STRINGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

bool StartsWith(std::string_view text, std::string_view head);
bool EndsWith(std::string_view text, std::string_view tail);
bool Contains(std::string_view text, std::string_view part);

// The words of `text`: runs of characters that are not in `separators`.
std::vector<std::string> SplitWords(std::string_view text, std::string_view separators);

// The fields of `text`, each ended by a NUL byte ("name\0value\0"). Empty
// fields are kept; bytes after the last NUL end no field (their writer was
// cut short) and are dropped.
std::vector<std::string> NulTerminatedFields(std::string_view text);

// `text` without leading and trailing white space (space, tab, CR, LF).
std::string Trim(std::string_view text);

// Lower-cases the ASCII letters A..Z; other bytes (including those above
// 127) stay as they are.
std::string LowerCaseAscii(std::string text);

// Whether `a` and `b` are equal but for the letter case of A..Z.
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);
// FNV-1a over `text` with A..Z lower-cased, from `seed`: texts that are
// EqualIgnoringAsciiCase hash alike.
uint64_t CaseFoldedHash(std::string_view text, uint64_t seed = 14695981039346656037ULL);

// Replaces every occurrence of `pattern` (matched in any ASCII letter case) by
// `replacement` (in its own case). An empty `pattern` changes nothing; the
// replacement must not contain the pattern's characters.
void ReplaceAllNoCase(std::string& text, const std::string& pattern,
                      const std::string& replacement);

// A name fit for a one-line message: control bytes shown as \xNN.
std::string Printable(std::string_view text);

}  // namespace util

#endif  // TARVONIX_UTIL_STRINGS_H_
