// Replays every input kept in tests/fuzz/regressions through the fuzz target.
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "tests/fuzz/archive_fuzz_target.h"

namespace {

TEST(ArchiveFuzzRegressionsTest, SavedInputsPass) {
  const std::string directory = std::string(TARVONIX_SOURCE_DIR) + "/tests/fuzz/regressions";
  int replayed = 0;
  for (const std::string& name : platform::ListDirectory(directory)) {
    if (name[0] == '.' || name == "README") continue;
    std::string input;
    ASSERT_TRUE(platform::ReadWholeFile(directory + "/" + name, &input)) << name;
    EXPECT_EQ(archive_fuzz::RunArchiveInput(reinterpret_cast<const uint8_t*>(input.data()),
                                            input.size()),
              "")
        << name;
    ++replayed;
  }
  RecordProperty("replayed", replayed);
  // An empty or misnamed directory would otherwise pass without testing anything.
  EXPECT_GE(replayed, 1) << "no saved input found in " << directory;
}

}  // namespace
