// Allocation hooks that count the blocks passing through them while installed:
// qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &hooks).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace qortest {

struct CountingHooks {
  std::atomic<int> allocs{0};
  std::atomic<int> frees{0};
  std::atomic<size_t> lastSize{0};
  static void* alloc(void* user, size_t n) {
    auto* h = static_cast<CountingHooks*>(user);
    ++h->allocs;
    h->lastSize = n;
    return std::malloc(n);
  }
  static void free(void* user, void* p) {
    ++static_cast<CountingHooks*>(user)->frees;
    std::free(p);
  }
};

}  // namespace qortest
