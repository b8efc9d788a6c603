// Soak of the tracker (a program, not a test): a looped rendered sequence through the exported
// calls for many frames, with the keyframe workers on their threads, once on a caller's pool and
// once on the system allocator. The loop mixes similarity motion, bursts of fast motion, and the
// target leaving the frame and coming back; it wraps to a far pose, which loses and re-finds it.
// Every 1000 frames a line of the curve: the blocks and bytes out (allocation spy), the pool's
// high-water mark, allocations per frame, the tracked share, and the time of the Tracking call.
// Fails when a block is left after Uninitial or the pool is not wholly free again.
//
//   kst_soak [frames [width height]] [--sync]      100000 frames at 640x360 by default;
//                                                   --sync runs the workers inline
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "map.hpp"
#include "platform/android_log.h"
#include "quv/base/saturate.hpp"
#include "kestrune/mempool.h"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/scene_metrics.hpp"
#include "scene_frames.hpp"
#include "kestrune/tracker.h"

namespace {

namespace sc = qortest::scene;

constexpr int kSample = 1000;
constexpr size_t kPoolBytes = size_t(96) << 20;
constexpr uint8_t kUntouched = 0xA5;

void dropLog(void*, int, const char*, const char*) {}

// Bytes of the pool's buffer ever used: the pool writes a block header behind each block it
// splits off, so the last byte changed from the fill marks the highest block end so far.
size_t highWater(const std::vector<uint8_t>& buffer) {
  // The last 8 bytes hold the pool's end marker.
  for (size_t i = buffer.size() - 9; i > 0; --i)
    if (buffer[i] != kUntouched) return i + 1;
  return 0;
}

struct Times {
  std::vector<double> steady, search, all;
};

// One run on the allocator behind the spy; returns whether everything came back.
bool soak(const char* name, sceneframes::FrameFile& frames, const MQUAD& region, int count, int w, int h,
          qortest::Fallback fallback, const std::vector<uint8_t>* pool, MHandle poolHandle) {
  const MLong wholePool = poolHandle ? GetMaxAllocMemSize(poolHandle) : 0;
  std::printf("\n%s: %d frames at %dx%d, a loop of %d\n", name, count, w, h, frames.count());
  std::printf("%8s %10s %12s %12s %11s %10s %8s %9s %9s\n", "frame", "blocks", "live bytes", "pool peak",
              "allocs/fr", "max/fr", "tracked", "med ms", "p99 ms");
  Times times;
  bool ok = true;
  {
    // The spy stands where Initial would put the pool's own hooks (the same serialised pair).
    qortest::AllocSpy spy(fallback);
    void* engine = nullptr;
    if (TLKST_Initial(nullptr, &engine, w, h) != 0 || TLKST_SetTrackingRegion(engine, region) != 0) {
      std::printf("%s: no engine or no region\n", name);
      return false;
    }
    sc::Frame f;
    std::vector<double> ms;
    int tracked = 0, maxAllocs = 0, lostRun = -1, prev = 5;
    long allocsAtSample = spy.allocations();
    size_t minLive = SIZE_MAX, maxLive = 0;
    for (int i = 0; i < count; ++i) {
      if (!frames.load(i % frames.count(), f)) {
        std::printf("%s: frame %d cannot be read\n", name, i % frames.count());
        ok = false;
        break;
      }
      const TLVLOFFSCREEN rec = sc::offscreen(f);
      MQUAD out;
      const long before = spy.allocations();
      const auto t0 = std::chrono::steady_clock::now();
      const MRESULT r = TLKST_Tracking(engine, &rec, &out, nullptr, nullptr);
      const double t = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      maxAllocs = std::max(maxAllocs, int(spy.allocations() - before));
      ms.push_back(t);
      times.all.push_back(t);
      // The relocaliser searches the even frames of a run of losses (counted from its first).
      lostRun = r == 0 && prev == 0 ? -1 : prev != 0 ? lostRun + 1 : 0;
      if (r == 0 && prev == 0) times.steady.push_back(t);
      if (lostRun >= 2 && lostRun % 2 == 0) times.search.push_back(t);
      if (r == 0) ++tracked;
      prev = r;
      if ((i + 1) % kSample == 0) {
        const size_t live = spy.liveBytes();
        if (i + 1 > kSample) minLive = std::min(minLive, live), maxLive = std::max(maxLive, live);
        const long allocs = spy.allocations() - allocsAtSample;
        std::printf("%8d %10d %12zu %12zu %11.1f %10d %7.1f%% %9.2f %9.2f\n", i + 1, spy.liveBlocks(), live,
                    pool ? highWater(*pool) : size_t(0), double(allocs) / kSample, maxAllocs, 100.0 * tracked / kSample,
                    sc::percentile(ms, 50), sc::percentile(ms, 99));
        std::fflush(stdout);
        ms.clear();
        tracked = maxAllocs = 0;
        allocsAtSample = spy.allocations();
      }
    }
    TLKST_Uninitial(&engine);
    if (!spy.balanced()) {
      std::printf("%s: %d blocks (%zu bytes) left after Uninitial\n", name, spy.liveBlocks(), spy.liveBytes());
      ok = false;
    }
    if (maxLive > 0)
      std::printf("%s: live bytes after the first sample from %zu to %zu (%.2f%% apart)\n", name, minLive, maxLive,
                  100.0 * double(maxLive - minLive) / double(maxLive));
  }
  if (poolHandle) {
    std::printf("%s: peak %zu bytes (%.2f MB) of the pool's %zu\n", name, highWater(*pool), highWater(*pool) / 1048576.0,
                pool->size());
    if (GetMaxAllocMemSize(poolHandle) != wholePool) {
      std::printf("%s: the pool is not wholly free after Uninitial\n", name);
      ok = false;
    }
  }
  std::printf("%s: Tracking ms, median / p99: all %.2f / %.2f (%zu), steady %.2f / %.2f (%zu), searching %.2f / %.2f (%zu)\n",
              name, sc::percentile(times.all, 50), sc::percentile(times.all, 99), times.all.size(),
              sc::percentile(times.steady, 50), sc::percentile(times.steady, 99), times.steady.size(),
              sc::percentile(times.search, 50), sc::percentile(times.search, 99), times.search.size());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  bool sync = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sync") == 0)
      sync = true;
    else
      args.push_back(argv[i]);
  }
  const int count = args.size() > 0 ? std::atoi(args[0]) : 100000;
  const int w = args.size() > 2 ? std::atoi(args[1]) : 640, h = args.size() > 2 ? std::atoi(args[2]) : 360;
  if (count <= 0 || w <= 0 || h <= 0 || w % 2 || h % 2) {
    std::fprintf(stderr, "usage: kst_soak [frames [width height]] [--sync]   (even sizes)\n");
    return 2;
  }
  android_log_set_capture(&dropLog, nullptr);
  kst::QuadMap::setSynchronousWorkers(sync);
  // S17's own stretches: similarity motion, a burst of fast motion, out of the frame and back.
  sceneframes::FrameFile frames({{"S17", 0, 100}, {"S17", 1040, 1100}, {"S17", 2100, 2215}}, w, h);
  sc::ScenarioScene scene(sc::scenarioByName("S17"));
  const sc::Corners c = scene.region(sc::RegionEvent(), w, h);
  MQUAD region;
  MLong* v = &region.x0;
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = MLong(qor::roundHalfAway(c[size_t(i)].x));
    v[2 * i + 1] = MLong(qor::roundHalfAway(c[size_t(i)].y));
  }
  std::printf("kst_soak: workers %s\n", sync ? "inline" : "on their threads");

  std::vector<uint8_t> buffer(kPoolBytes, kUntouched);
  MHandle pool = MMemMgrCreate(buffer.data(), MLong(buffer.size()));
  const bool pooled = soak("pool", frames, region, count, w, h, qortest::Fallback::pool(pool), &buffer, pool);
  const bool system = soak("system", frames, region, count, w, h, qortest::Fallback::system(), nullptr, nullptr);
  return pooled && system ? 0 : 1;
}
