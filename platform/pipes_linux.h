// Reading a child's output pipes to their end, for the platform's process
// runners (Linux).
#ifndef TARVONIX_PLATFORM_PIPES_LINUX_H_
#define TARVONIX_PLATFORM_PIPES_LINUX_H_

#include <string>

namespace platform {

// Reads the `count` pipes `fds` (-1 for none) until each reaches its end,
// all at once: a child that fills one pipe while we wait on another would
// otherwise never finish. What pipe i gives is appended to `sinks[i]`
// (dropped where it is null). Each pipe is closed and its entry set to -1.
void DrainPipes(int* fds, std::string* const* sinks, int count);

}  // namespace platform

#endif  // TARVONIX_PLATFORM_PIPES_LINUX_H_
