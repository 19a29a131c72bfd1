// The signature search finds the first occurrence in the file: if the
// runtime's own image held the joined signature, every packaged program
// would find its code instead of its archive.
#include <gtest/gtest.h>

#include "archive/primitives.h"
#include "tests/e2e/harness.h"

namespace {

TEST(Signature, NeverStandsInTheBuiltPrograms) {
  const std::string signature = archive::JoinedSignature();
  ASSERT_EQ(signature.size(), 22u);
  for (const std::string& program : {e2e::RuntimePath(), e2e::PackerPath()}) {
    std::string image = e2e::ReadFile(program);
    ASSERT_GT(image.size(), 100000u) << program;
    EXPECT_EQ(image.find(signature), std::string::npos) << program;
  }
}

}  // namespace
