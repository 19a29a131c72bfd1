/*
 * Drains several child output pipes at once with poll, appending each chunk to its pipe's string
 * and closing a pipe at end of file or on a read error.
 */
#include "platform/pipes_linux.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

namespace platform {

void DrainPipes(int* fds, std::string* const* sinks, int count) {
  std::vector<struct pollfd> polled(static_cast<size_t>(count));
  std::vector<int> which(static_cast<size_t>(count));
  for (;;) {
    int n = 0;
    for (int i = 0; i < count; ++i) {
      if (fds[i] < 0) continue;
      polled[n] = {fds[i], POLLIN, 0};
      which[n++] = i;
    }
    // Stops once every pipe is closed; with count 0 it returns at once.
    if (n == 0) break;
    if (::poll(polled.data(), static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure ends the loop, and the pass below closes the pipes still open.
      break;
    }
    for (int k = 0; k < n; ++k) {
      if (polled[k].revents == 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(polled[k].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      const int i = which[k];
      if (got <= 0) {
        ::close(fds[i]);
        fds[i] = -1;
      } else if (sinks[i] != nullptr) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    if (fds[i] >= 0) ::close(fds[i]);
    fds[i] = -1;
  }
}

}  // namespace platform
