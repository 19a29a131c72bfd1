/*
 * Maps each rule to the texts --why and the tables print, and keeps one file per entry name. Add
 * looks the entry up by its lower-cased name in by_key_. Only a new key appends a PackedFile to
 * files_ and records its relative name; a repeated key leaves the first file in place.
 */
#include "packer/packed_files.h"

#include "archive/entry_files.h"
#include "platform/platform.h"
#include "util/strings.h"

namespace packer {

const char* RuleName(Rule rule) {
  switch (rule) {
    case Rule::kMainScript: return "main script";
    case Rule::kTraced: return "traced";
    case Rule::kRun: return "run with -x";
    case Rule::kChildPerl: return "run with -x (a perl it started)";
    case Rule::kScanned: return "scanned";
    case Rule::kPerlConstruct: return "perl loads it for";
    case Rule::kDataTable: return "named in the table";
    case Rule::kXsObject: return "named in the XS object";
    case Rule::kDataFile: return "named in the data file";
    case Rule::kClassName: return "a class named in";
    case Rule::kNamespace: return "namespace";
    case Rule::kChildScript: return "scanned in a script for $^X";
    case Rule::kProgramData: return "data of the program";
    case Rule::kWindowsPerl: return "the Windows perl's own DLL";
    case Rule::kOption: return "asked for";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

const char* RuleLabel(Rule rule) {
  switch (rule) {
    case Rule::kMainScript: return "main script";
    case Rule::kTraced: return "traced";
    case Rule::kRun: return "run (-x)";
    case Rule::kChildPerl: return "child perl";
    case Rule::kScanned: return "scanned";
    case Rule::kPerlConstruct: return "construct";
    case Rule::kDataTable: return "table";
    case Rule::kXsObject: return "XS object's strings";
    case Rule::kDataFile: return "named in data";
    case Rule::kClassName: return "class name";
    case Rule::kNamespace: return "namespace";
    case Rule::kChildScript: return "$^X script";
    case Rule::kProgramData: return "data";
    case Rule::kWindowsPerl: return "perl DLL";
    case Rule::kOption: return "asked for";
  }
  return "";
}

bool PackedFiles::Add(const std::string& name, const std::string& source, FileKind kind,
                      const std::string& relative_name, const Reason& why, const Report& warn) {
  // Lower-casing makes "Foo.pm" and "foo.pm" one key, so whichever is added first wins.
  const std::string key = util::LowerCaseAscii(name);
  const auto found = by_key_.find(key);
  if (found != by_key_.end()) {
    const PackedFile& first = files_[found->second];
    // String equality first, then SameFile, so two paths to one file on disk never warn.
    if (first.source != source && !platform::SameFile(first.source, source)) {
      // The same module from a later include directory is what perl would
      // never load: only genuinely different files are worth a word.
      const bool same_module = !relative_name.empty() && first.relative_name == relative_name;
      if (!same_module) {
        warn(source + " and " + first.source + " both map to the entry \"" + key + "\"; keeping " +
             first.source);
      }
    }
    return false;
  }
  // The size is taken before push_back, so it is the new element's index.
  by_key_[key] = files_.size();
  if (!relative_name.empty()) relative_names_.insert(relative_name);
  // The place in the tree, as a plain relative path ("My//X.pm" -> "My/X.pm").
  const std::string tree_path = archive::SafeName(relative_name.empty() ? name : relative_name);
  // Falls back to the entry name when SafeName yields an empty path.
  files_.push_back({name, source, kind, why, tree_path.empty() ? name : tree_path, relative_name});
  return true;
}

}  // namespace packer
