/*
 * Fits a 3 x 3 homography to point pairs by a normalised direct linear method and adds outlier
 * handling around it. findHomography checks the inputs, chooses a direct or a sampling fit, and
 * after a robust fit runs the kernel again on the flagged pairs alone. The sampling loops come
 * from ModelEstimator, to which this class supplies the kernel and the error measure. Both read
 * the points through raw pointers as one packed run, so they check type, continuity and length
 * first.
 */
#include <cfloat>
#include <cmath>

#include "quv/calib3d/homography.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/matexpr.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

namespace {

// Two point sets of one CV_32FC2 run each, at least count points long.
void requirePairs(const Mat& m1, const Mat& m2, int count) {
  QOR_Assert(m1.type() == CV_32FC2 && m2.type() == CV_32FC2 && m1.isContinuous() && m2.isContinuous() &&
             (int)m1.total() >= count && (int)m2.total() >= count);
}

}  // namespace

// Four pairs give eight equations, enough for the eight free entries of H, and a sample yields at
// most one model. Samples are tested only when complete.
HomographyEstimator::HomographyEstimator() : ModelEstimator(4, Size(3, 3), 1) { checkPartialSubsets = false; }

int HomographyEstimator::runKernel(const Mat& m1, const Mat& m2, Mat& model) {
  const int count = m1.rows * m1.cols;
  if (count <= 0) return 0;
  requirePairs(m1, m2, count);
  const Point2f* M = m1.ptr<Point2f>();
  const Point2f* m = m2.ptr<Point2f>();

  Point2f cM, cm, sM, sm;
  for (int i = 0; i < count; ++i) {
    cm.x += m[i].x;
    cm.y += m[i].y;
    cM.x += M[i].x;
    cM.y += M[i].y;
  }
  const float inv = 1.f / float(count);
  cm.x *= inv;
  cm.y *= inv;
  cM.x *= inv;
  cM.y *= inv;
  for (int i = 0; i < count; ++i) {
    sm.x += std::fabs(m[i].x - cm.x);
    sm.y += std::fabs(m[i].y - cm.y);
    sM.x += std::fabs(M[i].x - cM.x);
    sM.y += std::fabs(M[i].y - cM.y);
  }
  // All points share an x or a y.
  if (std::fabs(sm.x) < FLT_EPSILON || std::fabs(sm.y) < FLT_EPSILON || std::fabs(sM.x) < FLT_EPSILON ||
      std::fabs(sM.y) < FLT_EPSILON)
    return 0;
  // Each scale is the inverse of the mean absolute deviation, and the check above keeps the
  // divisor away from zero. For x values 0, 0, 10, 10 the mean is 5, the deviations sum to 20 and
  // the scale is 4 / 20 = 0.2, giving -1, -1, 1, 1.
  sm.x = float(count) / sm.x;
  sm.y = float(count) / sm.y;
  sM.x = float(count) / sM.x;
  sM.y = float(count) / sM.y;

  // invHnorm takes normalised target points back to their own coordinates, and Hnorm2 normalises
  // source points. Placed left and right of the fitted matrix they make it map raw points to raw
  // points.
  float invHnorm[9] = {1.f / sm.x, 0, cm.x, 0, 1.f / sm.y, cm.y, 0, 0, 1};
  float Hnorm2[9] = {sM.x, 0, -cM.x * sM.x, 0, sM.y, -cM.y * sM.y, 0, 0, 1};
  float LtL[9][9] = {};
  for (int i = 0; i < count; ++i) {
    const float x = (m[i].x - cm.x) * sm.x, y = (m[i].y - cm.y) * sm.y;
    const float X = (M[i].x - cM.x) * sM.x, Y = (M[i].y - cM.y) * sM.y;
    // Two equations per pair, obtained by multiplying x = (h0 X + h1 Y + h2) / (h6 X + h7 Y + h8),
    // and the same for y, by the denominator.
    const float Lx[] = {X, Y, 1, 0, 0, 0, -x * X, -x * Y, -x};
    const float Ly[] = {0, 0, 0, X, Y, 1, -y * X, -y * Y, -y};
    // Only the upper triangle is summed; completeSymm has to mirror it before eigen reads the
    // matrix.
    for (int j = 0; j < 9; ++j)
      for (int k = j; k < 9; ++k) LtL[j][k] += Lx[j] * Lx[k] + Ly[j] * Ly[k];
  }
  Mat _LtL(9, 9, CV_32FC1, &LtL[0][0]);
  completeSymm(_LtL, false);

  float W[9], V[9][9];
  Mat _W(9, 1, CV_32FC1, W), _V(9, 9, CV_32FC1, &V[0][0]);
  // V holds one eigenvector per row in descending order of eigenvalue, which the use of V[8]
  // relies on.
  if (!eigen(_LtL, _W, _V)) return 0;
  // The eigenvector of the smallest eigenvalue, as a 3 x 3 matrix.
  Mat H0(3, 3, CV_32FC1, V[8]);
  float h1[9], h2[9];
  // Headers over h1 and h2: the products must land in these arrays, because h2 is read directly
  // afterwards.
  Mat H1(3, 3, CV_32FC1, h1), H2(3, 3, CV_32FC1, h2);
  H1 = Mat(3, 3, CV_32FC1, invHnorm) * H0;
  H2 = H1 * Mat(3, 3, CV_32FC1, Hnorm2);

  // A vanishing h8 leaves no finite H; the model stays as it was.
  if (!(std::fabs(h2[8]) >= FLT_EPSILON)) return 0;
  // Dividing by h8 makes the last entry 1, the value computeReprojError puts in its denominator.
  // All nine scaled entries are tested before model is written, so a failure leaves it untouched.
  const double scale = 1.0f / h2[8];
  for (float v : h2)
    if (!std::isfinite(float(double(v) * scale))) return 0;
  H2.convertTo(model, model.type(), scale);
  return 1;
}

