// ORB on rendered camera views with the tracker's two records (keyframe on 320x240, relocaliser on
// 220x165), split by stage: the whole call, detection alone, description of given keypoints, the
// bordered pyramid, and FAST-9 with suppression on its levels (the detection floor). Turned
// descriptors on a smoothed level and unturned ones on a prepared image beside a loop that only
// loads the 512 sampled bytes of each point; the 7x7 smoothing of 320x240 beside memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "memcpy_baseline.hpp"
#include "orb_inputs.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"

namespace {

using orbinputs::keyframe;
using orbinputs::relocaliser;

// The function-local static renders the view on the first call and later calls share it. The
// benchmarks pass it in as an argument, before any timed loop starts, so rendering stays out of
// the measured time.
const qor::Mat& view320() {
  static const qor::Mat m = orbinputs::view(320, 240);
  return m;
}
const qor::Mat& view220() {
  static const qor::Mat m = orbinputs::view(220, 165);
  return m;
}

// Call it after the loop, since the rate needs the final iteration count. Items are pixels of the
// input frame, 320 * 240 = 76800 per iteration, whatever the stage; pixels of the smaller pyramid
// levels are not added. The stages of one record therefore share a scale.
void setCounters(benchmark::State& state, const qor::Mat& img, size_t keypoints) {
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.total()));
  state.counters["keypoints"] = double(keypoints);
}

// The CPU count is held at one while the loop runs, and the 0 at the end lifts the override for
// the benchmarks that follow. The last argument of get is false, so keypoints are detected and kps
// is output only.
void runGet(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList kps;
  qor::Mat desc;
  for (auto _ : state) orb.get(img, qor::noArray(), kps, desc, false);
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

// Passing noArray() for the descriptors leaves description out, so the gap between this time and
// that of runGet is roughly what description costs.
void runDetect(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList kps;
  for (auto _ : state) orb.get(img, qor::noArray(), kps, qor::noArray(), false);
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

// One untimed call finds the keypoints; the timed calls pass true, which makes get describe the
// points it is given instead of detecting new ones.
void runDescribe(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList found, kps;
  qor::Mat desc;
  orb.get(img, qor::noArray(), found, desc, false);
  for (auto _ : state) {
    // get takes kps as an in-out argument, so it is reset to the same list before each call. This
    // copy is part of the measured time.
    kps = found;
    orb.get(img, qor::noArray(), kps, desc, true);
  }
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

void runPyramid(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  orbinputs::Pyramid p;
  for (auto _ : state) orbinputs::buildPyramid(orb, img, p);
  setCounters(state, img, 0);
  qor::setNumberOfCPUsOverride(0);
}

// The pyramid is built once before the loop, so only corner detection is timed. The 16 selects the
// 16-pixel circle, on which FAST-9 looks for nine contiguous brighter or darker pixels.
void runFastLevels(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  orbinputs::Pyramid p;
  orbinputs::buildPyramid(orb, img, p);
  qor::KeyPointList kps;
  size_t corners = 0;
  for (auto _ : state) {
    // Reset on each pass, so that the counter reports the corners of one pyramid and not a total
    // that grows with the iterations.
    corners = 0;
    for (const qor::Mat& level : p.levels) {
      // One list serves every level and its size is added after each call, which relies on FAST_t
      // replacing the contents and not appending to them.
      qor::FAST_t<16>(level, kps, orb.fastThreshold, true);
      corners += kps.size();
    }
  }
  setCounters(state, img, corners);
}

// keyframe() and relocaliser() return by value; the temporary lives until the run function
// returns, so the reference held there stays valid through the loop.
void BM_OrbGetKeyframe320x240(benchmark::State& s) { runGet(s, keyframe(), view320()); }
void BM_OrbDetectKeyframe320x240(benchmark::State& s) { runDetect(s, keyframe(), view320()); }
void BM_OrbDescribeKeyframe320x240(benchmark::State& s) { runDescribe(s, keyframe(), view320()); }
void BM_OrbPyramidKeyframe320x240(benchmark::State& s) { runPyramid(s, keyframe(), view320()); }
void BM_Fast9LevelsKeyframe320x240(benchmark::State& s) { runFastLevels(s, keyframe(), view320()); }
void BM_OrbGetRelocaliser220x165(benchmark::State& s) { runGet(s, relocaliser(), view220()); }
void BM_OrbDetectRelocaliser220x165(benchmark::State& s) { runDetect(s, relocaliser(), view220()); }
void BM_OrbDescribeRelocaliser220x165(benchmark::State& s) { runDescribe(s, relocaliser(), view220()); }
void BM_OrbPyramidRelocaliser220x165(benchmark::State& s) { runPyramid(s, relocaliser(), view220()); }
void BM_Fast9LevelsRelocaliser220x165(benchmark::State& s) { runFastLevels(s, relocaliser(), view220()); }

BENCHMARK(BM_OrbGetKeyframe320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbDetectKeyframe320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbDescribeKeyframe320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbPyramidKeyframe320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9LevelsKeyframe320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbGetRelocaliser220x165)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbDetectRelocaliser220x165)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbDescribeRelocaliser220x165)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrbPyramidRelocaliser220x165)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9LevelsRelocaliser220x165)->Unit(benchmark::kMicrosecond);

