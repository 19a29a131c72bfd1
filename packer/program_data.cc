#include "packer/program_data.h"

#include <cstring>
#include <set>

#include "packer/perl_code.h"
#include "platform/platform.h"
#include "util/strings.h"

using util::EndsWith;

namespace packer {

namespace {

// Files that are code or build products: loaded through require and
// DynaLoader (and found by discovery), or of no use at run time.
bool IsCodeOrBuildFile(const std::string& name, const TargetSystem& system) {
  if (system.IsSharedObjectName(name)) return true;
  static const char* const kSuffixes[] = {".pm", ".pmc", ".pl", ".al", ".ix", ".so", ".bs",
                                          ".a",  ".o",   ".h",  ".c",  ".xs", ".packlist"};
  for (const char* suffix : kSuffixes) {
    if (EndsWith(name, suffix)) return true;
  }
  return false;
}

// Every regular file below `directory`, as paths relative to it, in sorted
// order (links are followed, as perl would read through them).
void WalkFiles(const std::string& directory, const std::string& relative,
               std::vector<std::string>* files, int depth = 0) {
  if (depth > 32) return;
  for (const std::string& name : platform::ListDirectory(directory)) {
    if (name.empty() || name[0] == '.') continue;
    const std::string path = platform::JoinPath(directory, name);
    const std::string rel = relative.empty() ? name : relative + "/" + name;
    if (platform::IsDirectory(path)) {
      WalkFiles(path, rel, files, depth + 1);
    } else {
      files->push_back(rel);
    }
  }
}

bool IsPlainRelative(const std::string& path) {
  for (const std::string& part : util::SplitWords(path, "/")) {
    if (part == "." || part == "..") return false;
  }
  return !path.empty() && path[0] != '/';
}

// A data file, unless it is over the limit (then named through `note`).
void AddSizedData(DependencySet& set, const std::string& tree_path, const std::string& path,
                  int64_t size_limit, const std::function<void(const std::string&)>& note) {
  const int64_t size = platform::FileSize(path);
  if (size < 0) return;
  if (size > size_limit) {
    note("skipped " + path + " (" + std::to_string(size) + " bytes, over the data limit of " +
         std::to_string(size_limit) + " bytes; raise it with --data-limit BYTES)");
    return;
  }
  set.AddData(tree_path, path, {Rule::kProgramData, ""});
}

// Whether `text` reads as a path to a file or directory: no spaces or
// interpolation, at least one "/", and a last component with an extension
// or a glob ("js/*", "x/*.js"), or absolute.
bool LooksLikeDataPath(const std::string& text) {
  if (text.size() < 4 || text.find('/') == std::string::npos) return false;
  for (char c : text) {
    if (!IsWordChar(c) && std::strchr("/.-+*", c) == nullptr) return false;
  }
  const std::string last = text.substr(text.rfind('/') + 1);
  return text[0] == '/' || last.find('.') != std::string::npos || last.find('*') != std::string::npos;
}

}  // namespace

void AddDataNamedInSource(DependencySet& set, const PerlCode& source, const std::string& file,
                          int distance) {
  const std::string& code = source.code;
  const bool searches_perl_dirs = code.find("@INC") != std::string::npos ||
                                  code.find("Config{") != std::string::npos;
  const Reason why{Rule::kProgramData, "named in " + file, distance};
  const TargetSystem& system = *set.target().system;
  for (size_t i = 0; i < code.size(); ++i) {
    const char quote = code[i];
    if (quote != '"' && quote != '\'') continue;
    const size_t close = code.find(quote, i + 1);
    if (close == std::string::npos || close - i > 256) break;
    std::string text = code.substr(i + 1, close - i - 1);
    i = close;
    // "$dir/pod/perldiag.pod", "${root}/x/y.txt": the part after the head.
    if (quote == '"' && !text.empty() && text[0] == '$') {
      const size_t slash = text.find('/');
      const size_t second = text.find('$', 1);
      if (slash == std::string::npos || (second != std::string::npos && second < slash)) continue;
      text = text.substr(slash + 1);
      if (text.empty() || text[0] == '/') continue;
    }
    if (!LooksLikeDataPath(text)) continue;
    if (text[0] != '/') {
      if (!searches_perl_dirs || !IsPlainRelative(text) || IsCodeOrBuildFile(text, system)) continue;
      const std::string found = set.include_path().Find(text);
      if (!found.empty()) set.AddData(text, found, why);
      continue;
    }
    // An absolute path below an include directory: the file, or a
    // directory (globbed, or listed) whole.
    std::string path = text;
    const size_t glob = path.find('*');
    if (glob != std::string::npos) path.resize(path.rfind('/', glob));
    while (path.size() > 1 && EndsWith(path, "/")) path.pop_back();
    // The longest include directory that holds it names its place. An
    // include directory itself, or one that holds another (Config.pm names
    // the architecture directory, which a perl built from source keeps
    // below its library directory), is perl's, not data.
    std::string best;
    bool holds_include_directory = false;
    for (const std::string& dir : set.include_path().dirs()) {
      if (dir.empty() || dir[0] != '/') continue;
      if (dir == path || util::StartsWith(dir, path + "/")) holds_include_directory = true;
      if (util::StartsWith(path, dir + "/") && dir.size() > best.size()) best = dir;
    }
    if (holds_include_directory || best.empty()) continue;
    const std::string relative = path.substr(best.size() + 1);
    if (!IsPlainRelative(relative)) continue;
    if (platform::IsDirectory(path)) {
      AddDataDirectory(set, path, relative, why);
    } else if (platform::IsRegularFile(path) && !IsCodeOrBuildFile(relative, system)) {
      set.AddData(relative, path, why);
    }
  }
}

void AddUsedFiles(DependencySet& set, const std::vector<std::string>& include_path,
                  const std::string& trace, int64_t size_limit,
                  const std::function<void(const std::string&)>& note) {
  std::vector<std::string> roots;
  for (const std::string& dir : include_path) {
    std::string root = platform::AbsolutePath(dir).value_or(dir);
    while (root.size() > 1 && EndsWith(root, "/")) root.pop_back();
    roots.push_back(root);
  }
  std::set<std::string> seen;
  for (const std::string& line : util::SplitWords(trace, "\n")) {
    if (!seen.insert(line).second) continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const bool listed = line.compare(0, tab, "list") == 0;
    const std::string path = platform::AbsolutePath(line.substr(tab + 1)).value_or("");
    // The longest library directory that holds the path names its place.
    std::string best;
    for (const std::string& root : roots) {
      if (util::StartsWith(path, root + "/") && root.size() > best.size()) best = root;
    }
    if (best.empty()) continue;
    const std::string relative = path.substr(best.size() + 1);
    if (!IsPlainRelative(relative)) continue;
    // What the program used in this machine's perl is taken from the
    // target's perl (where this machine's perl stands in for it).
    const std::string root = set.include_path().TargetRoot(best, relative);
    if (root.empty()) continue;
    const std::string used = platform::JoinPath(root, relative);
    std::vector<std::string> files;
    if (listed) {
      if (!platform::IsDirectory(used)) continue;
      for (const std::string& name : platform::ListDirectory(used)) {
        if (!platform::IsDirectory(platform::JoinPath(used, name))) files.push_back(relative + "/" + name);
      }
    } else if (!platform::IsDirectory(used)) {
      files.push_back(relative);
    }
    for (const std::string& file : files) {
      if (EndsWith(file, ".pm")) {
        set.AddRelative(file, {Rule::kProgramData, "used by the program"});
      } else if (!IsCodeOrBuildFile(file, *set.target().system)) {
        AddSizedData(set, file, platform::JoinPath(root, file), size_limit, note);
      }
    }
  }
}

int AddDataDirectory(DependencySet& set, const std::string& directory,
                     const std::string& tree_prefix, const Reason& why) {
  std::vector<std::string> files;
  WalkFiles(directory, "", &files);
  for (const std::string& rel : files) {
    set.AddData(tree_prefix + "/" + rel, platform::JoinPath(directory, rel), why);
  }
  return static_cast<int>(files.size());
}

void AddProgramData(DependencySet& set, const std::vector<std::string>& include_path,
                    int64_t size_limit, const std::function<void(const std::string&)>& note) {
  // The modules as packed now (adding data adds no modules).
  std::vector<PackedFile> modules;
  for (const PackedFile& file : set.files()) {
    if (file.kind == FileKind::kPerl && EndsWith(file.tree_path, ".pm")) modules.push_back(file);
  }
  std::set<std::string> module_paths;
  for (const PackedFile& module : modules) module_paths.insert(module.tree_path);

  std::set<std::string> share_dirs;
  std::set<std::string> walked;
  for (const PackedFile& module : modules) {
    const std::string stem = module.tree_path.substr(0, module.tree_path.size() - 3);
    // Share directories: every distribution name the module could belong
    // to (Foo, Foo-Bar, Foo-Bar-Baz for Foo/Bar/Baz.pm) and its own.
    std::vector<std::string> parts = util::SplitWords(stem, "/");
    std::string dist;
    std::vector<std::string> shares;
    for (const std::string& part : parts) {
      dist += (dist.empty() ? "" : "-") + part;
      shares.push_back("auto/share/dist/" + dist);
    }
    shares.push_back("auto/share/module/" + dist);
    for (const std::string& share : shares) {
      for (const std::string& dir : include_path) {
        const std::string path = platform::JoinPath(dir, share);
        if (!platform::IsDirectory(path)) continue;
        if (share_dirs.insert(share).second) AddDataDirectory(set, path, share, {Rule::kProgramData, "share directory"});
        break;  // the first include directory's, as File::ShareDir finds it
      }
    }

    // The module's own directories: the one it stands in (not the library
    // directory itself) and the one named after it.
    if (!EndsWith(module.source, "/" + module.tree_path)) continue;
    const std::string root =
        module.source.substr(0, module.source.size() - module.tree_path.size() - 1);
    std::vector<std::string> own;
    const size_t slash = stem.rfind('/');
    if (slash != std::string::npos) own.push_back(stem.substr(0, slash));
    own.push_back(stem);
    for (const std::string& relative_dir : own) {
      if (util::StartsWith(relative_dir + "/", "auto/")) continue;
      const std::string dir = platform::JoinPath(root, relative_dir);
      if (!walked.insert(dir).second || !platform::IsDirectory(dir)) continue;
      std::vector<std::string> files;
      WalkFiles(dir, "", &files);
      for (const std::string& rel : files) {
        const std::string tree_path = relative_dir + "/" + rel;
        if (IsCodeOrBuildFile(rel, *set.target().system)) continue;
        // Documentation goes only for a packed module's own .pod.
        if (EndsWith(rel, ".pod") &&
            module_paths.count(tree_path.substr(0, tree_path.size() - 4) + ".pm") == 0) {
          continue;
        }
        AddSizedData(set, tree_path, platform::JoinPath(dir, rel), size_limit, note);
      }
    }
  }
}

}  // namespace packer
