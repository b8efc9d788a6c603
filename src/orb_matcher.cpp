// The relocaliser: search region, ORB keypoints, cross-checked matches against the current
// keyframe, and the motion estimator's fast path.
#include "orb_matcher.hpp"

#include <algorithm>

#include "map.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/norm_types.hpp"
#include "quv/core/qsort.hpp"
#include "quv/imgproc/shapes.hpp"
#include "utils_cvt.hpp"

namespace kst {

namespace {

// Empties the matcher's train collection when the call ends, however it ends, so that no
// keyframe's descriptors stay shared past the hold on the keyframe.
struct TrainData {
  qor::BFMatcher& matcher;
  // Appends to the collection, so it must be empty on entry; track ensures this by ending each
  // TrainData before the next call can build one.
  TrainData(qor::BFMatcher& m, const qor::Mat& train) : matcher(m) { matcher.trainDescCollection.push_back(train); }
  ~TrainData() { matcher.trainDescCollection.clear(); }
};

}  // namespace

OrbMatcher::OrbMatcher() : detector_(500, 1.2f, 8, 31, 0, 2, qor::HARRIS_SCORE, 31, 20) {
  // ORB descriptors are bit strings, so their distance is the number of differing bits. With the
  // cross-check a pair survives only when each descriptor is the other's nearest.
  matcher_.normType = qor::NORM_HAMMING;
  matcher_.crossCheck = true;
}

void OrbMatcher::configure(QuadMap& map, MotionEstimator& motion) {
  map_ = &map;
  motion_ = &motion;
  distances_.reserve(300);
  detector_.nfeatures = opt.orb.max_features;
  detector_.nlevels = 6;
  detector_.edgeThreshold = 24;
  detector_.firstLevel = 0;
  detector_.WTA_K = 2;
  detector_.fastThreshold = 18;
  detector_.scaleFactor = 1.2f;
  detector_.scoreType = qor::HARRIS_SCORE;
  detector_.patchSize = 26;
}

// With an interval of 2, counts 1 and 3 are skipped while 0 and 2 are searched. The fallback's -1
// is searched as well, because -1 % 2 is -1 in C++.
bool OrbMatcher::skipped(int lost) { return lost % opt.orb.lost_interval == 1; }

// A quarter of width plus height, clamped to 5 to 25 percent of the work side, then widened by 18
// percent of that side per lost frame. For a 120 by 80 box and a work side of 270 the base is 50;
// at lost 2 it becomes 50 + 97.2, rounded to 147. The growth comes after the clamp and has no
// bound here; negative counts add nothing.
int OrbMatcher::searchMargin(const qor::Rect& box, int lost) {
  const float side = float(opt.track.work_side);
  float m = float((box.width + box.height) / 2) * 0.5f;
  const float lo = 0.05f * side, hi = 0.25f * side;
  if (m < lo)
    m = lo;
  else if (m > hi)
    m = hi;
  m = m + 0.18f * side * float(std::max(lost, 0));
  return qor::roundHalfAway(m);
}

int OrbMatcher::fastThreshold(int current, int features) {
  if (features > 400) return 25;
  if (features > 200) return 20;
  return current;
}

// A keyframe of 100 features asks for max(5, 12) = 12 matches, one of 300 for 15, and 20 is the
// ceiling. A target that is not yet lost needs 5 at most.
int OrbMatcher::neededMatches(int features, int lost) {
  const int a = features / 20;
  const int b = std::min(qor::roundHalfAway(features * 0.25), 12);
  int need = std::min(std::max(a, b), 20);
  if (lost <= 0) need = std::min(need, 5);
  return need;
}

int OrbMatcher::selectMatches(const qor::vector<qor::DMatch>& matches, int lost, qor::vector<float>& distances,
                              qor::vector<uint8_t>& keep) {
  float limit = lost > 0 ? 64.f : 68.f;
  distances.clear();
  for (const qor::DMatch& m : matches)
    if (m.distance < limit) distances.push_back(m.distance);
  const size_t most = size_t(std::max(opt.orb.max_matches, 0));
  if (distances.size() > most) {
    qor::quickSort(distances.data(), distances.size(), [](float a, float b) { return a < b; });
    // The limit becomes the first distance beyond the allowed count. The strict comparison below
    // drops ties with it, so the count is never exceeded but can fall short.
    limit = distances[most];
  }
  keep.resize(matches.size());
  int kept = 0;
  for (size_t i = 0; i < matches.size(); ++i) {
    keep[i] = matches[i].distance < limit;
    kept += keep[i];
  }
  return kept;
}

bool OrbMatcher::track(const qor::Mat& image, qor::Quad& quad, int lost) {
  QOR_Invariant(map_ && motion_);
  if (skipped(lost)) return false;
  const qor::Rect box = qor::boundingRect(qor::Mat(4, 1, CV_32FC2, quad.p));
  const qor::Rect roi = expandROI(box, image.cols, image.rows, searchMargin(box, lost));
  float scale = 1.f;
  if (!cropAndResize(image, roi, opt.orb.work_side, roiImage_, &scale)) return false;
  keypoints_.clear();

  // Taken after the crop, which needs no keyframe, and kept to the end of the function because kf,
  // its keypoints and the estimator's run all depend on it.
  const QuadMap::CurrentHold hold(*map_);
  const KeyFramePtr& kf = hold.keyframe();
  if (!kf) return false;
  const int features = int(kf->keypoints.size());
  // Each train row is read as the keypoint of the same index.
  QOR_Invariant(kf->descriptors.rows == features);
  detector_.fastThreshold = fastThreshold(detector_.fastThreshold, features);
  detector_.get(roiImage_, qor::noArray(), keypoints_, descriptors_, false);
  if (int(keypoints_.size()) < minKeypoints(lost)) return false;

  {
    const TrainData train(matcher_, kf->descriptors);
    masks_.resize(1);
    lists_.clear();
    matcher_.knn_impl(descriptors_, lists_, 1, masks_, true);
    matcher_.convert(lists_, matches_);
  }
  const int kept = selectMatches(matches_, lost, distances_, keep_);
  if (kept < neededMatches(features, lost)) return false;

  MotionEstimator& motion = *motion_;
  motion.reset();
  for (size_t i = 0; i < matches_.size(); ++i) {
    if (!keep_[i]) continue;
    const qor::Point2f& k = kf->keypoints[size_t(matches_[i].trainIdx)].pt;
    const qor::Point2f& c = keypoints_[size_t(matches_[i].queryIdx)].pt;
    // The reference point is in the keyframe's coordinates and the current one in those of the
    // resized region; run receives the region's offset and scale to bring the result back to the
    // work image.
    motion.addPair(k.x, k.y, c.x, c.y);
  }
  // The last known quad has served its purpose in placing the region. From here quad is the
  // keyframe's own, in the same frame as the reference points; earlier exits leave the caller's
  // value untouched.
  quad = kf->quad;
  return motion.run(hold, qor::Point(roi.x, roi.y), scale, roiImage_, quad, false);
}

}  // namespace kst
