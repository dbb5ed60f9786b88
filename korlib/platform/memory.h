#pragma once
// Big buffers taken from the system page by page, so that a connection's
// large buffer goes back to the system whole when it is released instead of
// staying in the allocator's heap. Safe from any thread.

#include <cstddef>

namespace korlib {

// `bytes` of zeroed memory; throws std::bad_alloc when the system has none.
void* map_block(std::size_t bytes);
// Gives back a block of map_block(bytes).
void unmap_block(void* p, std::size_t bytes);

// Lets the heap keep up to `trim_threshold` bytes of freed memory for the
// next request and serve blocks up to `mmap_threshold` bytes itself. Where
// the system's heap decides that on its own (Windows), nothing changes.
void keep_freed_memory(int trim_threshold, int mmap_threshold);

}  // namespace korlib
