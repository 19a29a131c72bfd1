// Perl source as the packer's scanners read it: the text with POD, comments
// and the data after __END__ blanked once, the words of that code one after
// another, and the small readers of names and literal strings they share.
//
// Strings are not skipped: programs load optional modules inside them
// (`eval "require Digest::MD5"`), and every scanner looks there too; a false
// match costs little, since only installed modules are packed.
#ifndef TARVONIX_PACKER_PERL_CODE_H_
#define TARVONIX_PACKER_PERL_CODE_H_

#include <string>
#include <string_view>
#include <vector>

namespace packer {

inline bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsWordStart(char c) { return IsWordChar(c) && !IsDigit(c); }
inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// A Perl file's text as every scanner reads it: POD, whole-line comments and
// the text after __END__ or __DATA__ blanked (line breaks kept, so positions
// stay on their lines), and the "#tarvonix_include PATH" requests of those
// comments, which ask for a file by hand.
struct PerlCode {
  explicit PerlCode(std::string_view text);
  std::string code;
  std::vector<std::string> includes;
};

// The words of the code in order: runs of letters, digits and "_" that start
// with a letter or "_" (in "2x" the word is "x", a digit before it).
class PerlWords {
 public:
  explicit PerlWords(const std::string& code) : code_(code) {}
  // Moves to the next word; false at the end of the code.
  bool Next();
  std::string text() const { return code_.substr(begin_, end_ - begin_); }
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }
  // The character before the word (a space at the start of the code).
  char before() const { return begin_ > 0 ? code_[begin_ - 1] : ' '; }
  // Whether the word stands on its own, as a keyword or a function name
  // does: not a variable ($use), a method or package part (->require,
  // Foo::use), a glob (*do) or a call through & (&require).
  bool StandsAlone() const;
  // Where the text between the previous word and this one begins (after the
  // last word, Next having returned false: up to the end of the code).
  size_t gap_begin() const { return gap_begin_; }
  // Goes on from `at` instead of the word's end (a scanner read a longer
  // name from the word, Foo::Bar).
  void SkipTo(size_t at) { end_ = at; }

 private:
  const std::string& code_;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t gap_begin_ = 0;
};

size_t SkipSpace(const std::string& code, size_t at);

// A module name at `at`: words joined by "::" (those after the first may
// start with a digit). Empty when there is none
// ("Foo:" is none, nor is the old-style "Foo'Bar", which would be cut short).
std::string ReadModuleName(const std::string& code, size_t at, size_t* end);

// A literal string at `at`: '...', "..." (no interpolation), q(...), qq(...).
// False for anything else, and for a double-quoted text that interpolates.
bool ReadLiteral(const std::string& code, size_t at, std::string* value, size_t* end);

// The words of a qw(...) at `at`.
bool ReadQw(const std::string& code, size_t at, std::vector<std::string>* words, size_t* end);

// Whether the word at `at` is `word`, as a whole word.
bool WordIs(const std::string& code, size_t at, const char* word);

// Appends `item` unless `list` has it already.
void AddUnique(std::vector<std::string>* list, const std::string& item);

}  // namespace packer

#endif  // TARVONIX_PACKER_PERL_CODE_H_
