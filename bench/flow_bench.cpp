// Optical flow: the tracker's pyramid of a 192 x 192 crop (window 4 x 4, 4 levels, derivatives,
// buffers reused) beside memcpy of the bytes it writes; the tracker's flow of 40 points forward
// then backward on given pyramids, on one stripe and on the default split; 1000 points with a
// 21 x 21 window over 4 levels of a 640 x 480 frame, on 1 and on 8 CPUs. Items are points (pixels
// for the pyramid); the four corner filters, predict then correct, beside a plain fixed-size
// 6-state filter of the same model (items are frames).
#include <benchmark/benchmark.h>

#include "corner_filter.hpp"
#include "flow_scene.hpp"
#include "memcpy_baseline.hpp"
#include "quv/base/parallel.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

using flowscene::kCriteria;
using flowscene::Points;
using flowscene::Pyramid;
using flowscene::pyramidBytes;

const qor::Size kTrackerWin(4, 4);

void BM_TrackerPyramid(benchmark::State& state) {
  const qor::Mat crop = flowscene::frame(192, 192, 0);
  Pyramid pyr;
  qor::buildOpticalFlowPyramid(crop, pyr, kTrackerWin, 3, true, 4, 1, true);
  for (auto _ : state) {
    qor::buildOpticalFlowPyramid(crop, pyr, kTrackerWin, 3, true, 4, 1, true);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * crop.total());
  state.SetBytesProcessed(int64_t(state.iterations()) * pyramidBytes(pyr, kTrackerWin));
}

void BM_TrackerPyramidMemcpy(benchmark::State& state) {
  const qor::Mat crop = flowscene::frame(192, 192, 0);
  Pyramid pyr;
  qor::buildOpticalFlowPyramid(crop, pyr, kTrackerWin, 3, true, 4, 1, true);
  const long bytes = pyramidBytes(pyr, kTrackerWin);
  benchdata::copyBytes(state, size_t(bytes));
  state.SetItemsProcessed(int64_t(state.iterations()) * crop.total());
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

// cpus 0: the machine's count.
void BM_TrackerFlow(benchmark::State& state) {
  qor::setNumberOfCPUsOverride(int(state.range(0)));
  Pyramid a, b;
  flowscene::framePyramids(192, 192, kTrackerWin, a, b);
  const Points prev = flowscene::points(192, 192, 40, 24);
  Points fwd, back;
  std::vector<qor::uchar> s1, s2;
  for (auto _ : state) {
    qor::calcOpticalFlowPyrLK(a, b, prev, fwd, s1, qor::noArray(), kTrackerWin, 3, kCriteria,
                              qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
    back = prev;
    qor::calcOpticalFlowPyrLK(b, a, fwd, back, s2, qor::noArray(), kTrackerWin, 3, kCriteria,
                              qor::OPTFLOW_LK_GET_MIN_EIGENVALS | qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
    benchmark::DoNotOptimize(back.data());
  }
  qor::setNumberOfCPUsOverride(0);
  state.SetItemsProcessed(int64_t(state.iterations()) * 80);
}

void BM_WideFlow(benchmark::State& state) {
  qor::setNumberOfCPUsOverride(int(state.range(0)));
  const qor::Size win(21, 21);
  Pyramid a, b;
  flowscene::framePyramids(480, 640, win, a, b);
  const Points prev = flowscene::points(480, 640, 1000, 16);
  Points next;
  std::vector<qor::uchar> status;
  std::vector<float> err;
  for (auto _ : state) {
    qor::calcOpticalFlowPyrLK(a, b, prev, next, status, err, win, 3, kCriteria, 0, 1e-4f);
    benchmark::DoNotOptimize(next.data());
  }
  qor::setNumberOfCPUsOverride(0);
  state.SetItemsProcessed(int64_t(state.iterations()) * 1000);
}

void BM_CornerFilters(benchmark::State& state) {
  kst::QuadKalman k;
  k.init(flowscene::cornerQuad(0));
  int frame = 0;
  for (auto _ : state) {
    k.predict();
    benchmark::DoNotOptimize(k.correct(flowscene::cornerQuad(++frame)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PlainCornerFilters(benchmark::State& state) {
  flowscene::PlainCornerFilter f[4];
  int frame = 0;
  for (auto _ : state) {
    const qor::Quad q = flowscene::cornerQuad(++frame);
    for (int i = 0; i < 4; ++i) {
      f[i].predict();
      f[i].correct(q[i].x, q[i].y);
    }
    benchmark::DoNotOptimize(f);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace

BENCHMARK(BM_TrackerPyramid)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackerPyramidMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackerFlow)->Arg(1)->Arg(0)->ArgName("cpus")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_WideFlow)->Arg(1)->Arg(8)->ArgName("cpus")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_CornerFilters);
BENCHMARK(BM_PlainCornerFilters);

BENCHMARK_MAIN();
