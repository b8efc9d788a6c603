/*
 * Fits a 2x3 transform that carries one 2D point set onto another by least squares, with six free
 * coefficients or with four (rotation, uniform scale and shift). The robust path draws triples of
 * pairs, fits each one, counts the pairs that agree, and refits on the largest agreeing set.
 * Samples and the final set go through the same least-squares routine, and each call constructs
 * its own generator.
 */
#include <cfloat>
#include <cmath>

#include "quv/base/numeric.hpp"
#include "quv/calib3d/rigid.hpp"
#include "quv/core/lapack.hpp"

namespace qor {

void getRTMatrix(const Point2f* a, const Point2f* b, int count, Mat& M, bool fullAffine) {
  M.create(2, 3, CV_32FC1);
  if (fullAffine) {
    float sa[6][6] = {}, sb[6] = {};
    // Builds the normal equations. Both output rows share one 3x3 block, so it is summed once in
    // its upper triangle, then mirrored and copied to the second diagonal block.
    for (int i = 0; i < count; ++i) {
      sa[0][0] += a[i].x * a[i].x;
      sa[0][1] += a[i].y * a[i].x;
      sa[0][2] += a[i].x;
      sa[1][1] += a[i].y * a[i].y;
      sa[1][2] += a[i].y;
      sa[2][2] += 1;
      sb[0] += a[i].x * b[i].x;
      sb[1] += a[i].y * b[i].x;
      sb[2] += b[i].x;
      sb[3] += a[i].x * b[i].y;
      sb[4] += a[i].y * b[i].y;
      sb[5] += b[i].y;
    }
    sa[1][0] = sa[0][1];
    sa[2][0] = sa[0][2];
    sa[2][1] = sa[1][2];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) sa[r + 3][c + 3] = sa[r][c];
    Mat x;
    // Collinear or repeated points make this matrix singular, which an SVD solve can still handle.
    solve(Mat(6, 6, CV_32FC1, &sa[0][0]), Mat(6, 1, CV_32FC1, sb), x, DECOMP_SVD);
    // (m00, m01, m02, m10, m11, m12) in order.
    Mat(2, 3, CV_32FC1, x.data).copyTo(M);
    return;
  }
  // The unknowns are p0..p3 in x' = p0 x - p1 y + p2 and y' = p1 x + p0 y + p3. A quarter turn
  // taking (1, 0) to (0, 1) adds 0 to sb[0] and 1 to sb[1], the sine term.
  float sa[4][4] = {}, sb[4] = {};
  for (int i = 0; i < count; ++i) {
    sa[0][0] += a[i].x * a[i].x + a[i].y * a[i].y;
    sa[0][2] += a[i].x;
    sa[0][3] += a[i].y;
    sa[2][2] += 1;
    sb[0] += a[i].x * b[i].x + a[i].y * b[i].y;
    sb[1] += a[i].x * b[i].y - a[i].y * b[i].x;
    sb[2] += b[i].x;
    sb[3] += b[i].y;
  }
  // Fills the cells the loop left out. Those for p0 with p1 and p2 with p3 stay 0, since their
  // sums cancel.
  sa[1][1] = sa[0][0];
  sa[1][2] = sa[2][1] = -sa[0][3];
  sa[1][3] = sa[3][1] = sa[2][0] = sa[0][2];
  sa[3][0] = sa[0][3];
  sa[3][3] = sa[2][2];
  float p[4];
  // The coefficients are read from p below, so the solve has to write through this header.
  Mat x(4, 1, CV_32FC1, p);
  solve(Mat(4, 4, CV_32FC1, &sa[0][0]), Mat(4, 1, CV_32FC1, sb), x, DECOMP_SVD);
  float* m0 = M.ptr<float>(0);
  float* m1 = M.ptr<float>(1);
  m0[0] = p[0];
  m0[1] = -p[1];
  m0[2] = p[2];
  m1[0] = p[1];
  m1[1] = p[0];
  m1[2] = p[3];
}

namespace {

// |p - q| in L1 below FLT_EPSILON: one point drawn twice in effect.
bool samePoint(const Point2f& p, const Point2f& q) {
  return std::fabs(p.x - q.x) + std::fabs(p.y - q.y) < FLT_EPSILON;
}

bool nearlyCollinear(const Point2f& p0, const Point2f& p1, const Point2f& p2) {
  const float d1x = p1.x - p0.x, d1y = p1.y - p0.y;
  const float d2x = p2.x - p0.x, d2y = p2.y - p0.y;
  const float c = d2x * d1y - d2y * d1x;
  // c is the product of both lengths and the sine, so this rejects sines under 0.01. Offsets (100,
  // 0) and (100, 0.5) give 2500 < 10000.25, nearly collinear; (100, 2) gives 40000 and passes.
  return c * c < (d2x * d2x + d2y * d2y) * (d1x * d1x + d1y * d1y) * 0.0001f;
}

// A packed copy of the points, unless they already are one run.
Mat packed(const Mat& m) {
  if (m.isContinuous()) return m;
  Mat c;
  m.copyTo(c);
  return c;
}

}  // namespace

