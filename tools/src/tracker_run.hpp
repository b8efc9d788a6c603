// The tracker as a host runs it, through the exported functions only: the tracking calls (on the
// system allocator or a pool of the host's) or the NV21 wrapper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host_frame.hpp"
#include "kestrune/dual_tracker.h"
#include "kestrune/tracker.h"
#include "quv/test/scene_metrics.hpp"

namespace kstool {

struct RunOptions {
  bool wrapper = false;    // through createDualTrackerContext / runDualTracker (NV21 only)
  int64_t poolBytes = 0;   // > 0: the engine on a pool of that many bytes
  bool captureLog = false;  // keep what the library logs during region calls
};

class TrackerRun {
 public:
  explicit TrackerRun(const RunOptions& options);
  ~TrackerRun();
  TrackerRun(const TrackerRun&) = delete;
  TrackerRun& operator=(const TrackerRun&) = delete;

  // A region for the next frame. The tracking calls set it at once (their result, 2 when refused);
  // the wrapper takes it with the next frame to make a new context, so its result is that of the
  // creation (0 when made, 2 when not), known after track.
  void setRegion(const MQUAD& region);
  // Tracks one frame: result (0 tracked, else the failure), corners and time of the call.
  qortest::scene::Observation track(HostFrame& frame);

  // Set when the engine could not be made or the frame does not suit the run; the run stops.
  const std::string& error() const { return error_; }
  // The pool's high-water mark after finish(): how many bytes from the start of its buffer the run
  // ever wrote (the pool is first fit, so a pool of that size and its 8-byte end would have served
  // the same run). Read from the buffer once the engine and its workers are gone: while they live,
  // the host must not look at the pool. And whether the pool was wholly free after TLKST_Uninitial.
  int64_t poolPeak() const { return poolPeak_; }
  bool poolReturned() const { return poolReturned_; }
  // What the library logged during the latest region call (with captureLog).
  const std::string& regionLog() const { return regionLog_; }
  // Finishes the run: TLKST_Uninitial or the wrapper's stop, then the pool check.
  void finish();

 private:
  RunOptions options_;
  std::vector<uint8_t> poolMemory_;
  MHandle pool_ = nullptr;
  MLong poolWhole_ = 0;
  int64_t poolPeak_ = 0;
  bool poolReturned_ = true;
  void* engine_ = nullptr;
  bool made_ = false;
  DualTrackerContext* context_ = nullptr;
  std::vector<MByte> nv21_;
  bool pendingRegion_ = false;
  MQUAD region_{};
  std::string error_, regionLog_;
};

// What the library writes to standard error while fn runs.
std::string captureStderrOf(void (*fn)(void*), void* user);
template <typename Fn>
std::string captureStderr(Fn fn) {
  return captureStderrOf([](void* u) { (*static_cast<Fn*>(u))(); }, &fn);
}

}  // namespace kstool
