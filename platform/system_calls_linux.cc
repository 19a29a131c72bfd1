#include "platform/system_calls_linux.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
// Constant-initialised, so that it holds before any static constructor runs.
// In tarvonix-run these references are redirected to the hooks by --wrap:
// harmless until main installs the __real_ functions, since the hooks pass
// every call through while no interpreter exists.
constexpr SystemCalls kLibraryCalls = {::open64, ::stat64, ::lstat64, ::opendir, ::dlopen, ::fork};
SystemCalls g_calls = kLibraryCalls;
}  // namespace

SystemCalls LibraryCalls() { return kLibraryCalls; }

const SystemCalls& Calls() { return g_calls; }

void SetSystemCalls(const SystemCalls& calls) { g_calls = calls; }

}  // namespace platform
