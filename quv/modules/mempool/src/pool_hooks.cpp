#include "quv/mempool/pool_hooks.hpp"

#include <cstdint>
#include <mutex>

#include "kestrune/mempool.h"

namespace qor {

namespace {
// One lock for every pool: only one hook pair is ever installed, so it guards one pool at a time.
std::mutex poolMutex;
}  // namespace

void* poolAlloc(void* pool, size_t n) {
  // Truncating to the pool's 32-bit size would hand out a short block.
  if (n > size_t(INT32_MAX)) return nullptr;
  std::lock_guard<std::mutex> lock(poolMutex);
  return MMemAlloc(pool, MLong(n));
}

void poolFree(void* pool, void* p) {
  std::lock_guard<std::mutex> lock(poolMutex);
  MMemFree(pool, p);
}

}  // namespace qor
