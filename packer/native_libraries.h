// The shared libraries an XS object needs, besides the C library family,
// found as the dynamic loader of the target would find them.
#ifndef TARVONIX_PACKER_NATIVE_LIBRARIES_H_
#define TARVONIX_PACKER_NATIVE_LIBRARIES_H_

#include <functional>
#include <map>
#include <string>

#include "packer/packed_files.h"

namespace packer {

// Whether a shared library belongs to the C library family that every Linux
// system has in a matching version (never packed: a copy from another glibc
// release would not load).
bool IsSystemLibrary(const std::string& soname);

class NativeLibraries {
 public:
  // `followed`: whether this machine's loader answers for the target (its
  // system is this machine's). Otherwise nothing an object needs is
  // followed, and a library is only ever named by its path.
  explicit NativeLibraries(bool followed) : followed_(followed) {}

  // The file of a library asked for by name or path (-l): a path as it is, a
  // file name where the loader looks for it ("" when it is in none of its
  // directories).
  std::string Locate(const std::string& name_or_path) const;

  // Calls `found` with the name and file of every library `object` needs,
  // directly or through another, but the C library family; a library that
  // cannot be found is reported through `warn` and left out.
  void Follow(const std::string& object,
              const std::function<void(const std::string& soname, const std::string& file)>& found,
              const Report& warn);

 private:
  bool followed_;
  // Per object followed: where ldd says each library it needs lives.
  std::map<std::string, std::map<std::string, std::string>> ldd_cache_;
};

}  // namespace packer

#endif  // TARVONIX_PACKER_NATIVE_LIBRARIES_H_
