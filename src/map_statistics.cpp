// The map's running statistics of how far the stored views lie from each other, and what they
// adapt: the feature weight of the flow, the reference mode with its reference scores, the ring
// weight of the candidate cost and the margin of the novelty check.
#include <algorithm>
#include <cfloat>
#include <cmath>

#include "map.hpp"
#include "parameters.hpp"

namespace kst {

void QuadMap::updateStatistics(const BorderImageStats& patch, const KeyFramePtr& skip) {
  // Only the adding path changes the store, so it is read here without its lock.
  if (keyframes_.empty() || !currentKeyFrame()) return;
  for (const KeyFramePtr& kf : keyframes_) {
    if (kf == skip) continue;
    innerSum_ += calcBorderSum_<ZMSADOp>(kf->blurPatch, patch, 0);
    const double ring = calcBorderSum_<ZMSADOp>(kf->blurPatch, patch, 1);
    ++statCount_;
    innerMean_ = innerSum_ / statCount_;
    ringSum_ += ring;
    ringMean_ = ringSum_ / statCount_;
    const double w = std::max(innerSum_, DBL_EPSILON) / std::max(ringSum_, DBL_EPSILON);
    ringWeight_.store(w * w, std::memory_order_release);
    // Older comparisons weigh less once there are many: the means stay, the weight drops to 200.
    if (statCount_ > 500) {
      statCount_ = 200;
      ringSum_ = ringMean_ * 200;
      innerSum_ = innerMean_ * 200;
    }
  }
  featureWeight_.store(statThreshold(), std::memory_order_release);
  updateReferenceMode();
}

double QuadMap::statThreshold() const {
  const KeyFramePtr kf = currentKeyFrame();
  const size_t n = kf && !kf->inners.empty() ? kf->inners.back()->points.size() : 0;
  const double w = opt.map.score_threshold;
  if (n < size_t(std::max((2 * opt.klt.max_points) / 3, 0))) return w;
  if (innerMean_ < 0.95 * refScores().cross0 && innerMean_ * 1.2 < ringMean_) return w * 100.0;
  const double t = ringMean_ / std::max(innerMean_, DBL_EPSILON);
  // Below two thirds the weight is at most a hundredth of w, as the tuning has it.
  if (t < 0.6666666666666666) return std::min(t, 0.01) * w;
  if (t <= 1.5) return w;
  return std::max(t, 100.0) * w;
}

void QuadMap::updateReferenceMode() {
  SbiScores R = refScores();
  const SbiScores& B = baseScores_;
  const double x0 = innerMean_ / R.zmsad0, x1 = ringMean_ / R.zmsad1;
  // Not a number is not below 1.
  const bool inner = x0 < 1.0, ring = x1 < 1.0;
  int mode;
  bool rescaled = true;
  // Rescaling starts from the measured scores, so repeated updates do not compound.
  if (inner && !ring) {
    mode = REF_INNER;
    R.zmsad0 = B.zmsad0 * 1.2;
    R.sad0 = B.sad0 * 1.15;
    R.cross0 = B.cross0 * 1.15;
    R.edge0 = std::min(B.edge0 * 1.1, 0.3);
    const double a = 0.5 * x1;
    adaptMargin_ = 0.2 * (1 - std::exp(-(a * a)));
  } else if (ring && !inner) {
    mode = REF_RING;
    R.zmsad1 = B.zmsad1 * 1.25;
    R.sad1 = B.sad1 * 1.15;
    R.cross1 = B.cross1 * 1.15;
    R.edge1 = std::min(B.edge1 * 1.15, 0.32);
    const double a = x0 * 0.5555555555555556;
    adaptMargin_ = 0.3 * (1 - std::exp(-(a * a)));
  } else if (!inner) {
    adaptMargin_ = 0.15;
    mode = x0 > x1 ? REF_RING : REF_INNER;
    rescaled = false;
  } else {
    mode = REF_BOTH;
    rescaled = false;
    // 0.09999999999999998 is 1 - 0.9 in double, as the tuning was made with.
    const double t = std::max(0.09999999999999998 * (x0 + x1) + 0.8 * std::min(x0, x1) - 0.25, 0.0);
    const double a = 4 * t;
    adaptMargin_ = 0.2 * (1 - std::exp(-(a * a)));
  }
  if (rescaled) publishRefScores(R);
  refMode_.store(mode, std::memory_order_release);
}

}  // namespace kst
