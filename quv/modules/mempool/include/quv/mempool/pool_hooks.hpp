// The fixed-buffer pool as the library's allocation hooks: qor::setMemoryManager(qor::poolAlloc,
// qor::poolFree, handle). The pool has no lock of its own; these serialise every call on it.
#pragma once

#include <cstddef>

namespace qor {

// A block of n bytes from the pool, or null when none fits or n does not fit the pool's 32-bit sizes.
void* poolAlloc(void* pool, size_t n);
// Returns a block that poolAlloc handed out to the pool.
void poolFree(void* pool, void* p);

}  // namespace qor
