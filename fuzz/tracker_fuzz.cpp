// The exported tracking calls under libFuzzer: one engine (on the system allocator or on a pool
// of fuzzed size) and a sequence of region and frame calls on it, each frame's planes allocated
// to exactly the bytes its record claims. Refusals are expected; reads outside a plane, undefined
// behaviour, stops and a result quad that is not zero on a failure are what it finds.
//
// Scenes reach the tracking loop: a rendered target on a background, moving along a fuzzed
// trajectory over several frames, with its true region (or one moved off it) set first.
//
// Input, read byte by byte from the front (missing bytes read as 0): engine width and height
// (size()), a pool byte (0: none, else 2^(10 + byte % 14) bytes), then steps until the input
// ends: a step byte (240 and above a scene; else % 4: 0 region, 1 and 2 frame, 3 Uninitial and
// Initial again).
// A region is eight values (value()); a frame a code selector, width and height (size()), per
// plane a pitch byte (pitch()) and a byte whose value 255 leaves the plane null. A scene is
// described at sceneStep().
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrune/mempool.h"
#include "kestrune/tracker.h"
#include "map.hpp"
#include "frame_layout.hpp"
#include "platform/android_log.h"
#include "quv/test/scene_camera.hpp"
#include "quv/test/scene_frame.hpp"
#include "quv/test/scene_render.hpp"
#include "quv/test/scene_texture.hpp"

