/*
 * Drives the tracker for a whole run, through the engine calls or the NV21 wrapper. The
 * constructor sets up the optional pool, setRegion only stores a region, and the next track call
 * applies it before or while handling its frame. The engine is made on the first tracked frame,
 * whose size it needs. The first error stays: later track calls return a default observation
 * without touching the tracker. finish tears down in the order tracker, pool check, pool, and the
 * destructor calls it too.
 */
#include "tracker_run.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "kestrune/codes.h"
#include "kestrune/mempool.h"

namespace kstool {

namespace {

constexpr uint8_t kUntouched = 0xA5;

}  // namespace

// Redirects descriptor 2 itself, so output that bypasses this stderr stream is caught as well. The
// flush before the switch keeps earlier text out of the capture; the one after fn brings in what
// is still buffered. If no temporary file or duplicate can be had, fn still runs and the text is
// empty.
std::string captureStderrOf(void (*fn)(void*), void* user) {
  std::fflush(stderr);
  FILE* tmp = std::tmpfile();
  const int saved = dup(2);
  if (!tmp || saved < 0) {
    if (tmp) std::fclose(tmp);
    fn(user);
    return std::string();
  }
  dup2(fileno(tmp), 2);
  fn(user);
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::string text;
  std::rewind(tmp);
  char buf[512];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, tmp)) > 0;) text.append(buf, n);
  std::fclose(tmp);
  return text;
}

TrackerRun::TrackerRun(const RunOptions& options) : options_(options) {
  if (options_.poolBytes > 0) {
    if (options_.poolBytes > 0x7FFFFFF0) {
      error_ = "a pool holds at most 2^31 - 16 bytes";
      return;
    }
    // A pattern that shows afterwards how far the pool was ever written.
    poolMemory_.assign(size_t(options_.poolBytes), kUntouched);
    pool_ = MMemMgrCreate(poolMemory_.data(), MLong(options_.poolBytes));
    if (!pool_) error_ = "MMemMgrCreate refused the pool";
    // The largest block of the fresh pool, the baseline against which finish detects blocks that
    // were not given back.
    poolWhole_ = pool_ ? GetMaxAllocMemSize(pool_) : 0;
  }
}

TrackerRun::~TrackerRun() { finish(); }

void TrackerRun::finish() {
  if (context_) stopDualTracker(&context_);
  if (made_) {
    TLKST_Uninitial(&engine_);
    made_ = false;
  }
  if (pool_) {
    poolReturned_ = GetMaxAllocMemSize(pool_) == poolWhole_;
    // The last 8 bytes hold the pool's end header.
    int64_t end = int64_t(poolMemory_.size()) - 8;
    while (end > 0 && poolMemory_[size_t(end - 1)] == kUntouched) --end;
    // The scan runs down from the end header to the last changed byte. In a pool of 1000 bytes it
    // starts at 992; if byte 599 was the last one changed, the peak is 600.
    poolPeak_ = end;
    MMemMgrDestroy(pool_);
    pool_ = nullptr;
  }
}

// A second call before the next track replaces the first region.
void TrackerRun::setRegion(const MQUAD& region) {
  region_ = region;
  pendingRegion_ = true;
}

qortest::scene::Observation TrackerRun::track(HostFrame& frame) {
  qortest::scene::Observation o;
  if (!error_.empty()) return o;
  typedef std::chrono::steady_clock Clock;

  if (options_.wrapper) {
    if (frame.format != TLKST_FORMAT_NV21) {
      error_ = "the wrapper takes NV21 frames";
      return o;
    }
    // One buffer of the luma rows and then the chroma rows, without padding.
    nv21_.resize(size_t(frame.width) * size_t(frame.height) * 3 / 2);
    // Copies rowBytes of each row and leaves the pitch padding behind; a 640x480 frame fills
    // 460800 bytes.
    MByte* d = nv21_.data();
    for (const Plane& p : frame.planes)
      for (int y = 0; y < p.rows; ++y, d += p.rowBytes) std::memcpy(d, p.row(y), size_t(p.rowBytes));
    DualTrackerConfig config;
    std::memset(&config, 0, sizeof config);
    config.width = frame.width;
    config.height = frame.height;
    config.quad = region_;
    // The copy above is not timed, but replacing a context is.
    const Clock::time_point t0 = Clock::now();
    if (pendingRegion_) {
      stopDualTracker(&context_);
      context_ = createDualTrackerContext(nv21_.data(), &config);
      pendingRegion_ = false;
      o.setResult = context_ ? TLKST_OK : TLKST_ERR_INVALID_PARAM;
      // The creation found the region on this frame; the record keeps the region's corners.
      o.result = context_ ? TLKST_OK : TLKST_ERR_FAILED;
    } else if (context_) {
      o.result = runDualTracker(context_, nv21_.data(), &config) ? TLKST_OK : TLKST_ERR_FAILED;
    }
    o.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (o.result == TLKST_OK) {
      // Reads the quad as eight consecutive MLong values, x before y, corner by corner, so it
      // depends on that member order.
      const MLong* v = &config.quad.x0;
      for (int i = 0; i < 4; ++i) o.reported[size_t(i)] = {double(v[2 * i]), double(v[2 * i + 1])};
    }
    return o;
  }

  if (!made_) {
    const MRESULT r = TLKST_Initial(pool_, &engine_, frame.width, frame.height);
    if (r != TLKST_OK) {
      // A failed Initial leaves its pool installed; the null handle takes it out.
      TLKST_Uninitial(&engine_);
      error_ = "TLKST_Initial failed with " + std::to_string(r) + " for " + std::to_string(frame.width) + "x" +
               std::to_string(frame.height);
      return o;
    }
    made_ = true;
  }
  if (pendingRegion_) {
    MRESULT r = 0;
    if (options_.captureLog)
      regionLog_ = captureStderr([&] { r = TLKST_SetTrackingRegion(engine_, region_); });
    else
      r = TLKST_SetTrackingRegion(engine_, region_);
    o.setResult = r;
    // Cleared even when the region was refused: it is not tried again, and the frame is still
    // tracked.
    pendingRegion_ = false;
  }
  TLVLOFFSCREEN rec = frame.record();
  MQUAD out;
  // A pattern rather than zeros, so that a call which leaves the quad unwritten does not look like
  // one that reported zero corners. Unlike the wrapper branch, the corners are kept whatever the
  // result.
  std::memset(&out, 0x5A, sizeof out);
  const Clock::time_point t0 = Clock::now();
  o.result = TLKST_Tracking(engine_, &rec, &out, nullptr, nullptr);
  o.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const MLong* v = &out.x0;
  for (int i = 0; i < 4; ++i) o.reported[size_t(i)] = {double(v[2 * i]), double(v[2 * i + 1])};
  return o;
}

}  // namespace kstool