// 1000 points on one smoothed, bordered 320x240 level, angles spread over the turn.
struct Points {
  // level has to stay declared ahead of kps: members are initialised in declaration order, and
  // gridKeypoints reads the size of level.
  qor::Mat level, prepared;
  qor::vector<qor::Point> pattern, pts;
  qor::vector<int> offsets;
  qor::KeyPointList kps;
  // Point i = 10 gets x = 30 + 370 % 260 = 140, y = 30 + 530 % 180 = 200 and angle 1370 % 360 +
  // 0.3 = 290.3. The x and y cycles of 260 and 180 steps first coincide after 2340, so the 1000
  // points are distinct.
  Points() : level(orbinputs::borderedLevel()), kps(orbinputs::gridKeypoints(level, 1000)) {
    keyframe().makePattern(pattern);
    keyframe().prepareDesc(level, prepared, offsets);
    // The grid coordinates are whole numbers, so the cast to int in positions loses nothing and
    // both descriptor paths work at the same places.
    pts = orbinputs::positions(kps);
  }
};

const Points& points() {
  static const Points p;
  return p;
}

void BM_TurnedDescriptors(benchmark::State& state) {
  const Points& p = points();
  qor::Mat desc;
  // A descriptor of 32 bytes has 256 bits, and each bit compares two sampled pixels: that gives
  // the 512 bytes per point which the load loop reads.
  for (auto _ : state) qor::get_desc(p.level, p.kps, desc, p.pattern, 32, 2, qor::noArray());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.kps.size()));
}

void BM_UnturnedDescriptorsPrepared(benchmark::State& state) {
  const Points& p = points();
  qor::Mat desc;
  for (auto _ : state) keyframe().getDesc(p.prepared, p.offsets, p.pts, desc, qor::noArray());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.pts.size()));
}

// The floor of both.
void BM_Load512SampledBytes(benchmark::State& state) {
  const Points& p = points();
  // DoNotOptimize keeps the sum alive; without it the compiler could drop the loads. Items are
  // points here as in the two descriptor benchmarks, so the rates compare directly.
  for (auto _ : state) benchmark::DoNotOptimize(orbinputs::sampledByteSum(p.prepared, p.offsets, p.pts));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.pts.size()));
}

BENCHMARK(BM_TurnedDescriptors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnturnedDescriptorsPrepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load512SampledBytes)->Unit(benchmark::kMicrosecond);

void BM_Blur320x240(benchmark::State& state) {
  // 246 x 326 is 240 x 320 with three more pixels on each side, the reach of a 7x7 kernel from its
  // centre.
  qor::Mat buffer(246, 326, CV_8UC1);
  buffer = qor::Scalar::all(0);
  std::memcpy(buffer.data, view320().data, view320().total());
  // level is a view into buffer, so the three pixels around it belong to the same allocation.
  qor::Mat level(buffer, qor::Rect(3, 3, 320, 240)), out(240, 320, CV_8UC1);
  for (auto _ : state) qor::gaussianBlur7x7_8u(level, out);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(level.total()));
}

void BM_Memcpy76800(benchmark::State& state) {
  benchdata::copyBytes(state, 76800);
  state.SetBytesProcessed(int64_t(state.iterations()) * 76800);
}

BENCHMARK(BM_Blur320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy76800)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
