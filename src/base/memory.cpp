#include "base/memory.h"

#include <malloc.h>

namespace vellumix::base {

void TuneAllocator() {
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kBigBufferBytes));
  ::mallopt(M_ARENA_MAX, kMallocArenas);
}

void ReleaseFreeMemory() { ::malloc_trim(0); }

}  // namespace vellumix::base
