/*
 * Takes blocks with VirtualAlloc, reserved and committed in one call.
 */
#include "korlib/platform/memory.h"

#include <windows.h>

#include <new>

namespace korlib {

void* map_block(std::size_t bytes) {
  void* p = ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (!p) throw std::bad_alloc();
  return p;
}

// MEM_RELEASE demands size 0 and the block's base address.
void unmap_block(void* p, std::size_t) { ::VirtualFree(p, 0, MEM_RELEASE); }

void keep_freed_memory(int, int) {}

}  // namespace korlib
