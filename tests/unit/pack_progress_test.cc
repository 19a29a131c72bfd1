// A long pack's progress line: shown only when asked (a terminal) and only
// after the quiet time, rewritten in place, and cleared at the end and for a
// message, so that nothing else is ever written on it.
#include "packer/pack_progress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "tests/support/output_capture.h"

namespace packer {
namespace {

using std::chrono::milliseconds;

std::string Watch(bool shown, milliseconds quiet_for, bool message) {
  test_support::OutputCapture capture(2);
  PackProgress progress(shown, quiet_for);
  progress.Step("compiling app.pl");
  progress.Amount(1 << 20, 4 << 20);
  if (shown && quiet_for.count() == 0) {
    // The ticker thread writes the line: waited for, however busy the
    // machine is (up to ten seconds).
    struct stat written {};
    for (int i = 0; i < 1000 && (::fstat(2, &written) != 0 || written.st_size == 0); ++i)
      std::this_thread::sleep_for(milliseconds(10));
  } else {
    std::this_thread::sleep_for(milliseconds(200));
  }
  if (message) MakeRoomForMessage();
  progress.Finish();
  return capture.Text();
}

TEST(PackProgressTest, ShownOnATerminalAfterItsQuietTimeAndAlwaysCleared) {
  const std::string shown = Watch(true, milliseconds(0), false);
  // The seconds since the start: 0 unless the machine held the ticker back.
  EXPECT_EQ(shown.rfind("\rtarvonix: compiling app.pl 1.0 of 4.0 MB (", 0), 0u) << shown;
  EXPECT_NE(shown.find(" s)\x1b[K"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K") << shown;  // cleared at the end

  const std::string with_message = Watch(true, milliseconds(0), true);
  EXPECT_EQ(with_message.substr(with_message.size() - 4), "\r\x1b[K");

  EXPECT_EQ(Watch(false, milliseconds(0), false), "");             // not a terminal
  EXPECT_EQ(Watch(true, milliseconds(5000), false), "");           // a quick pack
}

}  // namespace
}  // namespace packer
