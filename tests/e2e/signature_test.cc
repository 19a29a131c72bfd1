// The signature search finds the first occurrence in the file: if the
// runtime's own image held the joined signature, every packaged program
// would find its code instead of its archive.
#include <gtest/gtest.h>

#include "archive/primitives.h"
#include "platform/files.h"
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

// The runtime as built (not marked by the packer) searches for an archive
// appended to it from where a signature reaching past its image could
// begin, and finds what a search from the first byte finds: bytes between
// the image and the archive, a cut-off signature among them, or a signature
// just past a full search window, change nothing. The copy the packer
// marks looks right after its image and nowhere else.
TEST(Signature, FoundWhereverTheArchiveFollowsTheImage) {
  e2e::ScratchDir dir;
  const std::string built = e2e::BuildExecutable(dir.path() + "/built", "app.pl",
                                                 {{"app.pl", "print qq{found @ARGV\n};\n"}});
  const std::string marked = e2e::ReadFile(built);
  const std::string runtime = e2e::ReadFile(e2e::RuntimePath());
  const size_t image = runtime.size();
  // The archive after the runtime as built.
  const std::string bytes = runtime + marked.substr(image);
  const std::string signature = archive::JoinedSignature();
  ASSERT_EQ(bytes.compare(image, signature.size(), signature), 0);
  const struct {
    const char* what;
    std::string between;
  } cases[] = {
      {"right after the image", ""},
      {"one byte later", "x"},
      {"after 21 bytes", std::string(21, 'x')},
      {"after a cut-off signature", signature.substr(0, 21)},
      {"straddling the first window's end", std::string(4096 - 10, 'x')},
      {"past the first window", std::string(5000, 'x')},
      {"past the second window", std::string(60000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.path() + "/app";
    platform::DeleteFile(path);
    dir.Write("app", bytes.substr(0, image) + c.between + bytes.substr(image), 0755);
    const e2e::RunResult run = e2e::Run({path, "now"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "found now\n");
  }
  dir.Write("app", marked.substr(0, image) + "x" + marked.substr(image), 0755);
  const e2e::RunResult moved = e2e::Run({dir.path() + "/app", "now"});
  EXPECT_EQ(moved.status, 1);
  EXPECT_EQ(moved.out, "");
  EXPECT_NE(moved.err.find("its archive signature at byte " + std::to_string(image) + " is damaged"),
            std::string::npos)
      << moved.err;
}

}  // namespace
