#include "packer/table_reach.h"

#include <cstdlib>
#include <cstring>

#include "util/strings.h"

namespace packer {

namespace {

// Arguments are read this far at most: a call's list fits in it.
constexpr size_t kMaxArgumentText = 600;

bool InFamilyPackage(const std::string& name, const std::string& package) {
  return name == package || util::StartsWith(name, package + "::");
}

// What one argument's text gives: its literal values (a qw() list gives
// several), or one "not a literal".
void AddArgument(std::string text, std::vector<std::optional<std::string>>* arguments) {
  text = util::Trim(text);
  if (text.empty()) return;
  std::string value;
  size_t end = 0;
  if (ReadLiteral(text, 0, &value, &end) && SkipSpace(text, end) == text.size()) {
    arguments->push_back(value);
    return;
  }
  std::vector<std::string> words;
  if (ReadQw(text, 0, &words, &end) && SkipSpace(text, end) == text.size()) {
    for (std::string& word : words) arguments->push_back(std::move(word));
    return;
  }
  bool number = true;
  for (char c : text) number = number && (IsDigit(c) || c == '.' || c == '_');
  if (number) {
    arguments->push_back(text);
    return;
  }
  arguments->push_back(std::nullopt);
}

// The arguments from `at` (after the opening parenthesis, if any) to the end
// of the list or statement: split at commas and "=>" outside brackets and
// strings.
std::vector<std::optional<std::string>> ReadArguments(const std::string& code, size_t at) {
  std::vector<std::optional<std::string>> arguments;
  std::string piece;
  int depth = 0;
  const size_t stop = std::min(code.size(), at + kMaxArgumentText);
  for (size_t p = at; p < stop; ++p) {
    const char c = code[p];
    if (c == '\'' || c == '"') {
      // A string goes whole into the piece, escapes and all.
      size_t q = p + 1;
      while (q < stop && code[q] != c) q += code[q] == '\\' ? 2 : 1;
      piece.append(code, p, std::min(q, stop - 1) - p + 1);
      p = q;
      continue;
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;  // the list's end (or the statement's)
      --depth;
    }
    if (depth == 0 && c == ';') break;
    if (depth == 0 && (c == ',' || (c == '=' && p + 1 < stop && code[p + 1] == '>'))) {
      AddArgument(piece, &arguments);
      piece.clear();
      if (c == '=') ++p;
      continue;
    }
    piece += c;
  }
  AddArgument(piece, &arguments);
  return arguments;
}

// Layers with an argument in strings: ":encoding(euc-jp)", "<:encoding($e)".
void FindLayers(const std::string& code, std::vector<TableUse>* uses) {
  for (size_t colon = code.find(':'); colon != std::string::npos; colon = code.find(':', colon + 1)) {
    if (colon > 0 && code[colon - 1] == ':') continue;
    size_t end = colon + 1;
    while (end < code.size() && code[end] >= 'a' && code[end] <= 'z') ++end;
    if (end == colon + 1 || end >= code.size() || code[end] != '(') continue;
    // Inside a string: a quote (or a qw list) before it on its line.
    const size_t line = code.rfind('\n', colon);
    const std::string before = code.substr(line == std::string::npos ? 0 : line + 1,
                                           colon - (line == std::string::npos ? 0 : line + 1));
    if (before.find_first_of("'\"") == std::string::npos && before.find("qw") == std::string::npos) continue;
    const size_t close = code.find(')', end);
    if (close == std::string::npos || close - end > 200) continue;
    const std::string argument = code.substr(end + 1, close - end - 1);
    TableUse use;
    use.kind = TableUse::Kind::kLayer;
    use.name = code.substr(colon + 1, end - colon - 1);
    // Anything that could be interpolated or joined in makes the name computed.
    if (argument.find_first_of("$@'\"\\.") == std::string::npos) {
      use.arguments.push_back(util::Trim(argument));
    } else {
      use.arguments.push_back(std::nullopt);
    }
    uses->push_back(std::move(use));
  }
}

// A field of a probe's argument: a literal's text after "L", "S" for the
// marker. Literals that hold the separator are taken for computed names.
std::string ProbeField(const std::optional<std::string>& argument) {
  if (!argument || argument->find('\x01') != std::string::npos) return "S";
  return "L" + *argument;
}

// Runs each use with the table tied to a watcher: every key looked up is
// noted, and so is every entry whose module the uses loaded (a dispatcher
// may find a name by walking the keys, as a search in any letter case does);
// a key holding the marker (an argument that was not a literal) means every
// entry. Output: "K", key for each key noted, or "A" and the number of the
// use that asked for the marker; then "E" (a run cut short proves nothing). Warnings and output of the calls go
// nowhere; a call that hangs ends the run.
constexpr char kReachProbe[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
open(STDIN, '<', '/dev/null');
alarm 60;
my ($table, $file, @uses) = @ARGV;
{ local $SIG{__WARN__} = sub {}; eval { require $file; 1 } or exit 0; }
my $marker = "tarvonix-computed-name";
my (%noted, $all);
{
  package Tarvonix::TableWatch;
  # Dispatchers tidy names before looking them up (case, blanks, dashes).
  sub note { my $k = shift; return unless defined $k; if ($k =~ /tarvonix\W*computed\W*name/i) { $all = 1 } else { $noted{$k} = 1 } }
  sub TIEHASH { bless { h => $_[1] }, $_[0] }
  sub FETCH { note($_[1]); $_[0]{h}{$_[1]} }
  sub EXISTS { note($_[1]); exists $_[0]{h}{$_[1]} }
  sub STORE { $_[0]{h}{$_[1]} = $_[2] }
  sub DELETE { delete $_[0]{h}{$_[1]} }
  sub CLEAR { %{$_[0]{h}} = () }
  sub FIRSTKEY { my $n = keys %{$_[0]{h}}; each %{$_[0]{h}} }
  sub NEXTKEY { each %{$_[0]{h}} }
  sub SCALAR { scalar %{$_[0]{h}} }
}
no strict 'refs';
my %entries = %{$table};
my %loaded_before = %INC;
tie %{$table}, 'Tarvonix::TableWatch', \%entries;
my $computed_by = -1;
for my $i (0 .. $#uses) {
  my ($kind, $name, @fields) = split /\x01/, $uses[$i], -1;
  my @args = map { $_ eq 'S' ? $marker : substr($_, 1) } @fields;
  local $SIG{__WARN__} = sub {};
  local $SIG{__DIE__};
  if ($kind eq 'L') {
    my $text = '';
    open(my $fh, '<', \$text) or next;
    eval { binmode($fh, ":$name($args[0])") };
  } elsif ($kind eq 'M') {
    my ($class, $method) = $name =~ /^(.*)::(\w+)$/ or next;
    eval { $class->$method(@args) };
  } else {
    eval { &{$name}(@args) };
  }
  if ($all) { $computed_by = $i; last }
}
untie %{$table};
for my $k (keys %entries) {
  (my $file = "$entries{$k}.pm") =~ s{::}{/}g;
  $noted{$k} = 1 if $INC{$file} && !$loaded_before{$file};
}
print $out $all ? "A\0$computed_by\0" : join('', map { "K\0$_\0" } sort keys %noted);
print $out "E\0";
)PERL";

}  // namespace

bool InFamily(const std::string& relative_name, const std::string& package) {
  std::string path = package;
  util::ReplaceAllNoCase(path, "::", "/");
  return relative_name == path + ".pm" || util::StartsWith(relative_name, path + "/");
}

std::vector<TableUse> FindTableUses(const PerlCode& code, const std::string& package,
                                    const std::set<std::string>& exported) {
  const std::string& text = code.code;
  std::vector<TableUse> uses;
  PerlWords words(text);
  while (words.Next()) {
    size_t end = 0;
    const std::string name = ReadModuleName(text, words.begin(), &end);
    if (name.empty()) continue;
    words.SkipTo(end);
    // Not a variable, a method of something else, a sub's definition, or a
    // hash key.
    if (std::strchr("$@%*>", words.before()) != nullptr) continue;
    const size_t line = text.rfind('\n', words.begin());
    const std::string before = util::Trim(text.substr(line == std::string::npos ? 0 : line + 1,
                                                      words.begin() - (line == std::string::npos ? 0 : line + 1)));
    if (util::EndsWith(before, "sub") || util::EndsWith(before, "package")) continue;
    size_t after = SkipSpace(text, end);
    if (text.compare(after, 2, "=>") == 0) continue;
    TableUse use;
    const size_t last = name.rfind("::");
    if (text.compare(after, 2, "->") == 0 && InFamilyPackage(name, package)) {
      size_t method_end = after + 2;
      while (method_end < text.size() && IsWordChar(text[method_end])) ++method_end;
      if (method_end == after + 2) continue;
      use.kind = TableUse::Kind::kMethod;
      use.name = name + "::" + text.substr(after + 2, method_end - after - 2);
      after = SkipSpace(text, method_end);
    } else if (last != std::string::npos && InFamilyPackage(name.substr(0, last), package)) {
      use.name = name;
    } else if (last == std::string::npos && exported.count(name) != 0) {
      use.name = package + "::" + name;
    } else {
      continue;
    }
    const bool parenthesized = after < text.size() && text[after] == '(';
    use.arguments = ReadArguments(text, parenthesized ? after + 1 : after);
    uses.push_back(std::move(use));
  }
  FindLayers(text, &uses);
  return uses;
}

bool ReachedTableKeys(const PerlRunner& perl, const std::string& table, const std::string& file,
                      const std::vector<TableUse>& uses, std::set<std::string>* keys,
                      size_t* computed_by) {
  *computed_by = uses.size();
  std::vector<std::string> arguments{table, file};
  for (const TableUse& use : uses) {
    std::string probe = use.kind == TableUse::Kind::kLayer    ? "L"
                        : use.kind == TableUse::Kind::kMethod ? "M"
                                                              : "C";
    probe += "\x01" + use.name;
    for (const std::optional<std::string>& argument : use.arguments) probe += "\x01" + ProbeField(argument);
    arguments.push_back(std::move(probe));
  }
  std::string output;
  if (!perl(kReachProbe, arguments, &output)) return false;
  const std::vector<std::string> fields = util::NulTerminatedFields(output);
  if (fields.empty() || fields.back() != "E") return false;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i] == "A") {
      if (i + 2 < fields.size()) *computed_by = static_cast<size_t>(std::strtoul(fields[i + 1].c_str(), nullptr, 10));
      return false;
    }
    if (fields[i] == "K" && i + 2 < fields.size()) keys->insert(fields[++i]);
  }
  return true;
}

}  // namespace packer
