// A shared handle of two words: the object and its own atomic reference count, both from
// qor::fastMalloc so that a host's pool serves them. The last release, on whichever thread,
// destroys the object once.
#pragma once

#include <atomic>
#include <new>
#include <utility>

#include "quv/base/alloc.hpp"

namespace kst {

template <typename T>
class CountedPtr {
  typedef std::atomic<int> Count;
  static_assert(sizeof(Count) == sizeof(int) && Count::is_always_lock_free, "a plain lock-free int");

 public:
  CountedPtr() noexcept = default;
  CountedPtr(const CountedPtr& o) noexcept : obj_(o.obj_), count_(o.count_) {
    // A new holder only ever comes from an existing one, which keeps the object alive.
    if (count_) count_->fetch_add(1, std::memory_order_relaxed);
  }
  CountedPtr(CountedPtr&& o) noexcept : obj_(o.obj_), count_(o.count_) {
    o.obj_ = nullptr;
    o.count_ = nullptr;
  }
  CountedPtr& operator=(const CountedPtr& o) noexcept {
    CountedPtr(o).swap(*this);
    return *this;
  }
  CountedPtr& operator=(CountedPtr&& o) noexcept {
    CountedPtr(std::move(o)).swap(*this);
    return *this;
  }
  ~CountedPtr() { release(); }

  // A new object built from args with a count of 1; a failed allocation frees what was made.
  template <typename... Args>
  static CountedPtr make(Args&&... args) {
    void* memory = qor::fastMalloc(sizeof(T));
    T* obj;
    try {
      obj = new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
      qor::fastFree(memory);
      throw;
    }
    CountedPtr p;
    p.obj_ = obj;
    try {
      p.count_ = new (qor::fastMalloc(sizeof(Count))) Count(1);
    } catch (...) {
      destroy(obj);
      throw;
    }
    return p;
  }

  // Drops this handle's reference and clears it. Release order publishes this holder's use of
  // the object to whoever destroys it; that thread acquires before destroying.
  void release() noexcept {
    if (count_ && count_->fetch_sub(1, std::memory_order_acq_rel) == 1) {
      destroy(obj_);
      count_->~Count();
      qor::fastFree(count_);
    }
    obj_ = nullptr;
    count_ = nullptr;
  }

  // Whether this is the only handle. The acquire load makes every other holder's last use of
  // the object happen before what this thread does with it next.
  bool unique() const noexcept { return count_ && count_->load(std::memory_order_acquire) == 1; }

  void swap(CountedPtr& o) noexcept {
    std::swap(obj_, o.obj_);
    std::swap(count_, o.count_);
  }

  T* get() const noexcept { return obj_; }
  T* operator->() const noexcept { return obj_; }
  T& operator*() const noexcept { return *obj_; }
  explicit operator bool() const noexcept { return obj_ != nullptr; }
  bool operator==(const CountedPtr& o) const noexcept { return obj_ == o.obj_; }
  bool operator!=(const CountedPtr& o) const noexcept { return obj_ != o.obj_; }

 private:
  static void destroy(T* obj) noexcept {
    obj->~T();
    qor::fastFree(obj);
  }

  T* obj_ = nullptr;
  Count* count_ = nullptr;
};

}  // namespace kst
