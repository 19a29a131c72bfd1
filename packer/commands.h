// The commands of the tarvonix packer. Each takes the arguments after its
// name and returns the process exit status; errors are reported as one line
// "tarvonix: error: ..." on standard error.
#ifndef TARVONIX_PACKER_COMMANDS_H_
#define TARVONIX_PACKER_COMMANDS_H_

#include <string>
#include <vector>

namespace packer {

int PackCommand(const std::vector<std::string>& arguments);
int ListCommand(const std::vector<std::string>& arguments);
int ExtractCommand(const std::vector<std::string>& arguments);
int VerifyCommand(const std::vector<std::string>& arguments);

// "tarvonix: error: <message>" on standard error; returns the status 1.
int Fail(const std::string& message);
void Warn(const std::string& message);

}  // namespace packer

#endif  // TARVONIX_PACKER_COMMANDS_H_
