/*
 * Turns the arguments of the pack command into PackOptions and holds the help text that describes
 * them. ParseOptions walks the arguments left to right: each option sets a field, takes the next
 * argument as its value, or appends to one of five lists. The first bare argument is the script,
 * and everything after "--" becomes the program's arguments. The target name and the glibc release
 * are checked as they are read, against target.h and glibc_floor.h. Parsing stops at the first bad
 * argument and leaves its message in error.
 */
#include "packer/pack_options.h"

#include <cstdlib>
#include <cstring>

#include "packer/glibc_floor.h"
#include "packer/target.h"

namespace packer {

// The defaults this text names (output name, data limit, compression, check) live in PackOptions
// and the later steps, so a changed default must be changed here too.
const char kPackHelp[] =
    "usage: tarvonix pack [options] SCRIPT [-- ARGS...]\n"
    "\n"
    "Writes one executable that runs SCRIPT without an installed perl: a copy of\n"
    "the runtime followed by an archive of the script and every file it needs.\n"
    "\n"
    "Dependencies are found by compiling SCRIPT under the runtime (what it loads),\n"
    "by scanning every packed Perl file for literal use/require/do forms (taken when\n"
    "installed), for constructs perl loads modules for by itself (%!, \\N{NAME},\n"
    "in-memory files, :encoding layers...), for tables of module names kept as data,\n"
    "and for names computed below a literal namespace (\"Foo::$name\": every module\n"
    "below Foo:: is packed), and for every XS module its shared object and the\n"
    "non-libc shared libraries it links to. Perl scripts named after -- (.pl, .t,\n"
    ".psgi, .PL...: what the program runs through $^X or loads by a path) are\n"
    "packed at their names and read for what they load.\n"
    "\n"
    "options:\n"
    "  -o, --output FILE   the executable to write (default: SCRIPT's name without\n"
    "                      its extension, in the current directory; for Windows\n"
    "                      with .exe)\n"
    "      --target SYSTEM linux (the default) or windows: a Windows x86-64\n"
    "                      executable, its files taken from a Windows perl tree\n"
    "      --windows-perl DIR  that tree (bin/perlNNN.dll, lib/...; default:\n"
    "                      $TARVONIX_WINDOWS_PERL, else\n"
    "                      /var/cache/tarvonix/windows-perl-5.36.0-7+deb12u3)\n"
    "  -I DIR              a library directory to search (like perl -I)\n"
    "  -M MODULE           also pack MODULE; \"Name::\" packs every module below Name\n"
    "  -X MODULE           leave MODULE out (\"Name::\": every module below Name), even\n"
    "                      when something packed loads it (a warning says what)\n"
    "  -l LIB              also pack the shared library LIB (a path, or a file name\n"
    "                      the dynamic loader would find), beside the XS objects\n"
    "  -a FILE[=NAME]      also pack a data file, at NAME in the program's tree\n"
    "                      (default: its base name); a directory goes whole. The\n"
    "                      program reaches it as NAME below its own directory:\n"
    "                      \"$FindBin::Bin/NAME\", dirname($0) . '/NAME' and\n"
    "                      dirname(__FILE__) . '/NAME' (the disk's file first,\n"
    "                      where there is one)\n"
    "      --data-limit BYTES  largest data file taken from a packed module's own\n"
    "                      directories (default 1048576); larger ones are skipped\n"
    "                      and named\n"
    "  -x, --run           also run SCRIPT once (with ARGS after --) and pack what it\n"
    "                      and the perls it starts load while running\n"
    "      --switches TEXT perl switches for the executable, instead of those of\n"
    "                      SCRIPT's #! line\n"
    "      --scramble      store entries scrambled (obfuscation, not encryption)\n"
    "      --no-scramble   store entries as they are (the default)\n"
    "      --compress      store every entry compressed (zstd), also those the\n"
    "                      program reads while it starts: the smallest executable,\n"
    "                      which decodes them at every start\n"
    "      --no-compress   store every entry as it is\n"
    "                      (default: what the program reads while it starts, the\n"
    "                      script and the modules and XS objects it compiles with,\n"
    "                      is stored as it is, every other entry compressed, and\n"
    "                      decoded when the program first uses it; for Windows,\n"
    "                      nothing is compressed)\n"
    "      --runtime PATH  the runtime to copy (default: tarvonix-run beside tarvonix,\n"
    "                      for Windows tarvonix-run.exe)\n"
    "      --max-glibc X.Y fail when the runtime or a packed library needs a newer\n"
    "                      glibc than X.Y (the summary names the release it needs)\n"
    "      --check         after writing, compile the executable (and with -x run\n"
    "                      it) with this machine's perl hidden, and name each file\n"
    "                      it would still take from the disk, with the option that\n"
    "                      adds it (the default where a private mount namespace\n"
    "                      can be made)\n"
    "      --no-check      do not\n"
    "  -v, --verbose       list every packed file, with why it was packed\n"
    "      --why           the same list\n"
    "  -h, --help          this text\n";

// Returns false at the first bad argument, with options holding whatever was parsed before it. An
// option that sets a value can be repeated, and the last one wins ("-o a -o b" writes b). The list
// options (-I, -M, -X, -l, -a) add up across repeats. -h does not stop parsing, so a later error
// still fails the call.
bool ParseOptions(const std::vector<std::string>& arguments, PackOptions* options,
                  std::string* error) {
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  // The letter picks the list to append to; anything other than I, M, X or l lands in data_files,
  // so only 'a' may reach the default.
  auto list_of = [options](char option) -> std::vector<std::string>& {
    switch (option) {
      case 'I': return options->include_dirs;
      case 'M': return options->modules;
      case 'X': return options->excluded;
      case 'l': return options->libraries;
      default: return options->data_files;
    }
  };
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // The option's value, the next argument; false when there is none.
    auto value = [&](const char* option, std::string* out) {
      if (i + 1 >= arguments.size()) return fail(std::string(option) + " needs a value");
      *out = arguments[++i];
      return true;
    };
    std::string text;
    if (a == "--") {
      // Everything after "--" is copied verbatim, options included, and parsing ends. For example,
      // "app.pl -- -v t" makes run_arguments {"-v", "t"}.
      options->run_arguments.assign(arguments.begin() + static_cast<long>(i) + 1, arguments.end());
      break;
    } else if (a == "-h" || a == "--help") {
      options->help = true;
    } else if (a == "-o" || a == "--output") {
      if (!value("-o", &options->output)) return false;
    } else if (a == "--target") {
      if (!value("--target", &options->target)) return false;
      // An unknown system is refused here, so the later steps only ever see a name
      // FindTargetSystem knows.
      if (FindTargetSystem(options->target) == nullptr)
        return fail("--target takes " + TargetSystemNames() + ", not " + options->target);
    } else if (a == "--windows-perl") {
      if (!value("--windows-perl", &options->windows_perl)) return false;
    } else if (a == "--runtime") {
      if (!value("--runtime", &options->runtime)) return false;
    } else if (a == "--max-glibc") {
      if (!value("--max-glibc", &options->max_glibc)) return false;
      // The release is checked for form now so that the glibc comparison made while writing never
      // meets text it cannot read.
      if (!IsGlibcRelease(options->max_glibc))
        return fail("--max-glibc takes a glibc release such as 2.34, not " + options->max_glibc);
    } else if (a == "--switches") {
      if (!value("--switches", &options->switches)) return false;
      // The flag, not the text, marks the switches as given, so "--switches ''" still replaces the
      // #! line's switches with none.
      options->have_switches = true;
    } else if (a == "-I" || a == "-M" || a == "-a" || a == "-X" || a == "-l") {
      // Separated form "-I DIR": a[1] is the option letter.
      if (!value(a.c_str(), &text)) return false;
      list_of(a[1]).push_back(text);
    } else if (a.size() > 2 && a[0] == '-' && std::strchr("IMaXl", a[1]) != nullptr) {
      list_of(a[1]).push_back(a.substr(2));
    } else if (a == "--data-limit") {
      if (!value("--data-limit", &text)) return false;
      char* end = nullptr;
      // Base 10 only. Empty text, trailing characters ("1M") and negative numbers are refused,
      // while "1048576" is taken as it stands.
      const long long limit = std::strtoll(text.c_str(), &end, 10);
      if (text.empty() || *end != '\0' || limit < 0) return fail("--data-limit needs a number of bytes");
      options->data_limit = limit;
    } else if (a == "-x" || a == "--run") {
      options->run = true;
    } else if (a == "--scramble") {
      options->scramble = true;
    } else if (a == "--no-scramble") {
      options->scramble = false;
    } else if (a == "--compress") {
      options->compression = Compression::kAll;
    } else if (a == "--no-compress") {
      options->compression = Compression::kNone;
    } else if (a == "--check") {
      options->check = PackOptions::Check::kOn;
    } else if (a == "--no-check") {
      options->check = PackOptions::Check::kOff;
    } else if (a == "-v" || a == "--verbose" || a == "--why") {
      options->verbose = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return fail("unknown option " + a + " (see tarvonix pack --help)");
    } else if (options->script.empty()) {
      options->script = a;
    } else {
      return fail("unexpected argument " + a + " (program arguments go after --)");
    }
  }
  // An empty script is not refused here; success only means that every argument was understood.
  return true;
}

}  // namespace packer
