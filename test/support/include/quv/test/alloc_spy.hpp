// Counts the library's allocations while in scope and fails chosen ones: installs hooks through
// qor::setMemoryManager over a fallback allocator (the system allocator, or a caller's pool) and
// removes them again. Allocations and releases may come from any thread (workers, parallel
// stripes); every count is kept under one lock.
//
//   qortest::AllocSpy spy;                        // counts only
//   spy.failNth(3);                               // the 3rd allocation from now returns null
//   spy.failNth(1, qortest::Threads::Others);     // the first one made off the calling thread
//   spy.failEvery(5);                             // the 5th, 10th, ...
//   qortest::AllocSpy pooled(qortest::Fallback::pool(handle));   // blocks from an MMem pool
//
// Every block handed out must come back while the spy is installed: after removal the library
// frees through the system allocator, which must not see a pool's block.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "quv/base/alloc.hpp"

namespace qor {
// The pool's hook pair (quv/mempool/pool_hooks.hpp); only Fallback::pool refers to them, so a
// test that never asks for a pool need not link the pool module.
void* poolAlloc(void* pool, size_t n);
void poolFree(void* pool, void* p);
}  // namespace qor

namespace qortest {

// The allocator behind the spy.
struct Fallback {
  qor::AllocFunc alloc;
  qor::FreeFunc free;
  void* user;

  static Fallback system() { return {&systemAlloc, &systemFree, nullptr}; }
  // A pool made by MMemMgrCreate, through the library's serialised pool hooks.
  static Fallback pool(void* handle) { return {&qor::poolAlloc, &qor::poolFree, handle}; }

 private:
  static void* systemAlloc(void*, size_t n) { return std::malloc(n); }
  static void systemFree(void*, void* p) { std::free(p); }
};

// Whose allocations a failure plan counts: any thread's, only those of the thread that set the
// plan, or only those of the other threads.
enum class Threads { Any, Caller, Others };

class AllocSpy {
 public:
  explicit AllocSpy(Fallback fallback = Fallback::system()) : fallback_(fallback) {
    qor::setMemoryManager(&AllocSpy::alloc, &AllocSpy::release, this);
  }
  ~AllocSpy() { qor::setMemoryManager(nullptr, nullptr, nullptr); }
  AllocSpy(const AllocSpy&) = delete;
  AllocSpy& operator=(const AllocSpy&) = delete;

  // From now on, the n-th allocation (from 1) that the plan counts returns null; later ones succeed.
  void failNth(int n, Threads threads = Threads::Any) { plan(n, false, threads); }
  // From now on, every n-th counted allocation returns null.
  void failEvery(int n, Threads threads = Threads::Any) { plan(n, true, threads); }
  void failNone() { plan(0, false, Threads::Any); }

  // Blocks handed out and given back; releases of blocks this spy did not hand out are counted
  // apart (and passed to the fallback).
  int allocations() const { return get(allocs_); }
  int releases() const { return get(frees_); }
  int foreignReleases() const { return get(foreign_); }
  // Allocations the plan made fail, and allocations the plan has counted since it was set.
  int failures() const { return get(failures_); }
  int counted() const { return get(counted_); }
  // Blocks out now and their bytes, as the allocator behind sees them (fastMalloc's overhead
  // included).
  int liveBlocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(live_.size());
  }
  size_t liveBytes() const { return get(liveBytes_); }
  // Every block handed out has come back.
  bool balanced() const { return liveBlocks() == 0; }
  // The size asked of the allocator behind by the latest allocation.
  size_t lastSize() const { return get(lastSize_); }

 private:
  template <typename T>
  T get(const T& v) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return v;
  }
  void plan(int n, bool every, Threads threads) {
    std::lock_guard<std::mutex> lock(mutex_);
    nth_ = n;
    every_ = every;
    threads_ = threads;
    planner_ = std::this_thread::get_id();
    counted_ = 0;
  }
  // Under the lock: whether this allocation is one the plan fails.
  bool planFails() {
    if (nth_ <= 0) return false;
    const bool caller = std::this_thread::get_id() == planner_;
    if ((threads_ == Threads::Caller && !caller) || (threads_ == Threads::Others && caller)) return false;
    ++counted_;
    return every_ ? counted_ % nth_ == 0 : counted_ == nth_;
  }

  static void* alloc(void* user, size_t n) {
    AllocSpy& s = *static_cast<AllocSpy*>(user);
    std::lock_guard<std::mutex> lock(s.mutex_);
    s.lastSize_ = n;
    if (s.planFails()) {
      ++s.failures_;
      return nullptr;
    }
    void* p = s.fallback_.alloc(s.fallback_.user, n);
    if (!p) return nullptr;
    ++s.allocs_;
    s.live_[p] = n;
    s.liveBytes_ += n;
    return p;
  }
  static void release(void* user, void* p) {
    AllocSpy& s = *static_cast<AllocSpy*>(user);
    std::lock_guard<std::mutex> lock(s.mutex_);
    auto it = s.live_.find(p);
    if (it == s.live_.end()) {
      ++s.foreign_;
    } else {
      ++s.frees_;
      s.liveBytes_ -= it->second;
      s.live_.erase(it);
    }
    s.fallback_.free(s.fallback_.user, p);
  }

  const Fallback fallback_;
  mutable std::mutex mutex_;
  std::unordered_map<void*, size_t> live_;
  int allocs_ = 0, frees_ = 0, foreign_ = 0, failures_ = 0, counted_ = 0;
  size_t liveBytes_ = 0, lastSize_ = 0;
  int nth_ = 0;
  bool every_ = false;
  Threads threads_ = Threads::Any;
  std::thread::id planner_;
};

}  // namespace qortest
