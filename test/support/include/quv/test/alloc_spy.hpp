// Counts the library's allocations while in scope: installs counting hooks over the system
// allocator through qor::setMemoryManager and removes them again. The counts may come from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

#include "quv/base/alloc.hpp"

namespace qortest {

class AllocSpy {
 public:
  AllocSpy() { qor::setMemoryManager(&AllocSpy::alloc, &AllocSpy::release, this); }
  ~AllocSpy() { qor::setMemoryManager(nullptr, nullptr, nullptr); }
  AllocSpy(const AllocSpy&) = delete;
  AllocSpy& operator=(const AllocSpy&) = delete;

  int allocations() const { return allocs_; }
  int releases() const { return frees_; }
  // The size asked for by the latest allocation.
  size_t lastSize() const { return lastSize_; }

 private:
  static void* alloc(void* user, size_t n) {
    auto* spy = static_cast<AllocSpy*>(user);
    ++spy->allocs_;
    spy->lastSize_ = n;
    return std::malloc(n);
  }
  static void release(void* user, void* p) {
    ++static_cast<AllocSpy*>(user)->frees_;
    std::free(p);
  }
  std::atomic<int> allocs_{0};
  std::atomic<int> frees_{0};
  std::atomic<size_t> lastSize_{0};
};

}  // namespace qortest
