#include "packer/xs_binding.h"

#include <algorithm>
#include <vector>

#include "platform/elf.h"
#include "util/strings.h"

namespace packer {
namespace {

// perl's own names: what an XS object can only get from the interpreter.
bool IsPerlSymbol(const std::string& name) {
  return util::StartsWith(name, "Perl_") || util::StartsWith(name, "PL_") ||
         util::StartsWith(name, "perl_") || util::StartsWith(name, "PerlIO_");
}

}  // namespace

std::vector<std::string> XsApiVersionsIn(const std::string& bytes) {
  // The handshake passes "v" PERL_API_VERSION_STRING, NUL-ended, as a
  // string of its own: "\0v5.<digits>.0\0".
  std::vector<std::string> versions;
  for (size_t at = bytes.find("\0v5.", 0, 4); at != std::string::npos;
       at = bytes.find("\0v5.", at + 1, 4)) {
    size_t end = at + 4;
    while (end < bytes.size() && end - at < 8 && bytes[end] >= '0' && bytes[end] <= '9') ++end;
    if (end == at + 4 || bytes.compare(end, 3, std::string(".0\0", 3)) != 0) continue;
    std::string version = bytes.substr(at + 1, end + 2 - at - 1);
    if (std::find(versions.begin(), versions.end(), version) == versions.end())
      versions.push_back(std::move(version));
  }
  return versions;
}

XsBindingCheck::XsBindingCheck(const std::string& runtime_image,
                               const archive::RuntimeIdentity& identity)
    : identity_(identity) {
  for (const platform::ElfSymbol& symbol :
       platform::ElfDynamicSymbols(runtime_image.data(), runtime_image.size())) {
    if (symbol.defined && IsPerlSymbol(symbol.name)) exports_.insert(symbol.name);
  }
}

bool XsBindingCheck::Binds(const std::string& name, const std::string& source,
                           const std::string& bytes, std::string* error) const {
  // An object may hold other version strings besides its handshake's
  // (a "require v5.10.0" text): it binds when one of them is the runtime's.
  const std::vector<std::string> apis = XsApiVersionsIn(bytes);
  const bool other_api = !apis.empty() && std::find(apis.begin(), apis.end(),
                                                     identity_.api_version) == apis.end();
  std::string missing;
  // Only an ELF runtime's exports are known; a Windows XS object imports
  // perl from its DLL by name, which the handshake covers.
  if (!exports_.empty()) {
    for (const platform::ElfSymbol& symbol : platform::ElfDynamicSymbols(bytes.data(), bytes.size())) {
      if (symbol.defined || !IsPerlSymbol(symbol.name)) continue;
      if (!symbol.weak && exports_.count(symbol.name) == 0) {
        missing = symbol.name;
        break;
      }
    }
  }
  if (!other_api && missing.empty()) return true;
  // The other perl is named by its API version where the object holds one;
  // a threaded and an unthreaded build of one version differ in symbols.
  const std::string built_for = apis.empty() ? std::string("another perl") : "perl " + apis.front();
  *error = name + " (" + source + ") is built for " + built_for + ", but the runtime embeds " +
           identity_.perl;
  if (!missing.empty()) *error += " (it needs " + missing + ", which that perl lacks)";
  *error += "; pack a build of the module for the runtime's perl";
  return false;
}

}  // namespace packer
