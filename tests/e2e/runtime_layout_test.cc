// The functions a start runs sit together in the runtime: its link places
// the ones cmake/runtime_order.txt lists first (each 64 KB stretch of code a
// start touches costs it page faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

// Every function of the runtime by name (local and weak ones too), from the symbol
// table in the .debug file beside it.
std::map<std::string, uint64_t> RuntimeFunctions() {
  const e2e::RunResult listed = e2e::Run({"nm", "--defined-only", e2e::RuntimePath() + ".debug"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::map<std::string, uint64_t> functions;
  std::istringstream lines(listed.out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (!(fields >> address >> type >> name) || (type != "t" && type != "T" && type != "W")) continue;
    functions.emplace(name, std::stoull(address, nullptr, 16));
  }
  return functions;
}

// A list gone stale (functions renamed or gone: scripts/runtime-order.sh
// writes it anew) places less and less, and a link that ignored it would
// scatter the runtime's own start-up code over its 2 MB again. Some names
// are the compiler's (copies of functions it specialised, ".isra.0"), the
// C++ library's or libperl's internals, which a new compiler or point
// release may change: a few missing ones are tolerated.
TEST(RuntimeLayout, TheFunctionsAStartRunsAreDefinedAndSitTogether) {
  const std::string list = e2e::ReadFile(std::string(TARVONIX_SOURCE_DIR) + "/cmake/runtime_order.txt");
  const std::map<std::string, uint64_t> functions = RuntimeFunctions();
  ASSERT_GT(functions.size(), 1000u);
  std::vector<uint64_t> own;  // the runtime's and the C++ library's, listed first
  std::vector<std::string> missing;
  int comments = 0, listed = 0, listed_own = 0;
  std::istringstream lines(list);
  std::string name;
  while (std::getline(lines, name)) {
    if (name.empty()) continue;
    if (name[0] == '#') {
      ++comments;
      continue;
    }
    ++listed;
    if (comments < 3) ++listed_own;
    const auto found = functions.find(name);
    if (found == functions.end()) {
      // The list is made with the default perl: libperl.a's functions, and
      // ours that take perl's interpreter (no such argument without
      // threads), differ with another perl, where they only sit apart.
      // Ours otherwise must all be there, or the list is stale.
      if (comments < 3 && name.find("interpreter") == std::string::npos) missing.push_back(name);
      continue;
    }
    if (comments < 3) own.push_back(found->second);
  }
  ASSERT_EQ(comments, 3) << "the list's two groups are marked by comment lines";
  ASSERT_GT(listed, 500);
  std::string names;
  for (const std::string& gone : missing) names += "\n  " + gone;
  EXPECT_LE(missing.size() * 20, static_cast<size_t>(listed_own))
      << missing.size() << " of the " << listed_own
      << " functions in cmake/runtime_order.txt are the runtime's own and not in it; run "
         "scripts/runtime-order.sh:"
      << names;
  ASSERT_GT(own.size(), 100u);
  const auto [low, high] = std::minmax_element(own.begin(), own.end());
  EXPECT_LT(*high - *low, 256u * 1024) << "the runtime's own start-up functions are spread out";
}

}  // namespace
