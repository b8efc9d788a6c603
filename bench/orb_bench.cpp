// ORB on rendered camera views with the tracker's two records (keyframe on 320x240, relocaliser on
// 220x165), split by stage: the whole call, detection alone, description of given keypoints, the
// bordered pyramid, and FAST-9 with suppression on its levels (the detection floor). Turned
// descriptors on a smoothed level and unturned ones on a prepared image beside a loop that only
// loads the 512 sampled bytes of each point; the 7x7 smoothing of 320x240 beside memcpy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/scene_renderer.hpp"

namespace {

qor::ORB record(int nfeatures, int nlevels) {
  return qor::ORB(nfeatures, 1.2f, nlevels, 24, 0, 2, 0, 26, 18);
}
qor::ORB keyframe() { return record(600, 8); }
qor::ORB relocaliser() { return record(180, 6); }

// The seeded target seen slightly turned and tilted, filling most of the frame, over another
// texture; light blur and sensor noise as from a phone camera.
qor::Mat renderedView(int width, int height) {
  using namespace qortest::scene;
  const Texture target = makeTexture(7), back = makeTexture(99, TextureOptions{width, height, 200, 10, 0, 1});
  Pose pose;
  pose.yaw = 0.25;
  pose.pitch = -0.15;
  pose.roll = 0.1;
  pose.distance = 1.1;
  RenderOptions o;
  o.background = &back;
  o.blurSigma = 0.7f;
  o.noiseSigma = 2;
  const GreyImage g =
      render(target, cameraHomography(pose, target.width, target.height, width, height), width, height, o);
  qor::Mat img(height, width, CV_8UC1);
  std::memcpy(img.data, g.data.data(), g.data.size());
  return img;
}

const qor::Mat& view320() {
  static const qor::Mat m = renderedView(320, 240);
  return m;
}
const qor::Mat& view220() {
  static const qor::Mat m = renderedView(220, 165);
  return m;
}

// The levels as detection builds them: sizes from f32 scales, a border of 25 pixels, level 0 from
// the frame, the others from the level below.
void buildPyramid(const qor::ORB& orb, const qor::Mat& img, qor::vector<qor::Mat>& buffers,
                  qor::vector<qor::Mat>& levels) {
  const int B = 25;
  buffers.resize(size_t(orb.nlevels));
  levels.resize(size_t(orb.nlevels));
  float s = 1;
  for (int l = 0; l < orb.nlevels; ++l, s *= orb.scaleFactor) {
    const float inv = 1.0f / s;
    const qor::Size sz(qor::roundHalfAway(float(img.cols) * inv), qor::roundHalfAway(float(img.rows) * inv));
    buffers[size_t(l)].create(sz.height + 2 * B, sz.width + 2 * B, CV_8UC1);
    levels[size_t(l)] = qor::Mat(buffers[size_t(l)], qor::Rect(B, B, sz.width, sz.height));
    if (l == 0) {
      qor::copyMakeBorder(img, buffers[0], B, B, B, B, qor::BORDER_REFLECT_101);
    } else {
      qor::resize(levels[size_t(l) - 1], levels[size_t(l)], sz, 0, 0, qor::INTER_LINEAR);
      qor::copyMakeBorder(levels[size_t(l)], buffers[size_t(l)], B, B, B, B,
                          qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED);
    }
  }
}

void setCounters(benchmark::State& state, const qor::Mat& img, size_t keypoints) {
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(img.total()));
  state.counters["keypoints"] = double(keypoints);
}

