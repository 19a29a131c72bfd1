// What an interrupted pack leaves behind goes with it: when Ctrl-C or
// another terminating signal ends the packer, its private directory (the
// tracer and its records) and the executable it was writing (a temporary
// file beside the output) are removed before the signal takes its course.
#ifndef TARVONIX_PACKER_PACK_CLEANUP_H_
#define TARVONIX_PACKER_PACK_CLEANUP_H_

#include <string>

namespace packer {

enum class LeftOnInterrupt { kPackDirectory, kPartialOutput };

// Notes the path (made absolute here) that a signal removes in place of
// `which`: a directory tree, or a file. "" when there is none (any longer).
void RemoveOnInterrupt(LeftOnInterrupt which, const std::string& path);

}  // namespace packer

#endif  // TARVONIX_PACKER_PACK_CLEANUP_H_
