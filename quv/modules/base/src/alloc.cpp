#include "quv/base/alloc.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quv/base/error.hpp"
#include "quv/base/log.hpp"

namespace qor {

namespace {

struct Hooks {
  AllocFunc alloc;
  FreeFunc free;
  void* user;
  int refcount;
};
Hooks hooks = {nullptr, nullptr, nullptr, 0};

bool hooksInstalled() { return hooks.alloc || hooks.free || hooks.user; }

}  // namespace

void* fastMalloc(size_t n) {
  void* raw = nullptr;
  if (n <= SIZE_MAX - kFastMallocOverhead) {
    size_t total = n + kFastMallocOverhead;
    raw = hooks.alloc ? hooks.alloc(hooks.user, total) : std::malloc(total);
  }
  if (!raw) QOR_Error(ERR_NO_MEMORY, "Failed to allocate %zu bytes", n);
  uintptr_t addr = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 15) & ~uintptr_t(15);
  reinterpret_cast<void**>(addr)[-1] = raw;
  return reinterpret_cast<void*>(addr);
}

void fastFree(void* ptr) noexcept {
  if (!ptr) return;
  // A foreign pointer is caught only when the word below it is readable and does not happen to
  // hold a plausible raw address. It may be unaligned, so that word is read bytewise.
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(ptr) - sizeof(raw), sizeof(raw));
  uintptr_t p = reinterpret_cast<uintptr_t>(ptr);
  uintptr_t r = reinterpret_cast<uintptr_t>(raw);
  if (!(r < p && p - r <= kFastMallocOverhead)) {
    // Called from destructors: report, never throw. While another failure is still pending
    // (unwinding), only log, since a second pending code would stop the process.
    if (pendingError() == 0)
      error(ERR_BAD_DATA_POINTER, QOR_FUNC, __FILE__, __LINE__, "Unaligned pointer (%p), can not free it", ptr);
    else
      log(LOG_ERROR, "qor", "Unaligned pointer (%p), can not free it", ptr);
    return;
  }
  if (hooks.free)
    hooks.free(hooks.user, raw);
  else
    std::free(raw);
}

void setMemoryManager(AllocFunc alloc_func, FreeFunc free_func, void* user) {
  QOR_Invariant((alloc_func == NULL && free_func == NULL) || (alloc_func != NULL && free_func != NULL));
  bool removal = !alloc_func && !free_func && !user;
  if (!hooksInstalled()) {
    if (removal) return;
    hooks = {alloc_func, free_func, user, 1};
    return;
  }
  if (alloc_func == hooks.alloc && free_func == hooks.free && user == hooks.user) {
    ++hooks.refcount;
  } else if (removal) {
    if (--hooks.refcount <= 0) hooks = {nullptr, nullptr, nullptr, 0};
  } else {
    QOR_Error(ERR_BAD_INVOKE_LOGIC, "Please reset to system memory manager before switching to new one");
  }
}

}  // namespace qor
