/*
 * Polishes a homography by Levenberg-Marquardt over its first eight entries. The solver gets a
 * view of the model's own memory plus a small record of the point pairs, and calls back for
 * residuals and derivatives at the parameters it tries. The callback reads packed two-float points
 * without checks of its own, so it relies on the assertions made before the solver starts.
 */
#include <cfloat>
#include <cmath>

#include "quv/calib3d/homography.hpp"
#include "quv/levmar/levmar.inl"

namespace qor {

bool HomographyEstimator::refine(const Mat& m1, const Mat& m2, Mat& model, int maxIters) {
  const int count = m1.checkVector(2, -1, true);
  QOR_Assert(count >= 0 && m2.checkVector(2, -1, true) == count && m1.type() == CV_32FC2 &&
             m2.type() == CV_32FC2);
  QOR_Assert(model.type() == CV_32FC1 && model.total() == 9 && model.isContinuous());
  LMSolverBasic_levmar<float> solver;
  solver.residualCount = 2 * count;
  solver.stepEpsilon = DBL_EPSILON;
  solver.residualEpsilon = DBL_EPSILON;
  solver.maxIters = maxIters;
  solver.verbose = 0;
  solver.tau = 0.001;
  solver.gradientEpsilon = DBL_EPSILON;
  PairData data{&m2.data, &m1.data, count};
  // h0..h7 in place; h8 stays 1.
  Mat params(8, 1, CV_32FC1, model.data);
  solver.run(params, &HomographyEstimator::computeErrorAndJacobian, &data);
  return true;
}

bool HomographyEstimator::computeErrorAndJacobian(const float* h, float* residuals, float* jacobian,
                                                  void* userdata) {
  const PairData& data = *static_cast<const PairData*>(userdata);
  const Point2f* M = reinterpret_cast<const Point2f*>(*data.src);
  const Point2f* m = reinterpret_cast<const Point2f*>(*data.dst);
  for (int i = 0; i < data.count; ++i) {
    const float X = M[i].x, Y = M[i].y;
    const float d = h[6] * X + h[7] * Y + 1.f;
    // A denominator within FLT_EPSILON of zero gives w = 0: the point projects to (0, 0) with zero
    // derivatives instead of spreading infinities.
    const float w = std::fabs(d) > FLT_EPSILON ? 1.f / d : 0.f;
    const float u = (h[0] * X + h[1] * Y + h[2]) * w;
    const float v = (h[3] * X + h[4] * Y + h[5]) * w;
    if (residuals) {
      residuals[2 * i] = u - m[i].x;
      residuals[2 * i + 1] = v - m[i].y;
    }
    if (jacobian) {
      // Two rows of eight per point: point 3 has its x row at 48 and its y row at 56.
      float* jx = jacobian + 16 * i;
      float* jy = jx + 8;
      const float Xw = X * w, Yw = Y * w;
      jx[0] = Xw, jx[1] = Yw, jx[2] = w, jx[3] = jx[4] = jx[5] = 0, jx[6] = -Xw * u, jx[7] = -Yw * u;
      jy[0] = jy[1] = jy[2] = 0, jy[3] = Xw, jy[4] = Yw, jy[5] = w, jy[6] = -Xw * v, jy[7] = -Yw * v;
    }
  }
  return true;
}

}  // namespace qor
