// 16-byte aligned allocation through replaceable hooks, and a container allocator over it.
#pragma once

#include <cstddef>
#include <vector>

namespace qor {

typedef void* (*AllocFunc)(void* user, size_t size);
typedef void (*FreeFunc)(void* user, void* ptr);

// Bytes a request of n asks of the allocator behind: n plus room for the alignment and the raw
// address kept in the word below the block (n + 20 on the 32-bit target).
constexpr size_t kFastMallocOverhead = 16 + sizeof(void*);

// Never returns null: fails with ERR_NO_MEMORY instead.
void* fastMalloc(size_t n);
// Null does nothing; a pointer not made by fastMalloc fails with ERR_BAD_DATA_POINTER (recorded
// and logged, nothing released, no throw, so it is safe in destructors).
void fastFree(void* ptr) noexcept;
// Installs (or re-references) a hook pair; three nulls remove one installation.
void setMemoryManager(AllocFunc alloc_func, FreeFunc free_func, void* user);

// Standard allocator over fastMalloc, so a host's pool bounds the library's containers too.
template <typename T>
struct FastAllocator {
  typedef T value_type;
  FastAllocator() noexcept = default;
  template <typename U>
  FastAllocator(const FastAllocator<U>&) noexcept {}
  // An element count whose byte size overflows asks for SIZE_MAX, which fastMalloc refuses.
  T* allocate(size_t n) { return static_cast<T*>(fastMalloc(n > size_t(-1) / sizeof(T) ? size_t(-1) : n * sizeof(T))); }
  void deallocate(T* p, size_t) noexcept { fastFree(p); }
  template <typename U>
  bool operator==(const FastAllocator<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const FastAllocator<U>&) const noexcept { return false; }
};

template <typename T>
using vector = std::vector<T, FastAllocator<T>>;

}  // namespace qor