void HomographyEstimator::computeReprojError(const Mat& m1, const Mat& m2, const Mat& model, Mat& err) {
  const int count = m1.rows * m1.cols;
  requirePairs(m1, m2, count);
  QOR_Assert(model.type() == CV_32FC1 && model.rows == 3 && model.cols == 3 && model.isContinuous());
  err.create(1, count, CV_32FC1);
  const Point2f* M = m1.ptr<Point2f>();
  const Point2f* m = m2.ptr<Point2f>();
  const float* H = model.ptr<float>();
  float* e = err.ptr<float>();
  for (int i = 0; i < count; ++i) {
    // A source point that H sends to infinity has a denominator of 0. Its error then becomes
    // infinite or NaN, and neither counts as an inlier.
    const float ww = 1.f / (H[6] * M[i].x + H[7] * M[i].y + 1.f);
    const float dx = (H[0] * M[i].x + H[1] * M[i].y + H[2]) * ww - m[i].x;
    const float dy = (H[3] * M[i].x + H[4] * M[i].y + H[5]) * ww - m[i].y;
    // Left squared, to be compared with the squared threshold: offsets of 2 and 1 give 5, which is
    // within 9 for a threshold of 3 pixels.
    e[i] = dx * dx + dy * dy;
  }
}

Mat findHomography(InArr _points1, InArr _points2, int method, double ransacReprojThreshold,
                   double* inlierRatio, OutArr _mask) {
  Mat points1 = _points1.getMat(), points2 = _points2.getMat();
  QOR_Assert(!points1.empty() && !points2.empty());
  const int npoints = points1.checkVector(2, -1, true);
  // Both sets are read as packed runs.
  QOR_AssertText(npoints >= 0 && points2.checkVector(2, -1, true) == npoints,
                 "npoints >= 0 && points2.checkVector(2) == npoints");
  QOR_Assert(points1.type() == CV_32FC2 && points2.type() == CV_32FC2);
  if (npoints < 4) return Mat();

  Mat H(3, 3, CV_32FC1);
  if (ransacReprojThreshold <= 0) ransacReprojThreshold = 3;
  HomographyEstimator estimator;
  bool ok;
  // Four pairs are exactly one sample, so there is nothing to choose from and the fit is direct
  // whatever the method.
  if (npoints == 4 || method == 0) {
    ok = estimator.runKernel(points1, points2, H) > 0;
    if (inlierRatio) *inlierRatio = 0;
  } else {
    Mat mask;
    if (_mask.needed()) {
      _mask.create(points1.size(), CV_8UC1, -1, true);
      mask = _mask.getMat();
      // Starts as all ones because a method other than LMEDS and RANSAC runs the plain kernel,
      // which never touches the mask; the refit below then uses every pair.
      mask = Scalar(1);
    } else {
      mask = Mat::ones(points1.size(), CV_8UC1);
    }
    const double confidence = 0.995f;
    if (method == LMEDS)
      ok = estimator.runLMeDS(points1, points2, H, mask, confidence, 100);
    else if (method == RANSAC)
      ok = estimator.runRANSAC(points1, points2, H, mask, ransacReprojThreshold, confidence, 100);
    else
      ok = estimator.runKernel(points1, points2, H) > 0;
    if (inlierRatio) *inlierRatio = 0;
    if (ok) {
      // Refit to the inliers; a degenerate refit keeps the model found.
      Mat in1(1, npoints, CV_32FC2), in2(1, npoints, CV_32FC2);
      const Point2f* p1 = points1.ptr<Point2f>();
      const Point2f* p2 = points2.ptr<Point2f>();
      Point2f* q1 = in1.ptr<Point2f>();
      Point2f* q2 = in2.ptr<Point2f>();
      const uchar* flags = mask.data;
      int k = 0;
      for (int i = 0; i < npoints; ++i) {
        // Packs the flagged pairs at the front in their old order, so that the first k columns
        // form the continuous run the kernel needs.
        if (!flags[i]) continue;
        q1[k] = p1[i];
        q2[k++] = p2[i];
      }
      // The share is taken from the mask: 30 flagged pairs out of 40 give 0.75.
      if (inlierRatio) *inlierRatio = k / double(npoints);
      // The result can be ignored because runKernel writes H only when it succeeds.
      estimator.runKernel(in1.colRange(0, k), in2.colRange(0, k), H);
    }
  }
  if (!ok) return Mat();
  return H;
}

}  // namespace qor
