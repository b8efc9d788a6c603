// Internal: scratch memory of one call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/alloc.hpp"

namespace qor {

// n elements of T with a 16-byte aligned start: in the frame up to N elements, else from
// fastMalloc (so a host's pool serves it), returned when the scratch goes out of scope.
template <typename T, size_t N>
class AlignedScratch {
 public:
  explicit AlignedScratch(size_t n)
      : ptr_(n <= N ? local_ : static_cast<T*>(fastMalloc(n > SIZE_MAX / sizeof(T) ? SIZE_MAX : n * sizeof(T)))) {}
  ~AlignedScratch() {
    if (ptr_ != local_) fastFree(ptr_);
  }
  AlignedScratch(const AlignedScratch&) = delete;
  AlignedScratch& operator=(const AlignedScratch&) = delete;
  T* data() { return ptr_; }

 private:
  alignas(16) T local_[N];
  T* ptr_;
};

}  // namespace qor
