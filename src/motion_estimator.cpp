// The motion estimator: candidates from the point pairs, their plausibility, and the choice by
// the keyframe map.
#include "motion_estimator.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "keyframe.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/calib3d/homography.hpp"
#include "quv/calib3d/rigid.hpp"
#include "quv/calib3d/robust.hpp"
#include "quv/core/qsort.hpp"
#include "track_rules.hpp"
#include "utils.hpp"

namespace kst {

namespace {

inline float length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

inline void sortAscending(qor::vector<float>& v) {
  qor::quickSort(v.data(), v.size(), [](float a, float b) { return a < b; });
}

inline bool isFinite(const qor::Quad& q) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return false;
  return true;
}

// Turns an inlier ratio back into a number of pairs: 0.5 of 25 is 12.5, which rounds to 13.
inline int support(double ratio, size_t n) { return qor::roundHalfAway(ratio * double(n)); }

}  // namespace

// Only addresses are kept, so all three objects must outlive their use here. Later changes to the
// contrast flag are seen by the next fast run.
void MotionEstimator::bind(QuadMap& map, const qor::Mat& work, const bool& lowContrast) {
  map_ = &map;
  work_ = &work;
  lowContrast_ = &lowContrast;
}

// Pairs pile up through addPair until this is called, as run clears only the candidates. The
// bindings stay.
void MotionEstimator::reset() {
  refPts_.clear();
  curPts_.clear();
  candidates_.clear();
  best_ = -1;
  inlierRatio_ = 0.0;
  record_ = SbiScores();
}

void MotionEstimator::addPair(float x0, float y0, float x1, float y1) {
  refPts_.push_back(qor::Point2f(x0, y0));
  curPts_.push_back(qor::Point2f(x1, y1));
}

// Takes quad in region coordinates and maps it to the full image only on success. After false it
// may already hold a rejected candidate, still in region coordinates. The hold must last for the
// whole call, because keyframe_ is a bare pointer taken from it.
bool MotionEstimator::run(const QuadMap::CurrentHold& hold, qor::Point offset, float scale, const qor::Mat& image,
                          qor::Quad& quad, bool full) {
  QOR_Invariant(map_ && hold.keyframe());
  offset_ = offset;
  scale_ = scale;
  full_ = full;
  if (&image != &image_) image_ = image;
  // A run on the pairs of an earlier one starts its candidates afresh.
  candidates_.clear();
  keyframe_ = hold.keyframe().get();
  const bool ok = full ? estimateFull(quad) : estimateFast(quad);
  keyframe_ = nullptr;
  if (ok) quad = mapQuadFromRoi(quad, offset, scale);
  return ok;
}

// Returns the inlier ratio. out and scaleOut are written only if a transform was found, so callers
// set them beforehand.
double MotionEstimator::estimateSimilarity(const qor::Quad& in, qor::Quad& out, double threshold, double* scaleOut) {
  // The estimator's own answer for so few pairs, without handing it an empty set.
  if (refPts_.size() < 3) return 0.0;
  double ratio = 0.0;
  const qor::Mat M = qor::estimateRigidTransform(refPts_, curPts_, false, qor::RANSAC, threshold, &ratio);
  if (!M.empty()) {
    const float* m = M.ptr<float>(0);
    // The first row holds scale times cosine and, up to sign, scale times sine, so its length is
    // the scale: 1.2 and -0.5 give 1.3.
    const float sq = m[0] * m[0] + m[1] * m[1];
    if (scaleOut) *scaleOut = std::sqrt(double(sq));
    transformPoints(in.p, out.p, 4, M);
  }
  return ratio;
}

double MotionEstimator::estimateHomography(const qor::Quad& in, qor::Quad& out, double threshold) {
  // A homography has eight unknowns and each pair settles two, hence four pairs at least.
  if (refPts_.size() < 4) return 0.0;
  double ratio = 0.0;
  const qor::Mat H = qor::findHomography(refPts_, curPts_, qor::RANSAC, threshold, &ratio);
  if (!H.empty()) transformPoints(in.p, out.p, 4, H);
  return ratio;
}

