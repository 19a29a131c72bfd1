#include "launcher/program_processes.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <mutex>
#include <new>

#include "launcher/launch_directory.h"
#include "platform/private_directories.h"
#include "platform/processes.h"

namespace {

// The page every process of the program shares. Other programs read it as
// it lies in its file: ints, in this order.
struct SharedPage {
  std::atomic<int> users;
  std::atomic<int> table_full;  // a process could not be entered: trust the count alone
  static constexpr int kSlots = 1000;
  std::atomic<int> ids[kSlots];
};
static_assert(sizeof(std::atomic<int>) == sizeof(int) && offsetof(SharedPage, ids) == 2 * sizeof(int),
              "the table is read as plain ints");


// What this process knows of the count.
struct ProcessCount {
  SharedPage* page = nullptr;
  // Set once the page is whole: a terminating signal's handler reads the
  // count, and sees no page or a whole one.
  std::atomic<int>* users = nullptr;
  // Whether this process is still counted (a forked child is counted by its
  // parent before it exists).
  bool counted = true;
  // Set at the program's first fork or exec.
  bool shared = false;
};

ProcessCount g_count;

void EnterProcess(int id) {
  if (g_count.page == nullptr) return;
  for (std::atomic<int>& slot : g_count.page->ids) {
    int empty = 0;
    if (slot.compare_exchange_strong(empty, id)) return;
  }
  g_count.page->table_full.store(1);
}

void LeaveProcess(int id) {
  if (g_count.page == nullptr) return;
  for (std::atomic<int>& slot : g_count.page->ids) {
    int own = id;
    if (slot.compare_exchange_strong(own, 0)) return;
  }
}

// Whether every other process of the program entered in the table is gone.
// Safe in a signal handler.
bool OtherProcessesGone() {
  if (g_count.page == nullptr || g_count.page->table_full.load() != 0) return false;
  const int self = platform::ProcessId();
  for (std::atomic<int>& slot : g_count.page->ids) {
    const int id = slot.load();
    if (id != 0 && id != self && platform::ProcessAlive(id)) return false;
  }
  return true;
}

// Maps the page, counting this process in: a watcher started for an exec
// must see the processes a failed exec goes on to fork.
void MapPage() {
  static std::once_flag once;
  std::call_once(once, [] {
    // In the launch directory where there is one, so that other programs
    // can read it; in memory only otherwise.
    void* shared = nullptr;
    const platform::File directory = LaunchDirectoryDescriptor();
    if (directory != platform::kNoFile)
      shared = platform::MapSharedFileIn(directory, kProcessTableName, sizeof(SharedPage));
    if (shared == nullptr) shared = platform::MapSharedMemory(sizeof(SharedPage));
    if (shared == nullptr) return;
    // Until now nothing has counted this process out: it is the one user.
    g_count.page = new (shared) SharedPage();
    g_count.page->users.store(1);
    EnterProcess(platform::ProcessId());
    std::atomic_signal_fence(std::memory_order_release);
    g_count.users = &g_count.page->users;
  });
}

}  // namespace

void ShareWithOtherProcesses(bool count) {
  g_count.shared = true;
  if (count) MapPage();
}

bool SharedWithOtherProcesses() { return g_count.shared; }

void CountProcessesFromNow() { MapPage(); }

bool ProcessTableShowsAlive(platform::File directory) {
  std::string bytes;
  if (!platform::ReadFileIn(directory, kProcessTableName, sizeof(SharedPage), &bytes) ||
      bytes.size() < sizeof(SharedPage))
    return false;
  int values[2 + SharedPage::kSlots];
  std::memcpy(values, bytes.data(), sizeof values);
  // A table that could not take every process: its count alone tells.
  if (values[1] != 0) return values[0] > 0;
  for (int i = 2; i < 2 + SharedPage::kSlots; ++i) {
    if (values[i] != 0 && platform::ProcessAlive(values[i])) return true;
  }
  return false;
}

void CountChildToBe() {
  if (g_count.users != nullptr) g_count.users->fetch_add(1);
}

void EnterChild(int id) { EnterProcess(id); }

void UncountFailedChild() {
  if (g_count.users != nullptr) g_count.users->fetch_sub(1);
}

bool LastUserLeaves() {
  if (g_count.users == nullptr) return !LaunchDirectoryChosen() || IsLaunchOwner();
  if (!g_count.counted) return false;
  g_count.counted = false;
  LeaveProcess(platform::ProcessId());
  if (g_count.users->fetch_sub(1) == 1) return true;
  // Others are counted: are they alive? Then the directory's lock tells
  // whether any process still holds it.
  return OtherProcessesGone() && LaunchDirectoryUnusedByOthers();
}

void CountBackIn() {
  if (g_count.users != nullptr && !g_count.counted) {
    g_count.users->fetch_add(1);
    EnterProcess(platform::ProcessId());
    g_count.counted = true;
  }
}

bool CountMapped() { return g_count.users != nullptr; }

bool AnyProcessCounted() { return g_count.users != nullptr && g_count.users->load() > 0; }
