#include "kestrune/mempool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kHeader = 8;
constexpr uint32_t kEndSize = 0xFFFFFFFFu;
// Allocation and growth split off a free block when at least this much would be left.
constexpr uint32_t kMinSplit = 32;

// The chain holds no pool length, so the extent of every pool made here is kept beside it: it bounds
// every walk, so corrupt sizes or foreign pointers can never lead a walk out of the buffer.
// Entries stay, since a pool outlives MMemMgrDestroy; a pool made at the same start replaces one.
std::mutex registryMutex;
std::map<uintptr_t, uint32_t> registry;  // pool start -> usable length

// One pool: offsets are from the pool start; the end marker sits at `marker`.
struct Pool {
  unsigned char* base;
  uint32_t marker;

  uint32_t size(uint32_t h) const { return load(h); }
  bool isFree(uint32_t h) const { return load(h + 4) == 0; }
  void setSize(uint32_t h, uint32_t v) { store(h, v); }
  void setUsed(uint32_t h, bool used) { store(h + 4, used ? 1u : 0u); }
  void makeBlock(uint32_t h, uint32_t size, bool used) {
    setSize(h, size);
    setUsed(h, used);
  }

  uint32_t next(uint32_t h) const { return h + kHeader + size(h); }
  // A block header at h whose payload ends at or before the end marker. False at the end marker and
  // for a size that would step past it (corrupt), which ends the walk.
  bool isBlock(uint32_t h) const { return h < marker && uint64_t(h) + kHeader + size(h) <= marker; }

  // Header of the handed-out block whose payload is p, and the block before it (kNone for the
  // first). A free block is not found: resizing one would leave two free neighbours.
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  bool find(const void* p, uint32_t& block, uint32_t& prev) const {
    uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(base);
    if (a < b + kHeader || a - b > marker) return false;
    uint32_t target = uint32_t(a - b) - kHeader;
    prev = kNone;
    for (uint32_t h = 0; isBlock(h); h = next(h)) {
      if (h == target) {
        block = h;
        return !isFree(h);
      }
      prev = h;
    }
    return false;
  }

  void* allocate(uint32_t s) {
    for (uint32_t h = 0; isBlock(h); h = next(h)) {
      uint32_t n = size(h);
      if (!isFree(h) || n < s) continue;
      if (n - s >= kHeader + kMinSplit) {
        setSize(h, s);
        makeBlock(next(h), n - s - kHeader, false);
      }
      setUsed(h, true);
      return base + h + kHeader;
    }
    return nullptr;
  }

  void release(uint32_t h, uint32_t prev) {
    setUsed(h, false);
    uint32_t nx = next(h);
    if (isBlock(nx) && isFree(nx)) setSize(h, size(h) + kHeader + size(nx));
    if (prev != kNone && isFree(prev)) setSize(prev, size(prev) + kHeader + size(h));
  }

  void* reallocate(void* p, uint32_t s) {
    uint32_t h, prev;
    if (!find(p, h, prev)) return nullptr;
    uint32_t n = size(h);
    uint32_t nx = next(h);
    if (n >= s) {
      // Shrinking splits only when more than 32 bytes would be left.
      if (n - s > kHeader + kMinSplit) {
        uint32_t rest = n - s - kHeader;
        if (isBlock(nx) && isFree(nx)) rest += kHeader + size(nx);
        setSize(h, s);
        makeBlock(next(h), rest, false);
      }
      return p;
    }
    // The header between the two blocks is not counted towards the room for growing in place.
    if (isBlock(nx) && isFree(nx) && s <= n + size(nx)) {
      uint32_t r = n + size(nx) - s;
      if (r >= kMinSplit) {
        setSize(h, s);
        makeBlock(next(h), r, false);
      } else {
        setSize(h, n + kHeader + size(nx));
      }
      return p;
    }
    void* q = allocate(s);
    if (!q) return nullptr;
    std::memcpy(q, p, n);
    // The new block may have been carved from the free block before p: find p's neighbour again.
    find(p, h, prev);
    release(h, prev);
    return q;
  }

  MLong largestFree() const {
    uint32_t best = 0;
    for (uint32_t h = 0; isBlock(h); h = next(h))
      if (isFree(h) && size(h) > best) best = size(h);
    return MLong(best);
  }

