#include "platform/heap.h"

namespace platform {

// The Windows heap commits its memory in its own steps; nothing to map.
void PrefaultHeapGrowth() {}

}  // namespace platform
