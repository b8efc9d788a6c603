// Counts the library's allocations while in scope: installs counting hooks over the system
// allocator through qor::setMemoryManager and removes them again.
#pragma once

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

 private:
  static void* alloc(void* user, size_t n) {
    ++static_cast<AllocSpy*>(user)->allocs_;
    return std::malloc(n);
  }
  static void release(void* user, void* p) {
    ++static_cast<AllocSpy*>(user)->frees_;
    std::free(p);
  }
  int allocs_ = 0;
  int frees_ = 0;
};

}  // namespace qortest