 private:
  uint32_t load(uint32_t off) const {
    uint32_t v;
    std::memcpy(&v, base + off, 4);
    return v;
  }
  void store(uint32_t off, uint32_t v) { std::memcpy(base + off, &v, 4); }
};

// The pool behind a handle; false for a null handle or one that no MMemMgrCreate returned.
bool lookup(MHandle handle, Pool& pool) {
  if (!handle) return false;
  uintptr_t start = reinterpret_cast<uintptr_t>(handle);
  std::lock_guard<std::mutex> lock(registryMutex);
  auto it = registry.find(start);
  if (it == registry.end()) return false;
  pool = Pool{static_cast<unsigned char*>(handle), it->second - kHeader};
  return true;
}

// A size raised to a multiple of 4; sizes up to 2^31 - 1 cannot overflow 32 bits.
uint32_t roundUp4(MLong size) { return (uint32_t(size) + 3u) & ~3u; }

}  // namespace

extern "C" {

MHandle MMemMgrCreate(MVoid* mem, MLong memSize) {
  if (!mem || memSize < 0) return nullptr;
  uintptr_t addr = reinterpret_cast<uintptr_t>(mem);
  if (addr > UINTPTR_MAX - uintptr_t(memSize)) return nullptr;
  uintptr_t end = addr + uintptr_t(memSize);
  uintptr_t start = (addr + 3) & ~uintptr_t(3);
  if (start < addr || start > end) return nullptr;
  uint32_t length = uint32_t(end - start) & ~3u;
  if (length < 2 * kHeader + 4) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(registryMutex);
    registry[start] = length;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  Pool pool{reinterpret_cast<unsigned char*>(start), length - kHeader};
  pool.makeBlock(0, length - 2 * kHeader, false);
  pool.makeBlock(pool.marker, kEndSize, false);
  return reinterpret_cast<MHandle>(start);
}

MVoid MMemMgrDestroy(MHandle) {}

MVoid* MMemAllocStatic(MHandle hMemMgr, MLong size) {
  Pool pool;
  if (size <= 0 || !lookup(hMemMgr, pool)) return nullptr;
  return pool.allocate(roundUp4(size));
}

MVoid* MMemAlloc(MHandle hMemMgr, MLong size) {
  if (hMemMgr) return MMemAllocStatic(hMemMgr, size);
  return size < 0 ? nullptr : std::malloc(size_t(size));
}

MVoid MMemFreeStatic(MHandle hMemMgr, MVoid* p) {
  Pool pool;
  uint32_t h, prev;
  if (!p || !lookup(hMemMgr, pool) || !pool.find(p, h, prev)) return;
  pool.release(h, prev);
}

MVoid MMemFree(MHandle hMemMgr, MVoid* p) {
  if (hMemMgr)
    MMemFreeStatic(hMemMgr, p);
  else
    std::free(p);
}

MVoid* MMemReallocStatic(MHandle hMemMgr, MVoid* p, MLong size) {
  Pool pool;
  if (size <= 0 || !lookup(hMemMgr, pool)) return nullptr;
  if (!p) return pool.allocate(roundUp4(size));
  return pool.reallocate(p, roundUp4(size));
}

MVoid* MMemRealloc(MHandle hMemMgr, MVoid* p, MLong size) {
  if (hMemMgr) return MMemReallocStatic(hMemMgr, p, size);
  return size < 0 ? nullptr : std::realloc(p, size_t(size));
}

MLong GetMaxAllocMemSize(MHandle hMemMgr) {
  if (!hMemMgr) return 2;
  Pool pool;
  return lookup(hMemMgr, pool) ? pool.largestFree() : 0;
}

MVoid* MMemSet(MVoid* dst, int val, MLong size) {
  if (size > 0) std::memset(dst, val, size_t(size));
  return dst;
}

MVoid* MMemCpy(MVoid* dst, const MVoid* src, MLong size) {
  if (size > 0) std::memcpy(dst, src, size_t(size));
  return dst;
}

MVoid* MMemMove(MVoid* dst, const MVoid* src, MLong size) {
  if (size > 0) std::memmove(dst, src, size_t(size));
  return dst;
}

int MMemCmp(const MVoid* p1, const MVoid* p2, MLong size) {
  return size > 0 ? std::memcmp(p1, p2, size_t(size)) : 0;
}

}  // extern "C"