// A robust shift and scale without a model fit. The shift is a median per axis, so x and y may
// come from different pairs. The scale is the median over all n(n-1)/2 distances between points,
// 4950 for 100 pairs, so the cost grows with the square of n.
void MotionEstimator::estimateMedian(qor::Point2f& shift, float& scale) {
  const size_t n = refPts_.size();
  QOR_Invariant(n > 0);
  dx_.resize(n);
  dy_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    dx_[i] = curPts_[i].x - refPts_[i].x;
    dy_[i] = curPts_[i].y - refPts_[i].y;
  }
  scale = 1.f;
  if (n > 3) {
    ratios_.clear();
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 1; j < n; ++j) {
        const float dr = length(refPts_[i].x - refPts_[j].x, refPts_[i].y - refPts_[j].y);
        // Coinciding reference points give no ratio; counting them as 0 avoids the division but
        // pulls the median down.
        ratios_.push_back(dr < FLT_EPSILON ? 0.f
                                           : length(curPts_[i].x - curPts_[j].x, curPts_[i].y - curPts_[j].y) / dr);
      }
    }
    sortAscending(ratios_);
    scale = ratios_[ratios_.size() / 2];
  }
  sortAscending(dx_);
  sortAscending(dy_);
  shift = qor::Point2f(dx_[n / 2], dy_[n / 2]);
}

// A fast run checks the geometry only. A full run also compares the shape with the keyframe and
// asks for more inliers as it departs: 22 inliers pass at distance 0.15 but not at 0.25, where 26
// are needed.
bool MotionEstimator::validate(const qor::Quad& cand, int inliers) const {
  if (!isQuadValid(cand, 12.0, 6.0, 2.0)) return false;
  if (!full_) return true;
  const double d = keyframe_->shapeDistance(cand);
  if (d < 0.1) return true;
  return inliers > 25 || (inliers > 20 && d < 0.2);
}

// Lets the map choose among the candidates, mapped first because work_ is not in region
// coordinates. A full run ranks by outline alone. On equal cost the candidate added first wins, so
// the order of the add calls matters.
int MotionEstimator::verify() {
  const int count = int(candidates_.size());
  QOR_Invariant(count > 0 && count <= 3);
  qor::Quad mapped[3];
  for (int i = 0; i < count; ++i) mapped[i] = mapQuadFromRoi(candidates_[size_t(i)].quad, offset_, scale_);
  const int best = map_->compareToKeyFrame(*work_, mapped, count, scores_, full_);
  best_ = best;
  record_ = scores_[size_t(best)];
  return best;
}

void MotionEstimator::add(int kind, const qor::Quad& quad) {
  Candidate c;
  c.kind = kind;
  c.quad = quad;
  candidates_.push_back(c);
}

// An edge ratio up to 1 is enough by itself. Up to 1.5 it also takes 15 supporting pairs and a
// ratio c within 1.5: a = 1.2 and c = 1.4 pass with 15 pairs, not with 14.
bool MotionEstimator::acceptFast(double a, double c, double support) {
  if (a <= 1.0) return true;
  if (support < 15.0) return false;
  // Written so that a score that is not a number rejects.
  return c <= 1.5 && a <= 1.5;
}

