// The keyframe workers on a rendered 480 x 270 work image with a 160-pixel target and a full store
// of 20 keyframes: a request on the engine thread (image copy and thread start, the worker held
// until the timing ends), the novelty check, the selection by region and by whole image, and a
// whole adder task that adds a new view (decision, keyframe, store edit with eviction,
// statistics), timed between its body's hooks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "kst_workers_scene.hpp"

namespace {

typedef std::chrono::steady_clock Clock;

const workersscene::Scene& scene() {
  static const workersscene::Scene s(64);
  return s;
}

// Holds every body at its start until released, so that a request is timed alone.
struct Hold {
  std::mutex m;
  std::condition_variable cv;
  int released = 0, entered = 0;
  static void hook(kst::QuadMap::WorkerKind, kst::QuadMap::WorkerPoint point, void* user) {
    if (point != kst::QuadMap::WORKER_ENTER) return;
    Hold& h = *static_cast<Hold*>(user);
    std::unique_lock<std::mutex> lock(h.m);
    const int mine = h.entered++;
    h.cv.wait(lock, [&] { return h.released > mine; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    ++released;
    cv.notify_all();
  }
};

template <bool adder>
void BM_Request(benchmark::State& state) {
  const workersscene::Scene& s = scene();
  kst::QuadMap::setSynchronousWorkers(false);
  Hold hold;
  kst::QuadMap::setWorkerHook(&Hold::hook, &hold);
  {
    kst::QuadMap map;
    s.fill(map);
    for (auto _ : state) {
      const Clock::time_point t0 = Clock::now();
      if (adder)
        map.addKeyFrameAsync(s.image, s.spec.quad);
      else
        map.selectKeyFrameAsync(s.image, s.spec.quad);
      const Clock::time_point t1 = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
      hold.release();
      kst::QuadMapAccess::waitWorkers(map);
    }
  }
  kst::QuadMap::setWorkerHook(nullptr, nullptr);
}

void BM_CheckNewKeyFrame(benchmark::State& state) {
  const workersscene::Scene& s = scene();
  kst::QuadMap map;
  s.fill(map);
  for (auto _ : state) benchmark::DoNotOptimize(map.checkNewKeyFrame(s.viewImages[0], s.views[0]));
}

void BM_SelectNearQuad(benchmark::State& state) {
  const workersscene::Scene& s = scene();
  kst::QuadMap map;
  s.fill(map);
  for (auto _ : state) benchmark::DoNotOptimize(map.selectNearQuad(s.viewImages[0], s.views[0]));
}

void BM_SelectAny(benchmark::State& state) {
  const workersscene::Scene& s = scene();
  kst::QuadMap map;
  s.fill(map);
  for (auto _ : state) benchmark::DoNotOptimize(map.selectAny(s.viewImages[0]));
}

// The time between the adder body's hooks.
struct Span {
  Clock::time_point start;
  double seconds = 0;
  static void hook(kst::QuadMap::WorkerKind, kst::QuadMap::WorkerPoint point, void* user) {
    Span& s = *static_cast<Span*>(user);
    if (point == kst::QuadMap::WORKER_ENTER) s.start = Clock::now();
    if (point == kst::QuadMap::WORKER_LEAVE) s.seconds = std::chrono::duration<double>(Clock::now() - s.start).count();
  }
};

void BM_AdderTask(benchmark::State& state) {
  const workersscene::Scene& s = scene();
  kst::QuadMap::setSynchronousWorkers(true);
  Span span;
  kst::QuadMap::setWorkerHook(&Span::hook, &span);
  {
    kst::QuadMap map;
    s.fill(map);
    size_t next = 0;
    int added = 0;
    for (auto _ : state) {
      // A fresh store now and then, so that every view finds it new.
      if (next == s.views.size()) {
        state.PauseTiming();
        s.fill(map);
        next = 0;
        state.ResumeTiming();
      }
      const kst::KeyFramePtr before = map.currentKeyFrame();
      map.addKeyFrameAsync(s.viewImages[next], s.views[next]);
      ++next;
      added += map.currentKeyFrame() != before;
      state.SetIterationTime(span.seconds);
    }
    state.counters["added"] = benchmark::Counter(double(added) / double(state.iterations()));
  }
  kst::QuadMap::setWorkerHook(nullptr, nullptr);
  kst::QuadMap::setSynchronousWorkers(false);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Request, false)->Name("BM_RequestSelect")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Request, true)->Name("BM_RequestAdd")->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CheckNewKeyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectNearQuad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectAny)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdderTask)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
