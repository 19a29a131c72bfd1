#include "packer/program_trace.h"

#include <algorithm>

#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

namespace {

// Loaded with -M before the program: an @INC hook in front notes every name
// asked for, and the file that the rest of @INC gives for it (the file perl
// is about to open), and lets the search go on; a CHECK block (it runs last,
// since it is compiled first) and an END block (for a real run) write %INC,
// the names, @INC and the XS objects loaded. A %INC value whose path does not
// end in its name is some module's own file that it recorded for a class it
// declared (Exception::Class does so): the file perl opened for that name is
// written instead, or nothing when no file has that name. Records are
// NUL-terminated fields. It loads no module itself, so that nothing of its
// own enters the record.
//
// With the argument "children" (a run with -x) it also makes every perl the
// program starts (through $^X or not) load it: each such child writes its own
// record beside the parent's.
constexpr char kTracerSource[] = R"PERL(package TarvonixTrace;
my ($out, $pid, @asked, %asked, %found, $hook);
sub import {
  shift;
  my ($file, $mode) = @_;
  if (!defined $file) {
    my $prefix = $ENV{TARVONIX_TRACE_CHILDREN};
    return unless defined $prefix && length $prefix;
    # A perl that replaces itself by exec keeps its pid: each its own record.
    $file = "$prefix$$-" . int(rand(1e9)) . ".trace";
  } elsif (defined $mode && $mode eq 'children') {
    my ($dir) = $INC{'TarvonixTrace.pm'} =~ m{\A(.*)/[^/]*\z}s;
    $ENV{TARVONIX_TRACE_CHILDREN} = "$dir/child-";
    $ENV{PERL5LIB} = join ':', $dir, grep { defined && length } $ENV{PERL5LIB};
    $ENV{PERL5OPT} = join ' ', grep({ defined && length } $ENV{PERL5OPT}), '-MTarvonixTrace';
  }
  ($out) = $file =~ /\A(.*)\z/s;
  $pid = $$;
}
sub resolve {
  my ($n, $after) = @_;
  my $past = !defined $after;
  for my $d (@INC) {
    if (ref $d) { $past ||= $d == $after; next }
    next unless $past && defined $d;
    return "$d/$n" if -f "$d/$n";
  }
  return;
}
$hook = sub {
  my $n = $_[1];
  push @asked, $n unless $asked{$n}++;
  $found{$n} = resolve($n, $hook) unless defined $found{$n};
  return;
};
unshift @INC, $hook;
sub record {
  return unless defined $out && length $out && $$ == $pid;
  open my $fh, '>', $out or return;
  binmode $fh;
  print $fh "R\0$_\0" for @asked;
  for my $n (sort keys %INC) {
    next if $n eq 'TarvonixTrace.pm';
    my $p = $INC{$n};
    next unless defined $p && !ref $p;
    unless ($p eq $n || substr($p, -length($n) - 1) eq "/$n") {
      $p = defined $found{$n} ? $found{$n} : resolve($n);
      next unless defined $p;
    }
    print $fh "I\0$n\0$p\0";
  }
  print $fh "P\0$_\0" for grep { defined $_ && !ref $_ } @INC;
  print $fh "S\0$_\0" for @{'DynaLoader::dl_shared_objects'};
  close $fh;
}
CHECK { record() }
END { record() }
1;
)PERL";

