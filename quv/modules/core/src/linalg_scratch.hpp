// Scratch memory of one linear-algebra call: storage in the call's frame for small requests, one
// fastMalloc block beyond it, released when the call ends (also when it fails).
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/types.hpp"

namespace qor {

// Rounds a byte count up to a multiple of 16.
inline uint64_t ceil16(uint64_t n) { return (n + 15) & ~uint64_t(15); }
// Rounds an address up to a multiple of Align (a power of two).
template <size_t Align, typename T>
inline T* alignPtr(T* p) {
  return reinterpret_cast<T*>((uintptr_t(p) + Align - 1) & ~uintptr_t(Align - 1));
}
template <typename T>
inline T* alignPtr16(T* p) {
  return alignPtr<16>(p);
}

// bytes is computed by the caller in 64 bits; a request no allocation can meet is refused.
class LinalgScratch {
 public:
  enum { kLocalBytes = 4104 };

  explicit LinalgScratch(uint64_t bytes) {
    if (bytes > kLocalBytes) {
      if (bytes > uint64_t(SIZE_MAX) - 64)
        QOR_Error(ERR_NO_MEMORY, "Failed to allocate %llu bytes", (unsigned long long)bytes);
      heap_ = static_cast<uchar*>(fastMalloc(size_t(bytes)));
    }
  }
  ~LinalgScratch() { fastFree(heap_); }
  LinalgScratch(const LinalgScratch&) = delete;
  LinalgScratch& operator=(const LinalgScratch&) = delete;

  // 16-byte aligned.
  uchar* data() { return heap_ ? heap_ : local_; }
  template <typename T>
  T* as() {
    return reinterpret_cast<T*>(data());
  }

 private:
  alignas(16) uchar local_[kLocalBytes];
  uchar* heap_ = nullptr;
};

}  // namespace qor
