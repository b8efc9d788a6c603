// FAST corners on a rendered camera view, a flat image and a corner-dense image, beside memcpy of
// the same bytes; cross-checked Hamming matching beside its bare distance passes.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "features_scene.hpp"
#include "memcpy_baseline.hpp"
#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/matchers.hpp"

using featurescene::kHeight;
using featurescene::kThreshold;
using featurescene::kWidth;

namespace {

// Runs the FAST benchmarks through runFast and the matching ones through runMatch, so the variants
// differ only in image, suppression or CPU count. Images and descriptors are made outside the
// timed loops. The FAST runs report image bytes, to compare with the memcpy, and corners as items;
// the matching runs report query and train pairs as items. The matching benchmarks also set the
// CPU count override and put it back to 0 when they finish.
const qor::Mat& texture() {
  static const qor::Mat m = featurescene::renderedView();
  return m;
}

const qor::Mat& dense() {
  // Built on the first call and then kept, since the library may call a benchmark function several
  // times while it settles the iteration count.
  static const qor::Mat m = featurescene::denseImage();
  return m;
}

void runFast(benchmark::State& state, const qor::Mat& img, bool nonmax) {
  qor::KeyPointList kps;
  qor::FAST_t<16>(img, kps, kThreshold, nonmax);
  // Corners scored: every corner of the segment test, found with suppression off.
  qor::KeyPointList all;
  qor::FAST_t<16>(img, all, kThreshold, false);
  for (auto _ : state) qor::FAST_t<16>(img, kps, kThreshold, nonmax);
  // The pixel count equals the byte count only because the images have one 8-bit channel: 640 *
  // 480 = 307200.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.total()));
  // Dividing by the unsuppressed count keeps the two dense runs comparable. In the flat image no
  // pixel differs from its neighbours, so the count is 0 and only the byte rate says anything.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(all.size()));
  state.counters["corners"] = double(all.size());
  state.counters["kept"] = double(kps.size());
}

void BM_Fast9Texture(benchmark::State& state) { runFast(state, texture(), true); }
// The temporary image lives until runFast returns, so the reference stays valid throughout the
// timing.
void BM_Fast9Flat(benchmark::State& state) { runFast(state, featurescene::flatImage(), true); }
void BM_Fast9Dense(benchmark::State& state) { runFast(state, dense(), true); }
void BM_Fast9DenseNoSuppression(benchmark::State& state) { runFast(state, dense(), false); }

void BM_Memcpy307200(benchmark::State& state) {
  // The number in the benchmark's name is this product written out, so it has to follow a change
  // of kWidth or kHeight.
  const size_t n = size_t(kWidth) * kHeight;
  benchdata::copyBytes(state, n);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}

BENCHMARK(BM_Fast9Texture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9Flat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy307200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9Dense)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9DenseNoSuppression)->Unit(benchmark::kMicrosecond);

const featurescene::Descriptors& descriptors() {
  static const featurescene::Descriptors d;
  return d;
}

void runMatch(benchmark::State& state, int cpus) {
  qor::setNumberOfCPUsOverride(cpus);
  const featurescene::Descriptors& d = descriptors();
  qor::BFMatcher m;
  m.normType = qor::NORM_HAMMING;
  m.crossCheck = true;
  m.trainDescCollection.push_back(d.train);
  // One entry for the single train matrix, left as an empty Mat.
  const qor::vector<qor::Mat> masks(1);
  qor::vector<qor::DMatch> matches;
  for (auto _ : state) m.match(d.query, matches, masks);
  state.SetItemsProcessed(int64_t(state.iterations()) * d.query.rows * d.train.rows);
  state.counters["matches"] = double(matches.size());
  // Without this reset the count chosen here would carry over into the benchmarks that run next.
  qor::setNumberOfCPUsOverride(0);
}

void BM_CrossCheckMatchOneStripe(benchmark::State& state) { runMatch(state, 1); }
void BM_CrossCheckMatchDefaultStripes(benchmark::State& state) { runMatch(state, 0); }

// The nearest query of every train row and the nearest train row of every query row.
void BM_TwoBareBatchDistancePasses(benchmark::State& state) {
  qor::setNumberOfCPUsOverride(1);
  const featurescene::Descriptors& d = descriptors();
  qor::Mat dist1, idx1, dist2, idx2;
  for (auto _ : state) {
    // The 1 asks for a single nearest neighbour, and the final false leaves cross-checking out, so
    // idx1 and idx2 are never compared here.
    qor::batchDistance(d.query, d.train, dist1, CV_32S, idx1, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
    qor::batchDistance(d.train, d.query, dist2, CV_32S, idx2, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
  }
  // Counts 180 * 600 = 108000 pairs once although two passes go over them, the same figure as in
  // runMatch, so the item rates compare directly.
  state.SetItemsProcessed(int64_t(state.iterations()) * d.query.rows * d.train.rows);
  qor::setNumberOfCPUsOverride(0);
}

BENCHMARK(BM_CrossCheckMatchOneStripe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoBareBatchDistancePasses)->Unit(benchmark::kMicrosecond);
// Stripes may run on other threads, whose work the default CPU time of the main thread would miss,
// so this one is measured by wall clock.
BENCHMARK(BM_CrossCheckMatchDefaultStripes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
