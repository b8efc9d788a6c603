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
#include "utils.hpp"

namespace kst {

namespace {

// |a - b| from the single-precision differences, in double.
inline double distance(const qor::Point2f& a, const qor::Point2f& b) {
  const double dx = double(a.x - b.x), dy = double(a.y - b.y);
  return std::sqrt(dx * dx + dy * dy);
}

// Heron's area; a radicand that rounding makes negative counts as 0, so that a flat quadrilateral
// has no visible share rather than one that is not a number.
double triangleArea(const qor::Point2f& p, const qor::Point2f& q, const qor::Point2f& r) {
  const double a = distance(p, q), b = distance(q, r), c = distance(r, p);
  const double s = (a + b + c) * 0.5;
  return std::sqrt(std::max(s * (s - a) * (s - b) * (s - c), 0.0));
}

inline float length(float dx, float dy) { return std::sqrt(dx * dx + dy * dy); }

inline void sortAscending(qor::vector<float>& v) {
  qor::quickSort(v.data(), v.size(), [](float a, float b) { return a < b; });
}

inline bool isFinite(const qor::Quad& q) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return false;
  return true;
}

inline int support(double ratio, size_t n) { return qor::roundHalfAway(ratio * double(n)); }

}  // namespace

void MotionEstimator::bind(QuadMap& map, const qor::Mat& work, const bool& lowContrast) {
  map_ = &map;
  work_ = &work;
  lowContrast_ = &lowContrast;
}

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

bool MotionEstimator::run(const QuadMap::CurrentHold& hold, qor::Point offset, float scale, const qor::Mat& image,
                          qor::Quad& quad, bool full) {
  QOR_Invariant(map_ && hold.keyframe());
  offset_ = offset;
  scale_ = scale;
  full_ = full;
  if (&image != &image_) image_ = image;
  keyframe_ = hold.keyframe().get();
  const bool ok = full ? estimateFull(quad) : estimateFast(quad);
  keyframe_ = nullptr;
  if (ok) quad = mapQuadFromRoi(quad, offset, scale);
  return ok;
}

double MotionEstimator::estimateSimilarity(const qor::Quad& in, qor::Quad& out, double threshold, double* scaleOut) {
  // The estimator's own answer for so few pairs, without handing it an empty set.
  if (refPts_.size() < 3) return 0.0;
  double ratio = 0.0;
  const qor::Mat M = qor::estimateRigidTransform(refPts_, curPts_, false, qor::RANSAC, threshold, &ratio);
  if (!M.empty()) {
    const float* m = M.ptr<float>(0);
    const float sq = m[0] * m[0] + m[1] * m[1];
    if (scaleOut) *scaleOut = std::sqrt(double(sq));
    transformPoints(in.p, out.p, 4, M);
  }
  return ratio;
}

double MotionEstimator::estimateHomography(const qor::Quad& in, qor::Quad& out, double threshold) {
  if (refPts_.size() < 4) return 0.0;
  double ratio = 0.0;
  const qor::Mat H = qor::findHomography(refPts_, curPts_, qor::RANSAC, threshold, &ratio);
  if (!H.empty()) transformPoints(in.p, out.p, 4, H);
  return ratio;
}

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

bool MotionEstimator::validate(const qor::Quad& cand, int inliers) const {
  if (!isQuadValid(cand, 12.0, 6.0, 2.0)) return false;
  if (!full_) return true;
  const double d = keyframe_->shapeDistance(cand);
  if (d < 0.1) return true;
  return inliers > 25 || (inliers > 20 && d < 0.2);
}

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

bool MotionEstimator::acceptFast(double a, double c, double support) {
  if (a <= 1.0) return true;
  if (support < 15.0) return false;
  // Written so that a score that is not a number rejects.
  return c <= 1.5 && a <= 1.5;
}

double MotionEstimator::visibleFraction(const qor::Quad& quad, qor::Size size) {
  const qor::Rect box = quadBox(quad);
  if (box.width == 0 || box.height == 0) return 0.0;
  const int64_t x = box.x, y = box.y, w = box.width, h = box.height;
  const int64_t x0 = x < 0 ? 0 : std::min<int64_t>(x, size.width);
  const int64_t y0 = y < 0 ? 0 : std::min<int64_t>(y, size.height);
  const int64_t ch = std::min<int64_t>(y + h, size.height) - y0;
  const int64_t cw = std::max<int64_t>(std::min<int64_t>(x + w, size.width) - x0, 0);
  if (ch <= 0 || cw == 0) return 0.0;
  const double a = triangleArea(quad[0], quad[1], quad[2]) + triangleArea(quad[2], quad[3], quad[0]);
  return (a * double(cw) * double(ch) / std::max(double(w) * double(h), DBL_EPSILON)) / std::max(a, DBL_EPSILON);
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
  if (r < 0.52 && n <= 19 && lowRule) return false;
  if (s < double(0.2f) || s > 6.0) return false;
  double rh = 0.0;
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

bool MotionEstimator::estimateFull(qor::Quad& quad) {
  const size_t n = refPts_.size();
  const double v = visibleFraction(quad, image_.size());
  const double simThreshold = n >= 22 ? 7.0 : 9.0, homThreshold = n >= 22 ? 6.0 : 8.0;
  qor::Quad c1(0, 0, 0, 0);
  double s = 0.0;
  const double r = estimateSimilarity(quad, c1, simThreshold, &s);
  const bool simOK = r >= 0.5 && validate(c1, support(r, n));

  qor::Point2f d;
  float m;
  estimateMedian(d, m);
  const float cx = (quad[0].x + quad[1].x + quad[2].x + quad[3].x) * 0.25f;
  const float cy = (quad[0].y + quad[1].y + quad[2].y + quad[3].y) * 0.25f;
  qor::Quad c0;
  for (int i = 0; i < 4; ++i)
    c0[i] = qor::Point2f(cx + d.x + (quad[i].x - cx) * m, cy + d.y + (quad[i].y - cy) * m);
  // The median candidate is never validated: pairs that are not numbers must not make it one.
  if (!isFinite(c0)) return false;
  add(MEDIAN, c0);

  qor::Quad primary;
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
      double e = 0.0, sides = 0.0;
      for (int i = 0; i < 4; ++i) {
        e = std::max(e, distance(primary[i], c2[i]));
        sides += distance(quad[i], quad[(i + 1) & 3]);
      }
      // The homography adds nothing: the primary alone, labelled a similarity whatever it was.
      if (e / (sides * 0.25) < 0.005) {
        candidates_.clear();
        add(SIMILARITY, primary);
      }
    }
  }

  const int best = verify();
  quad = candidates_[size_t(best)].quad;
  inlierRatio_ = candidates_[size_t(best)].kind == HOMOGRAPHY ? rh : r;
  return true;
}

}  // namespace kst
