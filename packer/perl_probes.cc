#include "packer/perl_probes.h"

#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

namespace {

// What each probe adds to %INC is what perl loads for that construct.
// Records: "C", the construct's name, then "I", name, path for each file.
// What the probed code itself prints goes nowhere.
constexpr char kProbeRunner[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
while (my ($name, $probe) = splice @ARGV, 0, 2) {
  my %before = %INC;
  { local $SIG{__WARN__} = sub {}; eval "$probe; 1"; }
  print $out "C\0$name\0";
  for my $n (sort grep { !exists $before{$_} } keys %INC) {
    my $p = $INC{$n};
    print $out "I\0$n\0$p\0" if defined $p && !ref $p;
  }
}
)PERL";

// Records: "T", the table's name, then its values. What loading prints goes
// nowhere.
constexpr char kTableReader[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
while (my ($table, $file) = splice @ARGV, 0, 2) {
  { local $SIG{__WARN__} = sub {}; eval { require $file; 1 } or next; }
  no strict 'refs';
  print $out "T\0$table\0";
  print $out "$_\0" for grep { defined && !ref && length } values %{$table};
}
)PERL";

std::vector<std::string> Flatten(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> arguments;
  for (const auto& [first, second] : pairs) {
    arguments.push_back(first);
    arguments.push_back(second);
  }
  return arguments;
}

}  // namespace

PerlRunner RunnerFor(const std::string& tracer, const std::vector<std::string>& include_path) {
  return [tracer, include_path](const std::string& code, const std::vector<std::string>& arguments,
                                std::string* output) {
    std::vector<std::string> argv{tracer};
    for (const std::string& dir : include_path) argv.push_back("-I" + dir);
    argv.push_back("-e");
    argv.push_back(code);
    argv.push_back("--");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string errors;
    return platform::RunProgram(argv, output, &errors) == 0;
  };
}

void RunConstructProbes(
    const PerlRunner& perl, const std::vector<std::pair<std::string, std::string>>& probes,
    const std::function<void(const std::string& construct, const std::string& name,
                             const std::string& path)>& loaded) {
  std::string output;
  if (probes.empty() || !perl(kProbeRunner, Flatten(probes), &output)) return;
  const std::vector<std::string> fields = util::NulTerminatedFields(output);
  std::string construct;
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "C" && i + 1 < fields.size()) {
      construct = fields[i + 1];
      i += 2;
    } else if (fields[i] == "I" && i + 2 < fields.size()) {
      loaded(construct, fields[i + 1], fields[i + 2]);
      i += 3;
    } else {
      break;
    }
  }
}

void ReadModuleTables(const PerlRunner& perl,
                      const std::vector<std::pair<std::string, std::string>>& tables,
                      const std::function<void(const std::string& table, const std::string& value)>& value) {
  std::string output;
  if (tables.empty() || !perl(kTableReader, Flatten(tables), &output)) return;
  std::string table;
  bool expect_name = false;
  for (const std::string& field : util::NulTerminatedFields(output)) {
    if (expect_name) {
      table = field;
      expect_name = false;
    } else if (field == "T") {
      expect_name = true;
    } else {
      value(table, field);
    }
  }
}

}  // namespace packer
