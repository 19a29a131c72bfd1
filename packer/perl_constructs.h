// Constructs for which perl loads modules by itself, without a use or
// require in the program's text.
//
// The interpreter's own calls that load modules (its C sources and perlvar,
// perlfunc, perlop say where):
//   gv.c   S_require_tie_mod: %! and $!{...} load Errno; %+, %-, %{^CAPTURE}
//          and %{^CAPTURE_ALL} load Tie::Hash::NamedCapture (built in since
//          5.28, so perl may load nothing);
//   gv.c   a method called on a file handle (STDOUT->autoflush) loads IO::File;
//   perlio.c  a layer that is not built in (:encoding(...), :via(...),
//          :scalar for `open $fh, '<', \$text`, :mmap...) loads PerlIO.pm and
//          PerlIO::NAME, and PerlIO::encoding loads Encode;
//   toke.c \N{NAME} (not \N{U+...}) loads _charnames, which reads unicore/;
//   op.c   an attribute that is not built in (sub f :Local) loads attributes.
// Which files each construct pulls in depends on the perl at hand, so the
// packer does not keep them: for every construct it finds in a packed file
// it runs a small probe of that construct under the runtime and packs what
// the probe loaded.
#ifndef TARVONIX_PACKER_PERL_CONSTRUCTS_H_
#define TARVONIX_PACKER_PERL_CONSTRUCTS_H_

#include <string>
#include <vector>

#include "packer/perl_code.h"

namespace packer {

// A construct found in a file: what it is called in messages, and the Perl
// code that makes the interpreter load what it loads for it.
struct PerlConstruct {
  std::string name;
  std::string probe;
};

std::vector<PerlConstruct> FindPerlConstructs(const PerlCode& source);

}  // namespace packer

#endif  // TARVONIX_PACKER_PERL_CONSTRUCTS_H_