bool ParseTrace(const std::string& bytes, TraceOrigin origin, Trace* trace) {
  const std::vector<std::string> fields = util::NulTerminatedFields(bytes);
  for (size_t i = 0; i < fields.size();) {
    const std::string& type = fields[i];
    if (type == "I" && i + 2 < fields.size()) {
      trace->loaded.push_back({fields[i + 1], fields[i + 2], origin});
      i += 3;
    } else if (type == "P" && i + 1 < fields.size()) {
      std::vector<std::string>& list = trace->include_path;
      if (std::find(list.begin(), list.end(), fields[i + 1]) == list.end()) {
        list.push_back(fields[i + 1]);
      }
      i += 2;
    } else if ((type == "R" || type == "S") && i + 1 < fields.size()) {
      std::vector<TracedFile>& list = type == "R" ? trace->requested : trace->shared_objects;
      const std::string& value = fields[i + 1];
      if (std::none_of(list.begin(), list.end(),
                       [&](const TracedFile& f) { return f.name == value; })) {
        list.push_back({value, value, origin});
      }
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The first line of perl's complaint, for the one-line error.
std::string FirstLine(const std::string& text) {
  const size_t end = text.find('\n');
  return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

bool TraceProgram(const TraceRequest& request, Trace* trace, std::string* perl_messages,
                  std::string* error) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  const std::string& directory = request.directory;
  if (!platform::WriteWholeFile(platform::JoinPath(directory, "TarvonixTrace.pm"), kTracerSource)) {
    return fail("cannot write the tracer into " + directory);
  }
  auto command = [&](const std::string& record, bool compile_only) {
    std::vector<std::string> argv{request.runtime, "-I" + directory};
    for (const std::string& dir : request.include_dirs) argv.push_back("-I" + dir);
    argv.push_back("-MTarvonixTrace=" + record + (compile_only ? "" : ",children"));
    for (const std::string& s : request.switches) argv.push_back(s);
    if (compile_only) argv.push_back("-c");
    argv.push_back(request.script);
    if (!compile_only) {
      for (const std::string& a : request.arguments) argv.push_back(a);
    }
    return argv;
  };

  // Compiling first: a program that does not compile is refused with
  // perl's own words, whether or not it is also run.
  const std::string compiled = platform::JoinPath(directory, "compiled.trace");
  std::string output, errors;
  const int status = platform::RunProgram(command(compiled, true), &output, &errors);
  if (status < 0) return fail("cannot run the runtime " + request.runtime);
  std::string record;
  if (status != 0) {
    *perl_messages = errors;
    std::string first = FirstLine(errors);
    return fail(request.script + " does not compile" + (first.empty() ? "" : ": " + first));
  }
  if (request.verbose && errors != request.script + " syntax OK\n") {
    platform::WriteStderr(errors);
  }
  if (!platform::ReadWholeFile(compiled, &record) ||
      !ParseTrace(record, TraceOrigin::kCompile, trace)) {
    return fail("compiling " + request.script + " left no record of what it loaded");
  }

  if (request.run) {
    const std::string ran = platform::JoinPath(directory, "run.trace");
    // The program's own run: it reads what the user gives it.
    const int run_status =
        platform::RunProgram(command(ran, false), nullptr, nullptr, platform::ChildInput::kShared);
    if (run_status < 0) return fail("cannot run the runtime " + request.runtime);
    if (run_status != 0) {
      platform::PrintStderr("tarvonix: note: %s exited with status %d during --run\n",
                            request.script.c_str(), run_status);
    }
    if (!platform::ReadWholeFile(ran, &record) || !ParseTrace(record, TraceOrigin::kRun, trace)) {
      platform::PrintStderr(
          "tarvonix: warning: the run of %s left no record (it may have ended by exec or "
          "_exit); only what compiling showed is packed\n",
          request.script.c_str());
    }
    // The records of the perls the run started.
    for (const std::string& entry : platform::ListDirectory(directory)) {
      if (!util::StartsWith(entry, "child-")) continue;
      std::string child;
      if (!platform::ReadWholeFile(platform::JoinPath(directory, entry), &child) ||
          !ParseTrace(child, TraceOrigin::kChildPerl, trace)) {
        platform::PrintStderr("tarvonix: warning: a perl started by %s left an unreadable record\n",
                              request.script.c_str());
      }
    }
  }
  // The tracer's own directory was in @INC only for the tracer.
  trace->include_path.erase(
      std::remove(trace->include_path.begin(), trace->include_path.end(), directory),
      trace->include_path.end());
  return true;
}

}  // namespace packer
