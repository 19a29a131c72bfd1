// The interpreter's life cycle with a fake interpreter library: the failures
// a real perl cannot be made to produce from outside.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "launcher/interpreter_host.h"
#include "launcher/launch.h"
#include "tests/support/output_capture.h"

namespace {

// What the fake does in each call, and what it saw.
struct Script {
  bool alloc_null = false;
  bool alloc_throws = false;
  bool construct_throws = false;
  int parse_result = 0;
  int parse_throws_int = -999;  // -999: no integer thrown
  bool parse_throws = false;
  int run_result = 0;
  int run_throws_int = -999;
  bool run_throws = false;
  int destruct_result = 0;
  bool destruct_throws = false;
  bool free_throws = false;
  // Observations.
  int frees = 0;
  int runs = 0;
  int destructs = 0;
};
// Global, because the lambdas in `kFake` capture nothing and can only reach state through globals;
// `g_object`'s address stands for the allocated interpreter.
Script g;
int g_object;

// The fake interpreter library is six captureless lambdas that read and update the global script
// `g`: an allocator returning `&g_object` or null, a constructor, parse, run, destruct and free,
// each able to throw as `g` says. Run, destruct and free count their calls before throwing, so a
// call that raised still shows in the counts.
const InterpreterLibrary kFake = {
    [] {
      if (g.alloc_throws) throw std::bad_alloc();
      return g.alloc_null ? static_cast<void*>(nullptr) : &g_object;
    },
    [](void*) {
      if (g.construct_throws) throw std::runtime_error("construct");
    },
    [](void*, ExtensionInitialiser, int, char**, char**) {
      // Parse sets errno to EBADF before anything else, so ParseLeavesErrnoAtZero can only pass if
      // the host clears errno after calling it.
      errno = EBADF;
      if (g.parse_throws_int != -999) throw g.parse_throws_int;
      if (g.parse_throws) throw std::runtime_error("parse");
      return g.parse_result;
    },
    [](void*) {
      ++g.runs;
      if (g.run_throws_int != -999) throw g.run_throws_int;
      if (g.run_throws) throw std::runtime_error("run");
      return g.run_result;
    },
    [](void*) {
      ++g.destructs;
      if (g.destruct_throws) throw std::runtime_error("destruct");
      return g.destruct_result;
    },
    [](void*) {
      ++g.frees;
      if (g.free_throws) throw std::runtime_error("free");
    },
};

class InterpreterHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `g` and `CurrentInterpreter` are globals that outlive each test, so both are reset before
    // every test.
    g = Script();
    CurrentInterpreter = nullptr;
  }
};

// A null allocation fails silently; an allocator that throws prints a message and frees nothing; a
// constructor that throws prints a message and frees the object once.
TEST_F(InterpreterHostTest, CreationFailures) {
  struct Case {
    const char* name;
    void (*arrange)();
    const char* message;
    int frees;
  } cases[] = {
      {"null", [] { g.alloc_null = true; }, "", 0},
      {"alloc raises", [] { g.alloc_throws = true; }, "Error: Unable to allocate memory\n", 0},
      {"construct raises", [] { g.construct_throws = true; },
       "Error: Unable to construct data structures\n", 1},
  };
  for (const Case& c : cases) {
    // Each `arrange` only sets flags, so the script must be fresh for every case, or flags from
    // the previous row would stack.
    g = Script();
    c.arrange();
    InterpreterHost host(kFake);
    test_support::OutputCapture err(2);
    EXPECT_FALSE(host.Create()) << c.name;
    EXPECT_EQ(CurrentInterpreter, nullptr) << c.name;
    EXPECT_EQ(err.Text(), c.message) << c.name;
    EXPECT_EQ(g.frees, c.frees) << c.name;
  }
}

TEST_F(InterpreterHostTest, NoInterpreterEndsTheProcessWithStatusOne) {
  g.alloc_null = true;
  char arg0[] = "host";
  char* argv[] = {arg0, nullptr};
  // EXPECT_EXIT runs the launch in a child process; "^$" requires its standard error to be empty.
  EXPECT_EXIT(RunLaunch(1, argv, kFake, nullptr), ::testing::ExitedWithCode(1), "^$");
}

// In these rows a nonzero destruct result becomes the status ("END changed": run 0, destruct 9
// gives 9), while a zero one keeps the earlier status ("parse raised 0": run 2, destruct 0 gives
// 2). An integer thrown by parse or run is taken as the status, and other exceptions give -1 with
// a message.
TEST_F(InterpreterHostTest, StatusesOfTheLaunch) {
  struct Case {
    const char* name;
    void (*arrange)();
    int status;
    int runs;
    const char* message;
  } cases[] = {
      {"normal run", [] { g.run_result = 4; g.destruct_result = 4; }, 4, 1, ""},
      {"END changed the status", [] { g.run_result = 0; g.destruct_result = 9; }, 9, 1, ""},
      {"parse failed", [] { g.parse_result = 255; g.destruct_result = 255; }, 255, 0, ""},
      {"parse raised 0: the run follows", [] { g.parse_throws_int = 0; g.run_result = 2; }, 2, 1, ""},
      {"parse raised 5", [] { g.parse_throws_int = 5; }, 5, 0, ""},
      {"parse raised", [] { g.parse_throws = true; }, -1, 0, "Error: Parse exception\n"},
      {"run raised 6", [] { g.run_throws_int = 6; }, 6, 1, ""},
      {"run raised", [] { g.run_throws = true; }, -1, 1, "Error: Runtime exception\n"},
      {"destruct raised", [] { g.run_result = 3; g.destruct_throws = true; }, 3, 1, ""},
      {"free raised", [] { g.run_result = 3; g.destruct_result = 3; g.free_throws = true; }, 3, 1, ""},
  };
  for (const Case& c : cases) {
    g = Script();
    c.arrange();
    char arg0[] = "host";
    char* argv[] = {arg0, nullptr};
    test_support::OutputCapture err(2);
    int status = RunLaunch(1, argv, kFake, nullptr);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(g.runs, c.runs) << c.name;
    EXPECT_EQ(g.destructs, 1) << c.name;
    // If destruct throws, free is never called; otherwise it runs exactly once, even when free
    // itself throws.
    EXPECT_EQ(g.frees, g.destruct_throws ? 0 : 1) << c.name;
    EXPECT_EQ(err.Text(), c.message) << c.name;
    EXPECT_EQ(CurrentInterpreter, nullptr) << c.name;
  }
}

TEST_F(InterpreterHostTest, ParseLeavesErrnoAtZero) {
  InterpreterHost host(kFake);
  ASSERT_TRUE(host.Create());
  EXPECT_EQ(CurrentInterpreter, &g_object);
  host.Parse(nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(errno, 0);
  int status;
  EXPECT_TRUE(host.Destroy(&status));
}

}  // namespace
