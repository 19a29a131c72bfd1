/*
 * Each shown PackProgress runs a ticker thread that waits out the quiet period, then rewrites one
 * status line on standard error every half second from what Step and Amount stored under the
 * shared mutex. g_current points at the shown instance so that MakeRoomForMessage can clear its
 * line before other output. Finish unregisters it, wakes the ticker and joins it, and the
 * destructor calls Finish so the thread never outlives the object.
 */
#include "packer/pack_progress.h"

#include <atomic>
#include <cstdio>

#include "platform/console.h"

namespace packer {

namespace {

constexpr std::chrono::milliseconds kEvery(500);

std::atomic<PackProgress*> g_current{nullptr};

}  // namespace

// Packs quicker than `quiet_for` show nothing: a line that flashes by says
// nothing.
PackProgress::PackProgress(bool shown, std::chrono::milliseconds quiet_for)
    : shown_(shown), quiet_for_(quiet_for), start_(std::chrono::steady_clock::now()) {
  if (shown_) {
    ticker_ = std::thread([this] { Show(); });
    g_current.store(this);
  }
}

PackProgress::~PackProgress() { Finish(); }

void PackProgress::MakeRoom() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!line_written_) return;
  platform::WriteStderr("\r\x1b[K");
  line_written_ = false;
}

void MakeRoomForMessage() {
  if (PackProgress* progress = g_current.load()) progress->MakeRoom();
}

void PackProgress::Step(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  step_ = text;
  // -1 hides the amount until Amount reports for the new step, so a step never shows the previous
  // step's bytes.
  done_bytes_ = -1;
}

void PackProgress::Amount(int64_t done, int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  done_bytes_ = done;
  total_bytes_ = total;
}

void PackProgress::Finish() {
  PackProgress* self = this;
  // The compare-exchange clears the global only while it still points here, leaving another pack's
  // registration alone.
  g_current.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call (Finish, then the destructor) returns here without joining again.
    if (done_) return;
    done_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) ticker_.join();
}

void PackProgress::Show() {
  std::unique_lock<std::mutex> lock(mutex_);
  // True when done_ was set within quiet_for_, so a short pack writes nothing at all.
  if (wake_.wait_for(lock, quiet_for_, [this] { return done_; })) return;
  while (!done_) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_).count();
    std::string line = "tarvonix: " + step_;
    if (done_bytes_ >= 0 && total_bytes_ > 0) {
      char amount[64];
      // For example, 43200000 of 100663296 bytes prints as " 41.2 of 96.0 MB".
      std::snprintf(amount, sizeof amount, " %.1f of %.1f MB", done_bytes_ / 1048576.0,
                    total_bytes_ / 1048576.0);
      line += amount;
    }
    line += " (" + std::to_string(seconds) + " s)";
    // "\r" and the erase-to-end sequence: the line is rewritten in place.
    platform::WriteStderr("\r" + line + "\x1b[K");
    line_written_ = true;
    // The lock is released while waiting, so Step and Amount can update meanwhile; Finish's notify
    // ends the wait at once.
    wake_.wait_for(lock, kEvery, [this] { return done_; });
  }
  if (line_written_) platform::WriteStderr("\r\x1b[K");
}

}  // namespace packer
