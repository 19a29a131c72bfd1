#include "platform/heap.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace platform {

namespace {

constexpr uintptr_t kPageSize = 4096;
// The heap's end when last mapped; 0 before the first call.
std::atomic<uintptr_t> g_mapped_end{0};
std::atomic<bool> g_unsupported{false};

uintptr_t HeapEnd() { return reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kPageSize - 1); }

// A forked child shares its parent's pages until it writes them; mapping
// them writable would copy them. The child maps only what it grows by.
void ForgetInheritedHeap() { g_mapped_end.store(HeapEnd(), std::memory_order_relaxed); }

}  // namespace

void PrefaultHeapGrowth() {
  if (g_unsupported.load(std::memory_order_relaxed)) return;
  const uintptr_t end = HeapEnd();
  // The common case, a heap that has not moved, without a locked write.
  if (g_mapped_end.load(std::memory_order_relaxed) == end) return;
  uintptr_t start = g_mapped_end.exchange(end, std::memory_order_relaxed);
  if (start == 0) {
    pthread_atfork(nullptr, nullptr, ForgetInheritedHeap);
    // The allocator's top chunk runs to the heap's end and is untouched
    // beyond its first page.
    const size_t top = mallinfo2().keepcost;
    start = top < end ? (end - top + kPageSize - 1) & ~(kPageSize - 1) : end;
  }
  // A heap that shrank is mapped up to its end.
  if (end <= start) return;
  const int saved_errno = errno;
  // Mapping never changes what the memory holds; pages already mapped are
  // left as they are.
  if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0 &&
      errno == EINVAL)
    g_unsupported.store(true, std::memory_order_relaxed);
  errno = saved_errno;
}

}  // namespace platform
