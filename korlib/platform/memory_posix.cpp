/*
 * Maps blocks with mmap, outside the heap, and sets the two malloc thresholds.
 */
#include "korlib/platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <new>

namespace korlib {

void* map_block(std::size_t bytes) {
  void* p =
      ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // mmap reports failure as MAP_FAILED, which is not a null pointer.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return p;
}

void unmap_block(void* p, std::size_t bytes) { ::munmap(p, bytes); }

void keep_freed_memory(int trim_threshold, int mmap_threshold) {
  ::mallopt(M_TRIM_THRESHOLD, trim_threshold);
  ::mallopt(M_MMAP_THRESHOLD, mmap_threshold);
}

}  // namespace korlib
