// libFuzzer target for the archive reader (see archive_fuzz_target.h).
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/archive_fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string problem = archive_fuzz::RunArchiveInput(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "archive fuzzer: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