bool MotionEstimator::estimateFast(qor::Quad& quad) {
  const size_t n = refPts_.size();
  qor::Quad c1(0, 0, 0, 0);
  double s = 0.0;
  const double r = estimateSimilarity(quad, c1, 20.0, &s);
  // One reading of the published reference mode for the whole run.
  const bool lowRule = *lowContrast_ && map_->refMode() != REF_RING;
  if (!(r >= (lowRule ? 0.2 : 0.34))) return false;
  if (!validate(c1, support(r, n))) return false;
  add(SIMILARITY, c1);
  // Under the low-contrast rule a ratio from 0.2 gets this far, but 19 pairs or fewer still need
  // 0.52.
  if (r < 0.52 && n <= 19 && lowRule) return false;
  // Also ends the run if no transform set s, which is then still 0.
  if (s < double(0.2f) || s > 6.0) return false;
  double rh = 0.0;
  // The ratio test matters only under the low-contrast rule; otherwise r is at least 0.34 here.
  if (n > 25 && r > 0.32) {
    qor::Quad c2(0, 0, 0, 0);
    rh = estimateHomography(quad, c2, 10.0);
    if (rh >= 0.3 && validate(c2, support(rh, n))) add(HOMOGRAPHY, c2);
  }
  const int best = verify();
  quad = candidates_[size_t(best)].quad;
  inlierRatio_ = candidates_[size_t(best)].kind == HOMOGRAPHY ? rh : r;
  const double a = map_->ratioA(record_.edge0, record_.edge1);
  const double c = map_->ratioC(record_);
  return acceptFast(a, c, double(n) * inlierRatio_);
}

// Needs at least one pair, as estimateMedian insists on it. Unlike the fast run it does not test
// the score ratios: once verify has chosen, it succeeds, and record_ holds the scores.
bool MotionEstimator::estimateFull(qor::Quad& quad) {
  const size_t n = refPts_.size();
  const double v = visibleFraction(quad, image_.cols, image_.rows);
  // With 22 pairs or more there are enough to demand a closer fit.
  const double simThreshold = n >= 22 ? 7.0 : 9.0, homThreshold = n >= 22 ? 6.0 : 8.0;
  qor::Quad c1(0, 0, 0, 0);
  double s = 0.0;
  const double r = estimateSimilarity(quad, c1, simThreshold, &s);
  const bool simOK = r >= 0.5 && validate(c1, support(r, n));

  qor::Point2f d;
  float m;
  estimateMedian(d, m);
  const qor::Point2f c = cornerMean(quad);
  qor::Quad c0;
  // Scales about the centre, then shifts: centre x 100, corner x 50, shift 4 and scale 1.1 give
  // 100 + 4 - 55 = 49.
  for (int i = 0; i < 4; ++i) c0[i] = qor::Point2f(c.x + d.x + (quad[i].x - c.x) * m, c.y + d.y + (quad[i].y - c.y) * m);
  // The median candidate is never validated: pairs that are not numbers must not make it one.
  if (!isFinite(c0)) return false;
  add(MEDIAN, c0);

  qor::Quad primary;
  // The similarity leads only if its scale is within 0.2 of 1; otherwise the median does, under
  // the same limit, or the run fails.
  if (simOK && std::fabs(1.0 - s) < 0.2) {
    add(SIMILARITY, c1);
    primary = c1;
  } else {
    primary = c0;
    if (std::fabs(1.0 - double(m)) > 0.2) return false;
  }

  double rh = 0.0;
  if (v > double(0.95f) && n > 10) {
    qor::Quad c2(0, 0, 0, 0);
    rh = estimateHomography(quad, c2, homThreshold);
    if (rh >= 0.45 && validate(c2, support(rh, n))) {
      add(HOMOGRAPHY, c2);
      // The largest corner distance between the two, taken relative to the mean side: at a side of
      // 200, less than 1 pixel counts as the same.
      double e = 0.0;
      for (int i = 0; i < 4; ++i) e = std::max(e, distance(primary[i], c2[i]));
      // The homography adds nothing: the primary alone, labelled a similarity whatever it was.
      if (e / meanSide(quad) < 0.005) {
        candidates_.clear();
        add(SIMILARITY, primary);
      }
    }
  }

  const int best = verify();
  quad = candidates_[size_t(best)].quad;
  // A winning median has no inlier ratio of its own, so the similarity's is reported for it.
  inlierRatio_ = candidates_[size_t(best)].kind == HOMOGRAPHY ? rh : r;
  return true;
}

}  // namespace kst
