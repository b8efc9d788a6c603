// Scratch memory of one call: 16-byte aligned, in the frame when it fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "quv/base/alloc.hpp"

namespace qor {

// n elements of T with a 16-byte aligned start: in the frame up to N elements, else from
// fastMalloc (so a host's pool serves it), returned when the scratch goes out of scope. Count is
// the unsigned type the caller counted n in (uint64_t where it was computed in 64 bits); a count
// whose byte size overflows asks for SIZE_MAX, which fastMalloc refuses.
template <typename T, size_t N, typename Count = size_t>
class AlignedScratch {
  static_assert(std::is_unsigned<Count>::value, "counts are unsigned");

 public:
  explicit AlignedScratch(Count n) : ptr_(n <= N ? local_ : static_cast<T*>(fastMalloc(bytes(n)))) {}
  ~AlignedScratch() {
    if (ptr_ != local_) fastFree(ptr_);
  }
  AlignedScratch(const AlignedScratch&) = delete;
  AlignedScratch& operator=(const AlignedScratch&) = delete;
  T* data() { return ptr_; }

 private:
  static size_t bytes(Count n) { return n > SIZE_MAX / sizeof(T) ? SIZE_MAX : size_t(n) * sizeof(T); }

  alignas(16) T local_[N];
  T* ptr_;
};

}  // namespace qor
