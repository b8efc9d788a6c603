// Inputs of the ORB benchmark and its ARM driver: the tracker's two records and their rendered
// views, the bordered pyramid as detection builds it, points on a grid of one bordered level of
// random bytes, and the loop that only loads the bytes their descriptors sample.
#pragma once

#include "features_scene.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/resize.hpp"
#include "random_bytes.hpp"

namespace orbinputs {

// The tracker's records: keyframe descriptors and the relocaliser.
inline qor::ORB record(int nfeatures, int nlevels) {
  return qor::ORB(nfeatures, 1.2f, nlevels, 24, 0, 2, 0, 26, 18);
}
inline qor::ORB keyframe() { return record(600, 8); }
inline qor::ORB relocaliser() { return record(180, 6); }

// The view a record runs on (keyframe 320x240, relocaliser 220x165).
inline qor::Mat view(int width, int height) { return featurescene::renderedView(width, height, 200); }

// The levels of a record as its detection builds them: sizes from f32 scales, a border of 25
// pixels (the records' border width), level 0 from the frame, the others from the level below.
struct Pyramid {
  qor::vector<qor::Mat> buffers, levels;
};

inline void buildPyramid(const qor::ORB& orb, const qor::Mat& img, Pyramid& p) {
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

// A 320x240 level of random bytes inside a border of 25 (its buffer stays with the view).
inline qor::Mat borderedLevel() {
  qor::Mat buffer(240 + 50, 320 + 50, CV_8UC1);
  benchdata::fillRandom(buffer.data, buffer.total(), 11);
  return qor::Mat(buffer, qor::Rect(25, 25, 320, 240));
}

// Points on a grid inside the level, 30 pixels from its edges, with angles spread over the turn.
inline qor::KeyPointList gridKeypoints(const qor::Mat& level, int count) {
  qor::KeyPointList kps;
  for (int i = 0; i < count; ++i) {
    const float x = float(30 + (i * 37) % (level.cols - 60)), y = float(30 + (i * 53) % (level.rows - 60));
    kps.push_back(qor::KeyPoint(qor::Point2f(x, y), 26, float((i * 137) % 360) + 0.3f));
  }
  return kps;
}

// The keypoints' integer positions, for the unturned descriptors.
inline qor::vector<qor::Point> positions(const qor::KeyPointList& kps) {
  qor::vector<qor::Point> pts;
  for (const qor::KeyPoint& kp : kps) pts.push_back(qor::Point(int(kp.pt.x), int(kp.pt.y)));
  return pts;
}

// The floor of the descriptors: the 512 sampled bytes of every point of the prepared 320x240
// level loaded and summed, nothing else.
inline unsigned sampledByteSum(const qor::Mat& prepared, const qor::vector<int>& offsets,
                               const qor::vector<qor::Point>& pts) {
  const qor::Mat inner(prepared, qor::Rect(25, 25, 320, 240));
  unsigned acc = 0;
  for (const qor::Point& p : pts) {
    const qor::uchar* c = inner.ptr(p.y) + p.x;
    for (const int *o = offsets.data(), *end = o + 512; o < end; o += 8)
      acc += c[o[0]] + c[o[1]] + c[o[2]] + c[o[3]] + c[o[4]] + c[o[5]] + c[o[6]] + c[o[7]];
  }
  return acc;
}

}  // namespace orbinputs
