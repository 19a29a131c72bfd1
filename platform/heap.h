// The C library heap's pages, mapped ahead of their first use.
//
// The first touch of each 4 KB page costs the process a page fault, and an
// interpreter compiling its modules at start grows its heap by megabytes, a
// fault per page. The C library grows the heap ahead of its use (128 KB by
// default); asking the kernel to map that slack in one call replaces the
// faults the program would take on it. Under virtualisation a fault costs
// several microseconds, so a start of a program with 4 MB of heap saves a
// few milliseconds. Memory the program never uses is the slack of the last
// growth at most.
#ifndef TARVONIX_PLATFORM_HEAP_H_
#define TARVONIX_PLATFORM_HEAP_H_

namespace platform {

// Maps the heap's pages that its allocator has reserved but not yet used:
// on the first call, the unused top of the heap; later, whatever the heap
// has grown by since. Costs a few instructions when it has not grown; keeps
// errno; does nothing where the kernel cannot map ahead (before Linux 5.14)
// or on Windows.
void PrefaultHeapGrowth();

}  // namespace platform

#endif  // TARVONIX_PLATFORM_HEAP_H_
