// How archive entries are named: the one place that knows the storage
// directory's name and the key rule.
//
// perl asks for a module as an include directory joined by "/" to a relative
// name ("TARVONIX_STORAGE/Foo/Bar.pm", "/usr/share/perl5/Foo/Bar.pm"). The
// entry it is served from is named by the storage key of that path; the
// packer names the entries it writes by the same rule.
#ifndef TARVONIX_ARCHIVE_ENTRY_NAMING_H_
#define TARVONIX_ARCHIVE_ENTRY_NAMING_H_

#include <string>

namespace archive {

// The pseudo-directory the runtime puts first on the include list: every
// packed module is asked for below it.
constexpr char kStorageDirectory[] = "TARVONIX_STORAGE";

// Longest path that is looked up; longer ones are never looked up and get
// no module name.
constexpr size_t kMaxStoragePath = 255;

// The key of a prepared path ("/" separators, lower case): the text after the
// first occurrence of the first key prefix (in table order) that occurs:
// "lib/site/auto/", "lib/site/", "lib/", "tarvonix_storage/auto/",
// "tarvonix_storage/". The whole path when none occurs. Points into `prepared`.
const char* StorageKeyFromPath(const char* prepared);

// All three steps for a raw path: "\" -> "/", lower-case, StorageKeyFromPath.
// False (and no key) for a path over kMaxStoragePath bytes.
bool StorageKeyOf(const std::string& path, std::string* key);

// The entry name of a file that perl finds through the include list by
// `relative_name` (as %INC records it): the key of the path below the
// storage directory, with the letter case of `relative_name` kept (lookups
// ignore it; listings show what a program expects). False when the path is
// too long to be looked up.
bool EntryNameOf(const std::string& relative_name, std::string* name);
// The same for any path: its key with the path's own letter case.
bool CaseKeptKeyOf(const std::string& path, std::string* name);

// Whether require/do search the include list for `name`: not for an absolute
// name or one starting with "./" or "../", which they open as it is.
bool IsSearchedName(const std::string& name);

// Whether `path` names something below the storage directory.
bool IsInStorageDirectory(const std::string& path);

// Where perl's loader looks for the XS object of the module whose file is
// `module_file` (Foo/Bar.pm): auto/Foo/Bar/Bar.so.
std::string XsObjectName(const std::string& module_file);

}  // namespace archive

#endif  // TARVONIX_ARCHIVE_ENTRY_NAMING_H_
