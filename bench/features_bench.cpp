// FAST corners on a rendered camera view, a flat image and a corner-dense image, beside memcpy of
// the same bytes; cross-checked Hamming matching beside its bare distance passes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quv/base/parallel.hpp"
#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/matchers.hpp"
#include "quv/test/scene_renderer.hpp"

namespace {

const int kWidth = 640, kHeight = 480, kThreshold = 20;

// The seeded target seen slightly turned and tilted, filling most of the frame, over another
// texture; light blur and sensor noise as from a phone camera.
const qor::Mat& texture() {
  static qor::Mat m = [] {
    using namespace qortest::scene;
    const Texture target = makeTexture(7),
                  back = makeTexture(99, TextureOptions{kWidth, kHeight, 400, 10, 0, 1});
    Pose pose;
    pose.yaw = 0.25;
    pose.pitch = -0.15;
    pose.roll = 0.1;
    pose.distance = 1.1;
    RenderOptions o;
    o.background = &back;
    o.blurSigma = 0.7f;
    o.noiseSigma = 2;
    const GreyImage g = render(target, cameraHomography(pose, target.width, target.height, kWidth, kHeight),
                               kWidth, kHeight, o);
    qor::Mat img(kHeight, kWidth, CV_8UC1);
    std::memcpy(img.data, g.data.data(), g.data.size());
    return img;
  }();
  return m;
}

qor::Mat flat() {
  qor::Mat m(kHeight, kWidth, CV_8UC1);
  m = qor::Scalar::all(128);
  return m;
}

// Uniform random bytes: a corner at every few pixels.
const qor::Mat& dense() {
  static qor::Mat m = [] {
    qor::Mat img(kHeight, kWidth, CV_8UC1);
    uint64_t s = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i < img.total(); ++i) {
      s ^= s >> 12;
      s ^= s << 25;
      s ^= s >> 27;
      img.data[i] = qor::uchar((s * 0x2545F4914F6CDD1Dull) >> 56);
    }
    return img;
  }();
  return m;
}

void runFast(benchmark::State& state, const qor::Mat& img, bool nonmax) {
  qor::KeyPointList kps;
  qor::FAST_t<16>(img, kps, kThreshold, nonmax);
  // Corners scored: every corner of the segment test, found with suppression off.
  qor::KeyPointList all;
  qor::FAST_t<16>(img, all, kThreshold, false);
  for (auto _ : state) qor::FAST_t<16>(img, kps, kThreshold, nonmax);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.total()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(all.size()));
  state.counters["corners"] = double(all.size());
  state.counters["kept"] = double(kps.size());
}

void BM_Fast9Texture(benchmark::State& state) { runFast(state, texture(), true); }
void BM_Fast9Flat(benchmark::State& state) { runFast(state, flat(), true); }
void BM_Fast9Dense(benchmark::State& state) { runFast(state, dense(), true); }
void BM_Fast9DenseNoSuppression(benchmark::State& state) { runFast(state, dense(), false); }

void BM_Memcpy307200(benchmark::State& state) {
  std::vector<uint8_t> a(size_t(kWidth) * kHeight, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

BENCHMARK(BM_Fast9Texture)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9Flat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy307200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9Dense)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fast9DenseNoSuppression)->Unit(benchmark::kMicrosecond);

// 180 query descriptors (a frame's ORB keypoints) against 600 of a keyframe.
struct Descriptors {
  qor::Mat query, train;
  Descriptors() {
    query.create(180, 32, CV_8UC1);
    train.create(600, 32, CV_8UC1);
    uint64_t s = 77;
    for (qor::Mat* m : {&query, &train})
      for (size_t i = 0; i < m->total(); ++i) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        m->data[i] = qor::uchar(s >> 56);
      }
  }
};

const Descriptors& descriptors() {
  static Descriptors d;
  return d;
}

void runMatch(benchmark::State& state, int cpus) {
  qor::setNumberOfCPUsOverride(cpus);
  const Descriptors& d = descriptors();
  qor::BFMatcher m;
  m.normType = qor::NORM_HAMMING;
  m.crossCheck = true;
  m.trainDescCollection.push_back(d.train);
  const qor::vector<qor::Mat> masks(1);
  qor::vector<qor::DMatch> matches;
  for (auto _ : state) m.match(d.query, matches, masks);
  state.SetItemsProcessed(int64_t(state.iterations()) * d.query.rows * d.train.rows);
  state.counters["matches"] = double(matches.size());
  qor::setNumberOfCPUsOverride(0);
}

void BM_CrossCheckMatchOneStripe(benchmark::State& state) { runMatch(state, 1); }
void BM_CrossCheckMatchDefaultStripes(benchmark::State& state) { runMatch(state, 0); }

// The nearest query of every train row and the nearest train row of every query row.
void BM_TwoBareBatchDistancePasses(benchmark::State& state) {
  qor::setNumberOfCPUsOverride(1);
  const Descriptors& d = descriptors();
  qor::Mat dist1, idx1, dist2, idx2;
  for (auto _ : state) {
    qor::batchDistance(d.query, d.train, dist1, CV_32S, idx1, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
    qor::batchDistance(d.train, d.query, dist2, CV_32S, idx2, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * d.query.rows * d.train.rows);
  qor::setNumberOfCPUsOverride(0);
}

BENCHMARK(BM_CrossCheckMatchOneStripe)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TwoBareBatchDistancePasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrossCheckMatchDefaultStripes)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
