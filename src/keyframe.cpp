// The keyframe: make, descriptors, shape measures and the features handed to the flow.
#include "keyframe.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "parameters.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/transform.hpp"
#include "quv/features2d/orb.hpp"
#include "utils.hpp"
#include "utils_cvt.hpp"

namespace kst {

namespace {

inline bool inWindow(const qor::Point2f& p, const qor::Rect& w) {
  if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  const int64_t rx = qor::roundHalfAway(p.x), ry = qor::roundHalfAway(p.y);
  return rx >= w.x && rx < int64_t(w.x) + w.width && ry >= w.y && ry < int64_t(w.y) + w.height;
}

inline int clampCount(int k, int n) { return std::min(std::max(k, 0), n); }

int projectFeatures(const FeatureLevels& levels, PointList& pts, const qor::Mat& H, const qor::Rect& window, int k,
                    bool takeAll) {
  if (levels.empty() || k <= 0) return 0;
  // After this cap the last level holds at least k points, so the size test below cannot skip it
  // and there is a level to fall back on.
  k = std::min<int64_t>(k, int64_t(levels.back()->points.size()));
  const size_t base = pts.size();
  for (const FeatureLevelPtr& level : levels) {
    const PointList& src = level->points;
    if (src.size() < size_t(k)) continue;
    // A level that falls short is replaced by the next one.
    pts.resize(base);
    int kept = 0;
    for (const qor::Point2f& p : src) {
      const qor::Point2f m = transformPoint(p, H);
      if (!inWindow(m, window)) continue;
      pts.push_back(m);
      if (++kept == k && !takeAll) break;
    }
    if (kept >= k) break;
  }
  return int(pts.size() - base);
}

}  // namespace

// A side of zero length makes the dot product 0, and the floor on len then gives a cosine of 0
// instead of 0/0, the same value as a right angle.
void cornerCosines(const qor::Quad& q, double c[4]) {
  for (int i = 0; i < 4; ++i) {
    const qor::Point2f& p = q[i];
    const qor::Point2f& prev = q[(i + 3) & 3];
    const qor::Point2f& next = q[(i + 1) & 3];
    const double ux = double(prev.x - p.x), uy = double(prev.y - p.y);
    const double vx = double(next.x - p.x), vy = double(next.y - p.y);
    const double len = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
    c[i] = (ux * vx + uy * vy) / std::max(len, DBL_EPSILON);
  }
}

bool KeyFrame::make(const qor::Mat& img, const qor::Quad& q, bool lowContrast, int refMode) {
  QOR_Invariant(!img.empty());
  // Stored before anything is built, because buildFeatPyramid and computeDescriptors read the
  // member and are not given q.
  quad = q;
  qor::Mat mask;
  makeQuadMask(mask, img.size(), quad, 2.0f);
  if (!buildFeatPyramid(img, mask, isFirst && (!lowContrast || refMode == 1))) return false;
  if (!computeDescriptors(img)) {
    qor::error(qor::ERR_OPERATION_FAILED, QOR_FUNC, __FILE__, __LINE__, "Rejected as too less features points");
    return false;
  }
  wholeImage.makeFromMat(img, 0);
  simPatch.make(img, quad, SBI_SIMILARITY, qor::noArray());
  qor::Mat patch;
  derivPatch.make(img, quad, SBI_DERIV | SBI_SQSUM, patch);
  // Takes the thumbnail that derivPatch.make has just put in patch, so these two calls cannot
  // change places.
  blurPatch.makeDeriv(patch, SBI_SUM | SBI_SQSUM);
  cornerCosines(quad, cosines);
  const double e = (distance(quad[2], quad[3]) + distance(quad[1], quad[2]) + distance(quad[3], quad[0]) +
                    distance(quad[0], quad[1])) *
                   0.25;
  invMeanEdge = 1.0 / std::max(e, DBL_EPSILON);
  return true;
}

bool KeyFrame::computeDescriptors(const qor::Mat& image) {
  const qor::Rect box = quadBox(quad);
  const int m = std::min(image.rows, image.cols);
  // A 640 x 480 image gives bounds of 144 and 160: a 100-pixel box asks for 115 and gets 144, a
  // 150-pixel box asks for more than 160 and gets 160.
  const int margin = searchMargin(qor::roundHalfAway(1.15 * std::max(box.width, box.height)),
                                  qor::roundHalfAway(0.3 * m), m / 3);
  const qor::Rect roi = expandROI(box, image.cols, image.rows, margin);

  qor::ORB orb(500, 1.2f, 8, 31, 0, 2, 0, 31, 20);
  orb.nfeatures = 600;
  orb.nlevels = 8;
  orb.edgeThreshold = 24;
  orb.firstLevel = 0;
  orb.WTA_K = 2;
  orb.fastThreshold = 18;
  orb.scaleFactor = 1.2f;
  orb.scoreType = qor::HARRIS_SCORE;
  orb.patchSize = 26;
  orb.get(image(roi), qor::noArray(), keypoints, descriptors, false);
  if (int64_t(keypoints.size()) < opt.kf.min_features) return false;
  // Detection ran on the cropped view, so positions are relative to roi until they are shifted
  // here. A rejection above leaves them unshifted.
  const float dx = float(roi.x), dy = float(roi.y);
  for (qor::KeyPoint& k : keypoints) k.pt = qor::Point2f(k.pt.x + dx, k.pt.y + dy);
  return true;
}

// Only angles are compared, so moving, turning or uniformly scaling q changes nothing, and a
// square and a long rectangle are at distance 0. Against a square, a rhombus with corners of 60
// and 120 degrees gives 0.5.
double KeyFrame::shapeDistance(const qor::Quad& q) const {
  double c[4];
  cornerCosines(q, c);
  double d = 0;
  for (int i = 0; i < 4; ++i) d = std::max(d, std::fabs(c[i] - cosines[i]));
  return d;
}

double KeyFrame::shapeDistanceTo(const KeyFrame& other) const {
  double d = 0;
  for (int i = 0; i < 4; ++i) d = std::max(d, std::fabs(other.cosines[i] - cosines[i]));
  return d;
}

// Each side is divided by its own perimeter, so a uniform change of size gives 0. A 20 x 10
// rectangle against a square has shares of 1/3 and 1/6 against 1/4, four differences of 1/12,
// hence 1/3. Both quads must list their corners in the same order.
double KeyFrame::scaleRatio(const qor::Quad& q) const {
  double s[4], k[4];
  for (int i = 0; i < 4; ++i) {
    s[i] = distance(q[i], q[(i + 1) & 3]);
    k[i] = distance(quad[i], quad[(i + 1) & 3]);
  }
  const double P = std::max(s[0] + s[1] + s[2] + s[3], DBL_EPSILON);
  const double K = std::max(k[0] + k[1] + k[2] + k[3], DBL_EPSILON);
  double r = 0;
  for (int i = 0; i < 4; ++i) r += std::fabs(s[i] / P - k[i] / K);
  return r;
}

int KeyFrame::projectFeaturesA(const FeatureLevels& levels, PointList& pts, const qor::Mat& H,
                               const qor::Rect& window, int k) {
  return projectFeatures(levels, pts, H, window, k, true);
}

int KeyFrame::projectFeaturesB(const FeatureLevels& levels, PointList& pts, const qor::Mat& H,
                               const qor::Rect& window, int k) {
  return projectFeatures(levels, pts, H, window, k, false);
}

void KeyFrame::fillFeatures(PointList& pts, qor::Range& innerRange, qor::Range& outerRange, const qor::Quad& q,
                            qor::Size size, double innerWeight) const {
  const qor::Mat H = qor::getPerspectiveTransform(quad.p, q.p);
  // A frame narrower than the 10-pixel margins has an empty window, not a negative one.
  const qor::Rect window(10, 10, std::max(size.width - 20, 0), std::max(size.height - 20, 0));
  const double B = double(window.width) * double(window.height);
  double A = triangleArea(q[0], q[1], q[2]) + triangleArea(q[2], q[3], q[0]);
  // The negated test also catches a NaN area, which A < DBL_EPSILON would let through.
  if (!(A >= DBL_EPSILON)) A = DBL_EPSILON;

  const qor::Rect box = quadBox(q);
  double V = 0;
  if (box.width != 0 && box.height != 0) {
    const int64_t cw = std::max<int64_t>(
        std::min<int64_t>(int64_t(box.x) + box.width, size.width - 10) - std::max(box.x, 10), 0);
    const int64_t ch = std::max<int64_t>(
        std::min<int64_t>(int64_t(box.y) + box.height, size.height - 10) - std::max(box.y, 10), 0);
    // Estimates the visible area of q as A times the fraction of its bounding box inside the
    // window, so a box half outside gives A / 2.
    V = A * double(cw) * double(ch) / std::max(double(box.width) * double(box.height), DBL_EPSILON);
  }
  // The visible part of q cannot exceed the window (a box larger than q's area would say so).
  V = std::min(std::max(V, 0.0), B);
  const double t = innerWeight * V / A, b = (B - V) / A;
  const int n = opt.klt.max_points;
  // No share to divide by (nothing of the window is seen, or weights that are not numbers):
  // every point goes to the inner list.
  const bool allInner = !(b + t > DBL_EPSILON);
  // The scale that makes the two shares add up to n. With B = 100000, A = V = 20000 and
  // innerWeight 1, t is 1 and b is 4, so a budget of 100 points splits into 20 inner and 80 outer.
  const double d = allInner ? 0.0 : n / (b + t);

  pts.clear();
  QOR_Invariant(!inners.empty());
  // When the densest inner level alone exceeds the budget, outer points are taken first and the
  // inner list is asked for the rest; otherwise inner points go first. The order within pts
  // therefore differs between the branches, and readers must go by the two ranges.
  if (size_t(n) < inners.back()->points.size()) {
    const int kB = allInner ? 0 : clampCount(qor::saturateFloor(d * b), n);
    const int nb = projectFeaturesB(outers, pts, H, window, kB);
    outerRange = qor::Range(0, nb);
    projectFeaturesA(inners, pts, H, window, std::max(n - nb, opt.klt.min_list_points));
    innerRange = qor::Range(nb, int(pts.size()));
  } else {
    const int kA = allInner ? n : clampCount(qor::roundHalfAway(d * t), n);
    const int a = projectFeaturesA(inners, pts, H, window, std::max(kA, opt.klt.min_list_points));
    innerRange = qor::Range(0, a);
    // n - a can be zero or negative; projectFeatures then adds nothing and outerRange is empty.
    projectFeaturesB(outers, pts, H, window, n - a);
    outerRange = qor::Range(a, int(pts.size()));
  }
}

}  // namespace kst