void runGet(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList kps;
  qor::Mat desc;
  for (auto _ : state) orb.get(img, qor::noArray(), kps, desc, false);
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

void runDetect(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList kps;
  for (auto _ : state) orb.get(img, qor::noArray(), kps, qor::noArray(), false);
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

void runDescribe(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::KeyPointList found, kps;
  qor::Mat desc;
  orb.get(img, qor::noArray(), found, desc, false);
  for (auto _ : state) {
    kps = found;
    orb.get(img, qor::noArray(), kps, desc, true);
  }
  setCounters(state, img, kps.size());
  qor::setNumberOfCPUsOverride(0);
}

void runPyramid(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::setNumberOfCPUsOverride(1);
  qor::vector<qor::Mat> buffers, levels;
  for (auto _ : state) buildPyramid(orb, img, buffers, levels);
  setCounters(state, img, 0);
  qor::setNumberOfCPUsOverride(0);
}

void runFastLevels(benchmark::State& state, const qor::ORB& orb, const qor::Mat& img) {
  qor::vector<qor::Mat> buffers, levels;
  buildPyramid(orb, img, buffers, levels);
  qor::KeyPointList kps;
  size_t corners = 0;
  for (auto _ : state) {
    corners = 0;
    for (const qor::Mat& level : levels) {
      qor::FAST_t<16>(level, kps, orb.fastThreshold, true);
      corners += kps.size();
    }
  }
  setCounters(state, img, corners);
}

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
  qor::Mat buffer, level, prepared;
  qor::vector<qor::Point> pattern, pts;
  qor::vector<int> offsets;
  qor::KeyPointList kps;
  Points() {
    buffer.create(240 + 50, 320 + 50, CV_8UC1);
    uint64_t s = 11;
    for (size_t i = 0; i < buffer.total(); ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      buffer.data[i] = qor::uchar(s >> 56);
    }
    level = qor::Mat(buffer, qor::Rect(25, 25, 320, 240));
    keyframe().makePattern(pattern);
    keyframe().prepareDesc(level, prepared, offsets);
    for (int i = 0; i < 1000; ++i) {
      const int x = 30 + (i * 37) % 260, y = 30 + (i * 53) % 180;
      kps.push_back(qor::KeyPoint(qor::Point2f(float(x), float(y)), 26, float((i * 137) % 360) + 0.3f));
      pts.push_back(qor::Point(x, y));
    }
  }
};

const Points& points() {
  static const Points p;
  return p;
}

void BM_TurnedDescriptors(benchmark::State& state) {
  const Points& p = points();
  qor::Mat desc;
  for (auto _ : state) qor::get_desc(p.level, p.kps, desc, p.pattern, 32, 2, qor::noArray());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.kps.size()));
}

void BM_UnturnedDescriptorsPrepared(benchmark::State& state) {
  const Points& p = points();
  qor::Mat desc;
  for (auto _ : state) keyframe().getDesc(p.prepared, p.offsets, p.pts, desc, qor::noArray());
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.pts.size()));
}

// The floor of both: the 512 sampled bytes of every point loaded and summed, nothing else.
void BM_Load512SampledBytes(benchmark::State& state) {
  const Points& p = points();
  const qor::Mat inner(p.prepared, qor::Rect(25, 25, 320, 240));
  for (auto _ : state) {
    unsigned acc = 0;
    for (const qor::Point& pt : p.pts) {
      const qor::uchar* c = inner.ptr(pt.y) + pt.x;
      for (const int *o = p.offsets.data(), *end = o + 512; o < end; o += 8)
        acc += c[o[0]] + c[o[1]] + c[o[2]] + c[o[3]] + c[o[4]] + c[o[5]] + c[o[6]] + c[o[7]];
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(p.pts.size()));
}

BENCHMARK(BM_TurnedDescriptors)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnturnedDescriptorsPrepared)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Load512SampledBytes)->Unit(benchmark::kMicrosecond);

void BM_Blur320x240(benchmark::State& state) {
  qor::Mat buffer(246, 326, CV_8UC1);
  buffer = qor::Scalar::all(0);
  std::memcpy(buffer.data, view320().data, view320().total());
  qor::Mat level(buffer, qor::Rect(3, 3, 320, 240)), out(240, 320, CV_8UC1);
  for (auto _ : state) qor::gaussianBlur7x7_8u(level, out);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(level.total()));
}

void BM_Memcpy76800(benchmark::State& state) {
  std::vector<uint8_t> a(76800, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

BENCHMARK(BM_Blur320x240)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy76800)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