namespace {

const uint32_t kCodes[] = {0x201, 0x204, 0x302, 0x304, 0x305, 0x501, 0x502, 0x503, 0x504, 0x601,
                           0x603, 0x701, 0x801, 0x802, 0x803, 0x000, 0x202, 0x802, 0x802, 0x801};
const int kSizes[][2] = {{320, 240}, {640, 480}, {320, 480}, {640, 360}, {336, 252}, {1920, 1088},
                         {322, 242}, {321, 241}, {319, 240}, {0, 0},     {100, 100}, {1921, 1080}};
const int kValues[] = {0, -1, 1, INT_MAX, INT_MIN, 319, 320, 321, 479, 480, 1 << 24, -(1 << 24)};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  int byte() { return p_ < end_ ? *p_++ : 0; }
  void size(int& w, int& h) {
    const int s = byte();
    if (s < 192) {
      w = kSizes[s % 12][0];
      h = kSizes[s % 12][1];
    } else {
      w = 300 + 4 * (s - 192) + byte() % 8;
      h = 230 + 3 * byte();
    }
  }
  // A coordinate: a few hundred pixels most of the time, sometimes an extreme.
  MLong value() {
    const int s = byte();
    return s < 240 ? MLong(s * 3 - 40) : kValues[s - 240 < 12 ? s - 240 : 0];
  }
  int pitch(int rowBytes) {
    const int t = byte();
    if (t < 128) return rowBytes + (t & 15);
    if (t < 160) return 0;
    if (t < 192) return rowBytes - 1 - (t - 160);
    if (t < 224) return -(t - 191);
    return kValues[(t - 224) % 12];
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

using fuzzlayout::claimedBytes;
using fuzzlayout::planeShape;
using fuzzlayout::planesOf;

// Frames larger than this are refused before they are allocated: they only slow the search.
constexpr uint64_t kMaxPlaneBytes = uint64_t(8) << 20;

void dropLog(void*, int, const char*, const char*) {}

void frameStep(Input& in, void* engine) {
  TLVLOFFSCREEN rec = {};
  rec.format = kCodes[in.byte() % 20];
  in.size(rec.width, rec.height);
  std::vector<std::unique_ptr<uint8_t[]>> planes;
  for (int p = 0; p < planesOf(rec.format); ++p) {
    int64_t rowBytes, rows;
    planeShape(rec.format, p, rec.width, rec.height, rowBytes, rows);
    rec.pitches[p] = in.pitch(int(rowBytes));
    const bool null = in.byte() == 255;
    const uint64_t bytes = claimedBytes(rowBytes, rows, rec.pitches[p]);
    if (null || bytes > kMaxPlaneBytes) continue;
    planes.emplace_back(new uint8_t[bytes]);
    for (uint64_t i = 0; i < bytes; ++i) planes.back()[i] = uint8_t(i * 2654435761u >> 13);
    rec.planes[p] = planes.back().get();
  }
  MQUAD out;
  std::memset(&out, 0x5A, sizeof out);
  const MRESULT r = TLKST_Tracking(engine, &rec, &out, nullptr, nullptr);
  const MQUAD zero = {};
  // A live engine zeroes the record on every failure; a refused handle leaves it alone.
  if (engine && r != 0 && std::memcmp(&out, &zero, sizeof out) != 0) std::abort();
}

namespace sc = qortest::scene;

// The scene's textures, made once: a target and a background of other hues.
struct SceneTextures {
  sc::TexturePyramid background, target;
  int targetWidth, targetHeight;
  SceneTextures() {
    sc::TargetStyle style;
    sc::BackgroundStyle behind;
    behind.width = 1024, behind.height = 512;
    const sc::ColourTexture bg = sc::makeBackground(behind, style, 11);
    background = sc::TexturePyramid(bg);
    target = sc::TexturePyramid(sc::makeTarget(style, sc::meanColour(bg), 12));
    targetWidth = target.base().width - 2 * target.base().margin;
    targetHeight = target.base().height - 2 * target.base().margin;
  }
  static const SceneTextures& get() {
    static const SceneTextures t;
    return t;
  }
};

// A channel from three bytes: a base in [-range, range] around centre, a wave of up to amplitude
// and a period of 4 to 259 frames.
sc::Channel channel(Input& in, double centre, double range, double amplitude) {
  sc::Channel c;
  c.base = centre + range * (in.byte() - 128) / 128.0;
  const double a = amplitude * in.byte() / 255.0;
  c.waves.push_back({a, 4.0 + in.byte(), 0});
  return c;
}

// A scene: frame count (12 - byte % 12), layout, size, how the region is set (0: the truth, 1: the
// truth moved by up to 15 px per corner, 2: none), the trajectory (yaw, pitch, roll, zoom, x, y:
// channel()), noise, blur, and a mask of frames without the target. The pose keeps the target in
// front of the camera; its motion may take it out of the frame.
void sceneStep(Input& in, void* engine, int& time) {
  static const int kSceneSizes[4][2] = {{320, 240}, {352, 288}, {320, 256}, {400, 240}};
  const int frames = 12 - in.byte() % 12;
  const sc::Layout layout = sc::allLayouts()[size_t(in.byte()) % sc::allLayouts().size()];
  const int* size = kSceneSizes[in.byte() % 4];
  const int w = size[0], h = size[1];
  const int regionMode = in.byte() % 3;
  int offsets[8];
  for (int& o : offsets) o = in.byte() % 31 - 15;
  sc::PoseTrack track;
  track.yaw = channel(in, 0, 50, 30);
  track.pitch = channel(in, 0, 50, 30);
  track.roll = channel(in, 0, 180, 90);
  track.zoom = channel(in, 0, 1.0, 0.6);
  track.x = channel(in, 0, 500, 400);
  track.y = channel(in, 0, 300, 250);
  sc::Degradation d;
  d.noiseSigma = in.byte() % 9;
  d.blurSigma = (in.byte() % 4) * 0.5;
  const int absent = in.byte();

  const SceneTextures& tex = SceneTextures::get();
  const double baseDistance = 3.5;
  auto homography = [&](int t) {
    return sc::targetHomography(sc::poseAt(track, t, baseDistance), tex.targetWidth, tex.targetHeight, 1.0, w, h);
  };
  if (regionMode < 2) {
    const sc::Homography H = homography(time);
    const double ex[4] = {-0.5, tex.targetWidth - 0.5, tex.targetWidth - 0.5, -0.5};
    const double ey[4] = {-0.5, -0.5, tex.targetHeight - 0.5, tex.targetHeight - 0.5};
    MQUAD q;
    MLong* v = &q.x0;
    for (int i = 0; i < 4; ++i) {
      double x, y;
      H.map(ex[i], ey[i], x, y);
      if (regionMode == 1) x += offsets[2 * i], y += offsets[2 * i + 1];
      // Far outside the frame the values only have to be refused.
      v[2 * i] = MLong(std::max(-1e6, std::min(1e6, x)));
      v[2 * i + 1] = MLong(std::max(-1e6, std::min(1e6, y)));
    }
    TLKST_SetTrackingRegion(engine, q);
  }
  sc::RgbImage img;
  for (int k = 0; k < frames; ++k, ++time) {
    sc::View view;
    view.width = w, view.height = h;
    const double scale = 1280.0 / w;
    view.background.texture = &tex.background;
    view.background.scale = scale;
    view.background.x0 = tex.background.base().width / 2.0 - (w - 1) / 2.0 * scale;
    view.background.y0 = tex.background.base().height / 2.0 - (h - 1) / 2.0 * scale;
    if (!(absent >> (k % 8) & 1)) view.targets.push_back({&tex.target, homography(time)});
    sc::renderView(view, img);
    d.noiseKey = uint64_t(time);
    sc::degrade(img, d);
    sc::Frame f = sc::toLayout(img, layout);
    const TLVLOFFSCREEN rec = sc::offscreen(f);
    MQUAD out;
    std::memset(&out, 0x5A, sizeof out);
    const MRESULT r = TLKST_Tracking(engine, &rec, &out, nullptr, nullptr);
    const MQUAD zero = {};
    if (engine && (r != 0) != (std::memcmp(&out, &zero, sizeof out) == 0)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Keyframe workers inline: an input runs the same way every time.
  static const bool quiet = (android_log_set_capture(&dropLog, nullptr), kst::QuadMap::setSynchronousWorkers(true), true);
  (void)quiet;
  Input in(data, size);
  int w, h;
  in.size(w, h);
  const int poolByte = in.byte();
  std::unique_ptr<uint8_t[]> poolMemory;
  MHandle pool = nullptr;
  if (poolByte) {
    const MLong bytes = MLong(1) << (10 + poolByte % 14);
    poolMemory.reset(new uint8_t[size_t(bytes)]);
    pool = MMemMgrCreate(poolMemory.get(), bytes);
  }
  void* engine = nullptr;
  // Every Initial with a pool may leave it installed once more; as many Uninitial calls on the
  // null handle at the end take it out before its buffer goes.
  int installs = pool ? 1 : 0;
  TLKST_Initial(pool, &engine, w, h);
  int time = 0;
  while (in.more()) {
    const int step = in.byte();
    if (step >= 240) {
      sceneStep(in, engine, time);
      continue;
    }
    switch (step % 4) {
      case 0: {
        MQUAD q;
        MLong* v = &q.x0;
        for (int i = 0; i < 8; ++i) v[i] = in.value();
        TLKST_SetTrackingRegion(engine, q);
        break;
      }
      case 3:
        TLKST_Uninitial(&engine);
        in.size(w, h);
        installs += pool ? 1 : 0;
        TLKST_Initial(pool, &engine, w, h);
        break;
      default:
        frameStep(in, engine);
        break;
    }
  }
  TLKST_Uninitial(&engine);
  for (int i = 0; i < installs; ++i) TLKST_Uninitial(&engine);
  return 0;
}
