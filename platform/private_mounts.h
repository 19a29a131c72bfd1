// Running a program with some paths hidden from it: in a private mount
// namespace of its own (as root, or through a user namespace for another
// user), an empty directory or an empty file is mounted over each path.
// Nothing changes outside the namespace.
#ifndef TARVONIX_PLATFORM_PRIVATE_MOUNTS_H_
#define TARVONIX_PLATFORM_PRIVATE_MOUNTS_H_

#include <string>
#include <vector>

namespace platform {

// The status RunProgramHiding returns when no private mount namespace can
// be made here (the kernel or a security policy refuses it).
constexpr int kNoPrivateNamespace = -2;

// Runs `arguments` as RunProgram does (output and errors collected, the
// exit status returned; -1 when it could not start), with every path of
// `hidden` that exists covered. kNoPrivateNamespace, with the cause in
// `reason`, when the namespace or a cover cannot be made: the program then
// has not run.
int RunProgramHiding(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& hidden, std::string* output,
                     std::string* errors, std::string* reason);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PRIVATE_MOUNTS_H_
