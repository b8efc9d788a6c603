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

// The four corner filters, predict then correct, beside one plain fixed-size 6-state filter of
// the same model run four times (float arrays, no matrices).
struct PlainFilter {
  float x[6] = {0, 0, 0, 0, 0, 0};
  float P[6][6] = {};
  float Q[6] = {5, 5, 1, 1, 0.2f, 0.2f};
  float xp[6], Pp[6][6];

  void predict() {
    // A = I with ones at (i, i + 2).
    for (int i = 0; i < 6; ++i) xp[i] = x[i] + (i < 4 ? x[i + 2] : 0.f);
    float AP[6][6];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) AP[i][j] = P[i][j] + (i < 4 ? P[i + 2][j] : 0.f);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) Pp[i][j] = AP[i][j] + (j < 4 ? AP[i][j + 2] : 0.f) + (i == j ? Q[i] : 0.f);
    for (int i = 0; i < 6; ++i) x[i] = xp[i];
  }
  void correct(float zx, float zy) {
    // S = H P' H^T + 5 I, 2 x 2; K = P' H^T S^-1.
    const float s00 = Pp[0][0] + 5, s01 = Pp[0][1], s10 = Pp[1][0], s11 = Pp[1][1] + 5;
    const float inv = 1.f / (s00 * s11 - s01 * s10);
    const float i00 = s11 * inv, i01 = -s01 * inv, i10 = -s10 * inv, i11 = s00 * inv;
    float K[6][2];
    for (int i = 0; i < 6; ++i) {
      K[i][0] = Pp[i][0] * i00 + Pp[i][1] * i10;
      K[i][1] = Pp[i][0] * i01 + Pp[i][1] * i11;
    }
    const float r0 = zx - xp[0], r1 = zy - xp[1];
    for (int i = 0; i < 6; ++i) x[i] = xp[i] + K[i][0] * r0 + K[i][1] * r1;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) P[i][j] = Pp[i][j] - (K[i][0] * Pp[0][j] + K[i][1] * Pp[1][j]);
  }
};

qor::Quad benchQuad(int frame) {
  qor::Quad q;
  const float dx = 0.7f * float(frame % 50), dy = -0.3f * float(frame % 50);
  q[0] = qor::Point2f(10 + dx, 12 + dy);
  q[1] = qor::Point2f(110 + dx, 14 + dy);
  q[2] = qor::Point2f(108 + dx, 95 + dy);
  q[3] = qor::Point2f(12 + dx, 90 + dy);
  return q;
}

void BM_CornerFilters(benchmark::State& state) {
  kst::QuadKalman k;
  k.init(benchQuad(0));
  int frame = 0;
  for (auto _ : state) {
    k.predict();
    benchmark::DoNotOptimize(k.correct(benchQuad(++frame)));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PlainCornerFilters(benchmark::State& state) {
  PlainFilter f[4];
  int frame = 0;
  for (auto _ : state) {
    const qor::Quad q = benchQuad(++frame);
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
