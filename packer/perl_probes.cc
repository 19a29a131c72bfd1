/*
 * Builds a runner that starts the tracer as perl, and two callers that send it a script plus
 * name/value pairs. The scripts write NUL-separated records to a duplicate of standard output and
 * send the probed code's own printing to /dev/null. Each caller splits that output into fields and
 * walks them one record at a time. Construct probes report each file a probe added to %INC under
 * the last "C" name. Table reads gather "K" and "X" records until the next "T" or the end.
 */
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

// Records: "T", the table's name; "K", key, value for each entry; "X",
// name for each name its package exports. What loading prints goes nowhere.
constexpr char kTableReader[] = R"PERL(
open(my $out, '>&', \*STDOUT) or die; open(STDOUT, '>', '/dev/null') or die;
while (my ($table, $file) = splice @ARGV, 0, 2) {
  { local $SIG{__WARN__} = sub {}; eval { require $file; 1 } or next; }
  no strict 'refs';
  print $out "T\0$table\0";
  my $h = \%{$table};
  for my $k (sort keys %$h) {
    my $v = $h->{$k};
    print $out "K\0$k\0$v\0" if defined $v && !ref $v && length $v && $k !~ /\0/;
  }
  (my $package = $table) =~ s/::\w+$//;
  my %x = map { $_ => 1 } grep { /^\w+$/ } @{"${package}::EXPORT"}, @{"${package}::EXPORT_OK"};
  print $out "X\0$_\0" for sort keys %x;
}
)PERL";

// Turns the pairs into the flat list the scripts take two at a time with splice: {("glob", probe),
// ("%!", probe)} gives four arguments.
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
  // Captures the tracer and include path by value, so the runner keeps working after the caller's
  // vectors are gone.
  return [tracer, include_path](const std::string& code, const std::vector<std::string>& arguments,
                                std::string* output) {
    std::vector<std::string> argv{tracer};
    for (const std::string& dir : include_path) argv.push_back("-I" + dir);
    argv.push_back("-e");
    argv.push_back(code);
    // "--" ends perl's own options, so arguments that start with "-" still reach @ARGV.
    argv.push_back("--");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string errors;
    // Standard error is collected and dropped; unless RunProgram returns 0, the callers parse none
    // of the output.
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
  // An unknown tag or a cut-off record ends the walk, and the records before it still count.
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "C" && i + 1 < fields.size()) {
      construct = fields[i + 1];
      i += 2;
    } else if (fields[i] == "I" && i + 2 < fields.size()) {
      // The construct is empty if an "I" record comes before any "C".
      loaded(construct, fields[i + 1], fields[i + 2]);
      i += 3;
    } else {
      break;
    }
  }
}

void ReadModuleTables(const PerlRunner& perl,
                      const std::vector<std::pair<std::string, std::string>>& tables,
                      const std::function<void(const std::string& table, const ModuleTable& contents)>& read) {
  std::string output;
  if (tables.empty() || !perl(kTableReader, Flatten(tables), &output)) return;
  const std::vector<std::string> fields = util::NulTerminatedFields(output);
  std::string table;
  ModuleTable contents;
  // Hands over the current table only once a "T" has named one, then clears the contents so they
  // do not carry into the next table.
  auto flush = [&] {
    if (!table.empty()) read(table, contents);
    contents = ModuleTable();
  };
  for (size_t i = 0; i < fields.size();) {
    if (fields[i] == "T" && i + 1 < fields.size()) {
      flush();
      table = fields[i + 1];
      i += 2;
    } else if (fields[i] == "K" && i + 2 < fields.size()) {
      contents.entries.emplace_back(fields[i + 1], fields[i + 2]);
      i += 3;
    } else if (fields[i] == "X" && i + 1 < fields.size()) {
      contents.exported.insert(fields[i + 1]);
      i += 2;
    } else {
      break;
    }
  }
  // The last table has no "T" after it, so it is handed over here; a file whose require failed
  // printed no "T" and yields nothing.
  flush();
}

}  // namespace packer
