// ORB on rendered camera views with the tracker's two records (keyframe on 320x240, relocaliser on
// 220x165): the whole call, detection alone, description of given keypoints, the bordered pyramid
// and FAST-9 with suppression on its levels (the detection floor). Turned descriptors on a smoothed
// level and unturned ones on a prepared image, beside a loop that only loads the 512 sampled bytes
// of each point; the 7x7 smoothing of a 320x240 level.
#include <cstdio>
#include <cstring>

#include "drv.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/test/scene_renderer.hpp"

ARMPROF_REGION(orb_get_keyframe)
ARMPROF_REGION(orb_detect_keyframe)
ARMPROF_REGION(orb_describe_keyframe)
ARMPROF_REGION(orb_pyramid_keyframe)
ARMPROF_REGION(orb_fast9_levels_keyframe)
ARMPROF_REGION(orb_get_reloc)
ARMPROF_REGION(orb_detect_reloc)
ARMPROF_REGION(orb_describe_reloc)
ARMPROF_REGION(orb_pyramid_reloc)
ARMPROF_REGION(orb_fast9_levels_reloc)
ARMPROF_REGION(orb_turned_desc)
ARMPROF_REGION(orb_unturned_desc)
ARMPROF_REGION(orb_load512)
ARMPROF_REGION(orb_blur_320x240)

namespace {

// The tracker's records: keyframe descriptors and the relocaliser.
qor::ORB record(int nfeatures, int nlevels) {
  return qor::ORB(nfeatures, 1.2f, nlevels, 24, 0, 2, 0, 26, 18);
}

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

// The levels of the record as its detection builds them: sizes from f32 scales, a border of 25
// pixels (the records' border width), level 0 from the frame, the others from the level below.
struct Pyramid {
  qor::vector<qor::Mat> buffers, levels;
};

void buildPyramid(const qor::ORB& orb, const qor::Mat& img, Pyramid& p) {
  const int B = 25;
  p.buffers.resize(size_t(orb.nlevels));
  p.levels.resize(size_t(orb.nlevels));
  float s = 1;
  for (int l = 0; l < orb.nlevels; ++l, s *= orb.scaleFactor) {
    const float inv = 1.0f / s;
    const qor::Size sz(qor::roundHalfAway(float(img.cols) * inv), qor::roundHalfAway(float(img.rows) * inv));
    p.buffers[size_t(l)].create(sz.height + 2 * B, sz.width + 2 * B, CV_8UC1);
    p.levels[size_t(l)] = qor::Mat(p.buffers[size_t(l)], qor::Rect(B, B, sz.width, sz.height));
    if (l == 0) {
      qor::copyMakeBorder(img, p.buffers[0], B, B, B, B, qor::BORDER_REFLECT_101);
    } else {
      qor::resize(p.levels[size_t(l) - 1], p.levels[size_t(l)], sz, 0, 0, qor::INTER_LINEAR);
      qor::copyMakeBorder(p.levels[size_t(l)], p.buffers[size_t(l)], B, B, B, B,
                          qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED);
    }
  }
}

// Points on a grid inside the level, 30 pixels from its edges, with angles spread over the turn.
qor::KeyPointList gridKeypoints(const qor::Mat& level, int count) {
  qor::KeyPointList kps;
  for (int i = 0; i < count; ++i) {
    const float x = float(30 + (i * 37) % (level.cols - 60)), y = float(30 + (i * 53) % (level.rows - 60));
    kps.push_back(qor::KeyPoint(qor::Point2f(x, y), 26, float((i * 137) % 360) + 0.3f));
  }
  return kps;
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);

