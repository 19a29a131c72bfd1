#include "packer/pack_cleanup.h"

#include <atomic>
#include <cstring>

#include "platform/files.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace packer {

namespace {

// The paths as C strings a signal handler can use without allocating; a
// path replaced is never freed (a handler may be reading it).
std::atomic<const char*> g_pack_directory{nullptr};
std::atomic<const char*> g_partial_output{nullptr};

void RemoveLeftovers() {
  // The runtime tracing the program would write on into the directory.
  platform::EndRunningChild();
  if (const char* output = g_partial_output.load()) platform::RemovePathsNow(&output, 1);
  if (const char* directory = g_pack_directory.load())
    platform::RemoveTreeAt(platform::kNoFile, directory);
}

}  // namespace

void RemoveOnInterrupt(LeftOnInterrupt which, const std::string& path) {
  static const bool installed = [] {
    platform::OnTerminatingSignal(RemoveLeftovers);
    return true;
  }();
  (void)installed;
  const char* copy = nullptr;
  if (!path.empty()) {
    const std::string absolute = platform::AbsolutePath(path).value_or(path);
    char* text = new char[absolute.size() + 1];
    std::memcpy(text, absolute.c_str(), absolute.size() + 1);
    copy = text;
  }
  (which == LeftOnInterrupt::kPackDirectory ? g_pack_directory : g_partial_output).store(copy);
}

}  // namespace packer
