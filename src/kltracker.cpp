// The flow tracker: crops, feature projection, forward-backward flow, the point filter and the
// fallback to the relocaliser.
#include "kltracker.hpp"

#include <cmath>

#include "corner_filter.hpp"
#include "keyframe.hpp"
#include "map.hpp"
#include "motion_estimator.hpp"
#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/qsort.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/video/lkpyramid.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

namespace kst {

// With a work side of 320 the margin lies between 48 and 96: a 100 x 80 box gives 63, a 40 x 40
// box is raised from 28 to 48, and a 300 x 200 box is cut from 175 to 96.
int KLTracker::cropMargin(const qor::Rect& box) {
  const float side = float(opt.track.work_side);
  float m = 0.35f * float(box.width + box.height);
  const float lo = 0.15f * side, hi = 0.3f * side;
  if (m < lo)
    m = lo;
  else if (m > hi)
    m = hi;
  return qor::roundHalfAway(m);
}

// 0.1f widened to double is slightly more than 0.1, so a motion of exactly 0.1 still passes. A NaN
// motion refuses the fallback.
bool KLTracker::fallbackAllowed(int numKept, int state, double motion) {
  return numKept <= 9 && state >= -9 && motion < double(0.1f);
}

bool KLTracker::apply(const qor::Mat& prev, const qor::Mat& cur, qor::Quad& quad) {
  QOR_Invariant(bind_.map && bind_.motion && bind_.kalman && bind_.state);
  const qor::Rect box = quadBox(quad);
  if (!cropAndResizeEx(prev, box, cropMargin(box), opt.klt.work_side, &roi_, preImg_, &scale_)) return false;
  roiSize_ = preImg_.size();
  // cur is cut with the rectangle found for prev and brought to the same size, so an image point
  // that did not move has the same coordinates in both crops. roi_ must therefore lie inside cur
  // as well.
  qor::resize(qor::Mat(cur, roi_), curImg_, roiSize_, 0, 0, qor::INTER_LINEAR);
  QOR_Invariant(!preImg_.empty() && !curImg_.empty());
  const qor::Quad roiQuad = mapQuadToRoi(quad, qor::Point(roi_.x, roi_.y), scale_);
  {
    // The enclosing block ends this hold before trackPoints runs, which takes its own.
    const QuadMap::CurrentHold hold(*bind_.map);
    if (!hold.keyframe()) return false;
    hold.keyframe()->fillFeatures(refPts_, innerRange_, outerRange_, roiQuad, roiSize_, bind_.map->featureWeight());
  }
  if (refPts_.empty()) return false;
  // trackPoints writes quad before it knows the outcome; the fallback starts from the input.
  const qor::Quad received = quad;
  if (trackPoints(roiQuad, quad)) return true;
  const double motion = bind_.kalman->motion(double(roi_.width + roi_.height) / 2);
  // numKept_ is what filterPoints left behind, so a failed motion estimate with ten or more points
  // kept does not reach the fallback.
  if (!bind_.fallback || !fallbackAllowed(numKept_, *bind_.state, motion)) return false;
  quad = received;
  return bind_.fallback(bind_.fallbackUser, quad);
}

bool KLTracker::trackPoints(const qor::Quad& roiQuad, qor::Quad& quad) {
  const qor::Size win(opt.klt.win_width, opt.klt.win_height);
  const int maxLevel = opt.klt.max_level;
  qor::buildOpticalFlowPyramid(preImg_, prePyr_, win, maxLevel, true, qor::BORDER_REFLECT_101, qor::BORDER_CONSTANT,
                               true);
  qor::buildOpticalFlowPyramid(curImg_, curPyr_, win, maxLevel, true, qor::BORDER_REFLECT_101, qor::BORDER_CONSTANT,
                               true);
  qor::TermCriteria criteria;
  criteria.type = qor::TermCriteria::COUNT + qor::TermCriteria::EPS;
  criteria.maxCount = 20;
  criteria.epsilon = 0.03;
  qor::calcOpticalFlowPyrLK(prePyr_, curPyr_, refPts_, nextPts_, status_, qor::noArray(), win, maxLevel, criteria,
                            qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
  // Runs from the points just found back to the previous crop. No flag passes refPts_ as a
  // starting guess, so a point that ends near its start supports the match.
  qor::calcOpticalFlowPyrLK(curPyr_, prePyr_, nextPts_, backPts_, backStatus_, qor::noArray(), win, maxLevel,
                            criteria, qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
  if (!filterPoints()) return false;

  MotionEstimator& motion = *bind_.motion;
  motion.reset();
  for (size_t i = 0; i < refPts_.size(); ++i)
    if (status_[i]) motion.addPair(refPts_[i].x, refPts_[i].y, nextPts_[i].x, nextPts_[i].y);
  const QuadMap::CurrentHold hold(*bind_.map);
  // The hold taken in apply has ended, so the keyframe is tested again rather than assumed.
  if (!hold.keyframe()) return false;
  quad = roiQuad;
  return motion.run(hold, qor::Point(roi_.x, roi_.y), scale_, curImg_, quad, true);
}

bool KLTracker::filterPoints() {
  const size_t n = refPts_.size();
  numKept_ = 0;
  for (size_t i = 0; i < n; ++i) {
    status_[i] = status_[i] & backStatus_[i];
    numKept_ += status_[i] != 0;
  }
  // The median needs a point, whatever the tuned least count.
  if (numKept_ < opt.klt.min_points || numKept_ == 0) return false;
  collectDisplacements();
  qor::quickSort(goodErrors_.data(), goodErrors_.size(), [](float a, float b) { return a < b; });
  // For an even count this is the upper of the two middle values: of 2, 4, 6 and 8 it takes 6.
  medianError_ = goodErrors_[goodErrors_.size() / 2];
  if (medianError_ > 30.0f) return false;
  // The limit follows the median between 1.5 and 20: a median of 0.4 gives 1.5, and 25 gives 20.
  // The later test is strict, so errors of 2, 4, 6 and 8 with a limit of 6 keep only the first two
  // points.
  float t = medianError_;
  if (t > 20.f) t = 20.f;
  if (t < 1.5f) t = 1.5f;
  numKept_ = 0;
  for (size_t i = 0; i < n; ++i) {
    status_[i] = status_[i] && errors_[i] < t;
    numKept_ += status_[i];
  }
  return numKept_ >= opt.klt.min_points;
}

void KLTracker::collectDisplacements() {
  const size_t n = refPts_.size();
  errors_.resize(n);
  goodErrors_.clear();
  for (size_t i = 0; i < n; ++i) {
    if (!status_[i]) {
      // Keeps errors_ aligned with refPts_ by index, with a value above the largest limit
      // filterPoints can use. goodErrors_ leaves such points out, so they cannot shift the median,
      // and it can be sorted without disturbing that alignment.
      errors_[i] = 100.0f;
      continue;
    }
    const float dx = refPts_[i].x - backPts_[i].x, dy = refPts_[i].y - backPts_[i].y;
    errors_[i] = std::sqrt(dx * dx + dy * dy);
    goodErrors_.push_back(errors_[i]);
  }
}

}  // namespace kst
