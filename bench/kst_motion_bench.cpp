// The motion components on a rendered 480 x 270 work image with a 120-pixel target (items are
// calls): the flow tracker on a steady frame, the relocaliser on a turned, scaled and shifted
// view (tracked, and lost for two frames), and the estimator's two paths on the pairs they leave.
#include <benchmark/benchmark.h>

#include "../src/test/motion_scene.hpp"
#include "quv/imgproc/shapes.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

namespace {

kstest::MotionRig& rig() {
  static kstest::MotionRig r;
  return r;
}

void BM_KltApplySteady(benchmark::State& state) {
  kstest::MotionRig& r = rig();
  for (auto _ : state) {
    qor::Quad q = r.spec.quad;
    benchmark::DoNotOptimize(r.apply(q));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_OrbTrack(benchmark::State& state) {
  kstest::MotionRig& r = rig();
  const int lost = int(state.range(0));
  for (auto _ : state) {
    qor::Quad q = r.spec.quad;
    benchmark::DoNotOptimize(r.relocalise(q, lost));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_EstimateFull(benchmark::State& state) {
  kstest::MotionRig& r = rig();
  qor::Quad q = r.spec.quad;
  r.apply(q);
  const qor::Rect roi = r.klt.roi();
  const qor::Quad roiQuad = kst::mapQuadToRoi(r.spec.quad, qor::Point(roi.x, roi.y), r.klt.scale());
  qor::Mat cur;
  float scale = 1.f;
  kst::cropAndResize(r.steady, roi, kst::opt.klt.work_side, cur, &scale);
  for (auto _ : state) {
    const kst::QuadMap::CurrentHold hold(r.map);
    q = roiQuad;
    benchmark::DoNotOptimize(r.motion.run(hold, qor::Point(roi.x, roi.y), scale, cur, q, true));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_EstimateFast(benchmark::State& state) {
  kstest::MotionRig& r = rig();
  qor::Quad q = r.spec.quad;
  r.relocalise(q, 0);
  qor::Quad corners = r.spec.quad;
  const qor::Rect box = qor::boundingRect(qor::Mat(4, 1, CV_32FC2, corners.p));
  const qor::Rect roi = kst::expandROI(box, r.turned.cols, r.turned.rows, kst::OrbMatcher::searchMargin(box, 0));
  qor::Mat img;
  float scale = 1.f;
  kst::cropAndResize(r.turned, roi, kst::opt.orb.work_side, img, &scale);
  const kst::KeyFramePtr kf = r.map.currentKeyFrame();
  for (auto _ : state) {
    const kst::QuadMap::CurrentHold hold(r.map);
    q = kf->quad;
    benchmark::DoNotOptimize(r.motion.run(hold, qor::Point(roi.x, roi.y), scale, img, q, false));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK(BM_KltApplySteady)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbTrack)->Arg(0)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EstimateFast)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
