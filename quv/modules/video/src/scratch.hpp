// Internal: 16-byte aligned scratch values of one call, in the frame when they fit.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/alloc.hpp"

namespace qor {
namespace video {

// n values of T: up to N in the frame, more from fastMalloc (so a host's pool serves them),
// returned when the scratch goes out of scope. n is computed by the caller in 64 bits.
template <typename T, size_t N>
class Scratch {
 public:
  explicit Scratch(uint64_t n)
      : ptr_(n <= N
                 ? local_
                 : static_cast<T*>(fastMalloc(n > SIZE_MAX / sizeof(T) ? SIZE_MAX : size_t(n) * sizeof(T)))) {
  }
  ~Scratch() {
    if (ptr_ != local_) fastFree(ptr_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* data() { return ptr_; }

 private:
  alignas(16) T local_[N];
  T* ptr_;
};

}  // namespace video
}  // namespace qor
