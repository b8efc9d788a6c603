// The relocaliser: finds the target again by appearance, without the previous frame. ORB
// keypoints of a region of the work image around the last known quadrilateral are matched against
// the current keyframe's descriptors, and the motion estimator's fast path maps the keyframe's
// quadrilateral through the matched positions. The region grows with every lost frame; while
// lost, only every second lost frame is searched.
//
// Engine thread only. The map's current keyframe is held from the detection to the end of the
// estimation, so the selection worker cannot replace it meanwhile.
#pragma once

#include <cstdint>

#include "motion_estimator.hpp"
#include "quad.hpp"
#include "quv/base/alloc.hpp"
#include "quv/core/mat.hpp"
#include "quv/features2d/keypoint.hpp"
#include "quv/features2d/matchers.hpp"
#include "quv/features2d/orb.hpp"

namespace kst {

class QuadMap;

class OrbMatcher {
 public:
  OrbMatcher();

  // Binds the map and the estimator and sets the detector's tracking values.
  void configure(QuadMap& map, MotionEstimator& motion);

  // image: the current 8-bit work image; quad: the last known quadrilateral in it. lost: the
  // lost frames in a row, 0 for a tracked target, -1 as the flow tracker's fallback. True: quad
  // holds the quadrilateral found, in work-image coordinates; false: quad must not be used.
  bool track(const qor::Mat& image, qor::Quad& quad, int lost);

  const qor::ORB& detector() const { return detector_; }
  const qor::KeyPointList& keypoints() const { return keypoints_; }
  const qor::vector<qor::DMatch>& matches() const { return matches_; }

  // The rules of track, each on its own.
  // Whether a lost count is skipped without a search.
  static bool skipped(int lost);
  // The search margin around box, rounded.
  static int searchMargin(const qor::Rect& box, int lost);
  // The FAST threshold after meeting a keyframe of that many features; it only rises.
  static int fastThreshold(int current, int features);
  // The least keypoints a search needs.
  static int minKeypoints(int lost) { return lost < 0 ? 4 : 6; }
  // The least good matches a search needs against a keyframe of that many features.
  static int neededMatches(int features, int lost);
  // keep[i] = 1 for the matches used: below the Hamming limit, and at most the tuned count of the
  // nearest; distances is scratch. Returns how many are kept.
  static int selectMatches(const qor::vector<qor::DMatch>& matches, int lost, qor::vector<float>& distances,
                           qor::vector<uint8_t>& keep);

 private:
  QuadMap* map_ = nullptr;
  MotionEstimator* motion_ = nullptr;
  qor::ORB detector_;
  qor::Mat roiImage_;
  qor::KeyPointList keypoints_;
  qor::Mat descriptors_;
  qor::BFMatcher matcher_;
  qor::vector<qor::DMatch> matches_;
  qor::vector<uint8_t> keep_;
  qor::vector<float> distances_;
  // The matcher's per-call lists and its single empty mask.
  qor::vector<qor::vector<qor::DMatch>> lists_;
  qor::vector<qor::Mat> masks_;
};

}  // namespace kst
