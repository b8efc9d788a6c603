// Optical flow: the tracker's pyramid of a 192 x 192 crop (window 4 x 4, 4 levels, derivatives,
// buffers reused) beside memcpy of the bytes it writes; the tracker's flow of 40 points forward
// then backward on given pyramids, on one stripe and on the default split; 1000 points with a
// 21 x 21 window over 4 levels of a 640 x 480 frame, on 1 and on 8 CPUs. Items are points (pixels
// for the pyramid); the four corner filters, predict then correct, beside a plain fixed-size
// 6-state filter of the same model (items are frames).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "corner_filter.hpp"
#include "flow_scene.hpp"
#include "quv/base/parallel.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

typedef std::vector<qor::Mat> Pyramid;
typedef std::vector<qor::Point2f> Points;

const qor::TermCriteria kCriteria = {qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};
const qor::Size kTrackerWin(4, 4);

// Bytes the pyramid build writes: every entry with its margin.
long pyramidBytes(const Pyramid& p, qor::Size win) {
  long n = 0;
  for (const qor::Mat& m : p)
    n += long(m.rows + 2 * win.height) * long(m.cols + 2 * win.width) * long(m.elemSize());
  return n;
}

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
  std::vector<unsigned char> src(size_t(pyramidBytes(pyr, kTrackerWin))), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * crop.total());
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// cpus 0: the machine's count.
void BM_TrackerFlow(benchmark::State& state) {
  qor::setNumberOfCPUsOverride(int(state.range(0)));
  Pyramid a, b;
  qor::buildOpticalFlowPyramid(flowscene::frame(192, 192, 0), a, kTrackerWin, 3, true, 4, 1, true);
  qor::buildOpticalFlowPyramid(flowscene::frame(192, 192, 1), b, kTrackerWin, 3, true, 4, 1, true);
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
  qor::buildOpticalFlowPyramid(flowscene::frame(480, 640, 0), a, win, 3, true, 4, 1, true);
  qor::buildOpticalFlowPyramid(flowscene::frame(480, 640, 1), b, win, 3, true, 4, 1, true);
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
