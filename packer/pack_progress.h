// What a long pack is doing, on a terminal: a pack that has run for two
// seconds shows its step on one line of standard error, rewritten in place
// every half second ("tarvonix: compressing 41.2 of 96.0 MB (7 s)"), and
// clears it when it ends. Nothing is shown when standard error is not a
// terminal (a build log, a pipe), nor for a pack that ends sooner.
#ifndef TARVONIX_PACKER_PACK_PROGRESS_H_
#define TARVONIX_PACKER_PACK_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace packer {

class PackProgress {
 public:
  // Starts the clock; shows nothing when `shown` is false, and nothing
  // before `quiet_for` has passed.
  explicit PackProgress(bool shown,
                        std::chrono::milliseconds quiet_for = std::chrono::milliseconds(2000));
  ~PackProgress();  // Finish()
  PackProgress(const PackProgress&) = delete;
  PackProgress& operator=(const PackProgress&) = delete;

  // The step under way ("tracing app.pl", "scanning"), from any thread.
  void Step(const std::string& text);
  // How far the step's work is: `done` of `total` bytes.
  void Amount(int64_t done, int64_t total);
  // Clears the line: what is written next starts a line of its own.
  void Finish();
  // Clears the line for a message, if it is shown; the next tick writes it
  // again below the message.
  void MakeRoom();

 private:
  void Show();  // the ticker thread's loop
  const bool shown_;
  const std::chrono::milliseconds quiet_for_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool line_written_ = false;
  std::string step_;
  int64_t done_bytes_ = -1, total_bytes_ = 0;
  std::thread ticker_;
};

// MakeRoom() of the pack under way, if any: called before a warning or
// note is written to standard error.
void MakeRoomForMessage();

}  // namespace packer

#endif  // TARVONIX_PACKER_PACK_PROGRESS_H_