Mat estimateRigidTransform(InArr _A, InArr _B, bool fullAffine, int method, double ransacThreshold,
                           double* inlierRatio, OutArr _mask) {
  Mat A = packed(_A.getMat()), B = packed(_B.getMat());
  QOR_Assert(A.size() == B.size() && A.type() == B.type() && A.type() == CV_32FC2);
  const int count = A.rows * A.cols;
  const Point2f* a = A.ptr<Point2f>();
  const Point2f* b = B.ptr<Point2f>();
  Mat M(2, 3, CV_32FC1);
  // The direct fit writes neither the ratio nor the mask.
  if (method == 0) {
    getRTMatrix(a, b, count, M, fullAffine);
    return M;
  }

  // Half the points, rounded down, is enough to stop the search: 7 points need 3.
  const int need = int(std::floor(count * 0.5));
  if (inlierRatio) *inlierRatio = 0;
  if (count < 3) return Mat();

  enum { kIters = 100, kDraws = 100 };
  RNG rng;
  qor::vector<int> good, best;
  good.resize(size_t(count));
  best.resize(size_t(count));
  int nbest = 0;
  for (int iter = 0; iter < kIters; ++iter) {
    int idx[3];
    idx[0] = int(rng.next() % unsigned(count));
    bool drawn = true;
    for (int pos = 1; pos < 3 && drawn; ++pos) {
      int draws = 0;
      for (;;) {
        // After 100 rejected draws for one position the whole triple is dropped, which uses up an
        // iteration.
        if (draws++ == kDraws) {
          drawn = false;
          break;
        }
        const int n = int(rng.next() % unsigned(count));
        bool rejected = false;
        for (int j = 0; j < pos && !rejected; ++j)
          rejected = n == idx[j] || samePoint(a[n], a[idx[j]]) || samePoint(b[n], b[idx[j]]);
        if (!rejected && pos == 2)
          rejected =
              nearlyCollinear(a[idx[0]], a[idx[1]], a[n]) || nearlyCollinear(b[idx[0]], b[idx[1]], b[n]);
        if (!rejected) {
          idx[pos] = n;
          break;
        }
      }
    }
    if (!drawn) continue;

    const Point2f sa[3] = {a[idx[0]], a[idx[1]], a[idx[2]]};
    const Point2f sb[3] = {b[idx[0]], b[idx[1]], b[idx[2]]};
    getRTMatrix(sa, sb, 3, M, fullAffine);
    const float* m0 = M.ptr<float>(0);
    const float* m1 = M.ptr<float>(1);
    int ngood = 0;
    for (int i = 0; i < count; ++i) {
      const float e = std::fabs(m0[0] * a[i].x + m0[1] * a[i].y + m0[2] - b[i].x) +
                      std::fabs(m1[0] * a[i].x + m1[1] * a[i].y + m1[2] - b[i].y);
      // A NaN error fails this test, so such a pair does not count as an inlier.
      if (double(e) < ransacThreshold) good[size_t(ngood++)] = i;
    }
    if (ngood > nbest) {
      // The old list lands in good and is overwritten from the front. Entries past nbest are
      // stale, so read no further than nbest.
      good.swap(best);
      nbest = ngood;
    }
    if (nbest >= need) break;
  }

  // The ratio and the mask describe the sample's model; the refit below does not update them.
  if (inlierRatio) *inlierRatio = double(nbest) / count;
  if (nbest < 3) return Mat();
  // M still holds the last triple's fit, which need not be the best one, so both branches fit
  // again.
  if (nbest < count) {
    Mat pa(1, nbest, CV_32FC2), pb(1, nbest, CV_32FC2);
    Point2f* qa = pa.ptr<Point2f>();
    Point2f* qb = pb.ptr<Point2f>();
    for (int k = 0; k < nbest; ++k) {
      qa[k] = a[best[size_t(k)]];
      qb[k] = b[best[size_t(k)]];
    }
    getRTMatrix(qa, qb, nbest, M, fullAffine);
  } else {
    getRTMatrix(a, b, count, M, fullAffine);
  }
  if (_mask.needed()) {
    _mask.create(count, 1, CV_8UC1);
    Mat mask = _mask.getMat();
    mask = Scalar(0);
    for (int k = 0; k < nbest; ++k) mask.at<uchar>(best[size_t(k)], 0) = 255;
  }
  return M;
}

}  // namespace qor