  const struct {
    const char *get, *detect, *describe, *pyramid, *fast;
    int width, height, nfeatures, nlevels;
  } records[] = {
      {"orb_get_keyframe", "orb_detect_keyframe", "orb_describe_keyframe", "orb_pyramid_keyframe",
       "orb_fast9_levels_keyframe", 320, 240, 600, 8},
      {"orb_get_reloc", "orb_detect_reloc", "orb_describe_reloc", "orb_pyramid_reloc",
       "orb_fast9_levels_reloc", 220, 165, 180, 6},
  };
  for (const auto& r : records) {
    if (!drv.selected(r.get) && !drv.selected(r.detect) && !drv.selected(r.describe) &&
        !drv.selected(r.pyramid) && !drv.selected(r.fast))
      continue;
    const qor::Mat img = renderedView(r.width, r.height);
    const qor::ORB orb = record(r.nfeatures, r.nlevels);
    const long px = long(r.width) * r.height;
    qor::KeyPointList kps, found;
    qor::Mat desc;
    orb.get(img, qor::noArray(), found, desc, false);
    std::printf("keypoints %s=%zu\n", r.get, found.size());
    Pyramid p;
    const bool keyframe = r.nlevels == 8;
    auto whole = [&] { orb.get(img, qor::noArray(), kps, desc, false); };
    auto detect = [&] { orb.get(img, qor::noArray(), kps, qor::noArray(), false); };
    auto describe = [&] {
      kps = found;
      orb.get(img, qor::noArray(), kps, desc, true);
    };
    auto pyramid = [&] { buildPyramid(orb, img, p); };
    auto fast = [&] {
      for (const qor::Mat& level : p.levels) qor::FAST_t<16>(level, kps, orb.fastThreshold, true);
    };
    if (keyframe) {
      ARMDRV_REGION(drv, orb_get_keyframe, px, "px", px, whole);
      ARMDRV_REGION(drv, orb_detect_keyframe, px, "px", px, detect);
      ARMDRV_REGION(drv, orb_describe_keyframe, px, "px", px, describe);
      ARMDRV_REGION(drv, orb_pyramid_keyframe, px, "px", px, pyramid);
      buildPyramid(orb, img, p);
      ARMDRV_REGION(drv, orb_fast9_levels_keyframe, px, "px", px, fast);
    } else {
      ARMDRV_REGION(drv, orb_get_reloc, px, "px", px, whole);
      ARMDRV_REGION(drv, orb_detect_reloc, px, "px", px, detect);
      ARMDRV_REGION(drv, orb_describe_reloc, px, "px", px, describe);
      ARMDRV_REGION(drv, orb_pyramid_reloc, px, "px", px, pyramid);
      buildPyramid(orb, img, p);
      ARMDRV_REGION(drv, orb_fast9_levels_reloc, px, "px", px, fast);
    }
  }

  // Descriptors of 1000 points on one smoothed, bordered 320x240 level.
  const int points = 1000;
  qor::Mat buffer(240 + 50, 320 + 50, CV_8UC1);
  armdrv::fillRandom(buffer.data, buffer.total(), 11);
  qor::Mat level(buffer, qor::Rect(25, 25, 320, 240));
  const qor::ORB orb = record(600, 8);
  qor::vector<qor::Point> pattern;
  orb.makePattern(pattern);
  const qor::KeyPointList kps = gridKeypoints(level, points);
  qor::Mat desc;
  ARMDRV_REGION(drv, orb_turned_desc, points, "desc", long(points) * 32,
                [&] { qor::get_desc(level, kps, desc, pattern, 32, 2, qor::noArray()); });

  qor::Mat prepared;
  qor::vector<int> offsets;
  if (drv.selected("orb_unturned_desc") || drv.selected("orb_load512"))
    orb.prepareDesc(level, prepared, offsets);
  qor::vector<qor::Point> pts;
  for (const qor::KeyPoint& kp : kps) pts.push_back(qor::Point(int(kp.pt.x), int(kp.pt.y)));
  ARMDRV_REGION(drv, orb_unturned_desc, points, "desc", long(points) * 32,
                [&] { orb.getDesc(prepared, offsets, pts, desc, qor::noArray()); });
  // The floor of both: the 512 sampled bytes of every point loaded and summed, nothing else.
  unsigned sink = 0;
  ARMDRV_REGION(drv, orb_load512, points, "desc", long(points) * 32, [&] {
    const qor::Mat inner(prepared, qor::Rect(25, 25, 320, 240));
    unsigned acc = 0;
    for (const qor::Point& p : pts) {
      const qor::uchar* c = inner.ptr(p.y) + p.x;
      for (const int *o = offsets.data(), *end = o + 512; o < end; o += 8)
        acc += c[o[0]] + c[o[1]] + c[o[2]] + c[o[3]] + c[o[4]] + c[o[5]] + c[o[6]] + c[o[7]];
    }
    sink += acc;
  });
  std::printf("sink=%u\n", sink);

  const long px = 320L * 240;
  ARMDRV_REGION(drv, orb_blur_320x240, px, "px", px, [&] { qor::gaussianBlur7x7_8u(level, level); });
  return 0;
}
