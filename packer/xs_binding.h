// Whether a packed XS object binds to the perl the runtime embeds. An
// object built for another perl (another API version, or the other
// threading model) would fail in the packaged program only when it is
// loaded, maybe long after it started; the packer refuses it instead.
#ifndef TARVONIX_PACKER_XS_BINDING_H_
#define TARVONIX_PACKER_XS_BINDING_H_

#include <set>
#include <string>
#include <vector>

#include "archive/runtime_identity.h"

namespace packer {

class XsBindingCheck {
 public:
  // `runtime_image`: the runtime's bytes; `identity`: its identity block.
  XsBindingCheck(const std::string& runtime_image, const archive::RuntimeIdentity& identity);

  // False, with a one-line reason naming `name` (the entry), `source` (the
  // file it came from) and both perls, when the object `bytes` was built
  // for another perl: its handshake names another XS API version, or it
  // needs one of perl's own symbols that the runtime does not export.
  bool Binds(const std::string& name, const std::string& source, const std::string& bytes,
             std::string* error) const;

 private:
  archive::RuntimeIdentity identity_;
  std::set<std::string> exports_;  // perl's symbols the runtime exports
};

// The XS API versions an XS object's strings name in the form its
// handshake passes them ("v5.36.0": perl's API versions end in .0), in the
// order they stand; empty when it holds none (an object built without the
// handshake check, or not an XS object).
std::vector<std::string> XsApiVersionsIn(const std::string& bytes);

}  // namespace packer

#endif  // TARVONIX_PACKER_XS_BINDING_H_
