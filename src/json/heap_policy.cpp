#include "json/heap_policy.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace wendrel {

#if defined(__GLIBC__)

void keepLargeBlocksInProcess() {
  // The largest block glibc allows to come from the heap; the biggest buffers
  // (an 8 MiB reply, twice written) stay below it.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  // No trimming while a message is being handled; returnSpareMemory decides.
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  // One heap for every thread: the session's calls run on threads of their
  // own, and the top of another thread's heap is never given back by
  // malloc_trim, so a large call's buffers would stay in the process.
  mallopt(M_ARENA_MAX, 1);
}

void returnSpareMemory() { malloc_trim(kSpareHeapBytes); }

#else

// Other C libraries keep their own policy.
void keepLargeBlocksInProcess() {}
void returnSpareMemory() {}

#endif

}  // namespace wendrel
