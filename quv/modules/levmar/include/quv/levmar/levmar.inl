// A small Levenberg-Marquardt solver: minimises the sum of squared residuals of a callback over a
// parameter vector.
#pragma once

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "quv/base/log.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matutil.hpp"
#include "quv/core/stat.hpp"

namespace qor {

template <typename T>
class LMSolverBasic_levmar {
 public:
  // Writes the residualCount residuals and/or the residualCount x nparam row-major Jacobian at
  // params; either output may be null. false stops the solver.
  typedef bool (*LMCallback)(const T* params, T* residuals, T* jacobian, void* userdata);

  enum StopReason {
    ITERATIONS = 1,  // the iteration limit; replaces any reason found on the last allowed iteration
    SMALL_STEP = 2,
    SMALL_RESIDUAL = 3,
    SMALL_GRADIENT = 4,
    DAMPING_OVERFLOW = 5,
    CALLBACK_FAILED = 6,
    INFINITE_RESIDUAL = 8
  };

  virtual bool succeeded() const {
    return reason != CALLBACK_FAILED && reason != 7 && reason != INFINITE_RESIDUAL;
  }
  // Minimises from the parameters given (one row or one column of CV_32F or CV_64F) and, when it
  // succeeded, writes them back in their own type and shape. Returns the iterations made.
  virtual int run(InOutArr params, const LMCallback& cb, void* userdata) const;

  int residualCount = 0;
  double stepEpsilon = DBL_EPSILON;
  double residualEpsilon = DBL_EPSILON;
  int maxIters = 0;
  // 0 silent; n > 0 logs every n-th iteration at debug level, tag "LM".
  int verbose = 0;
  mutable int reason = 0;
  double tau = 1e-3;
  double gradientEpsilon = DBL_EPSILON;
};

template <typename T>
int LMSolverBasic_levmar<T>::run(InOutArr _params, const LMCallback& cb, void* userdata) const {
  const int ptype = _params.type();
  QOR_Assert(ptype == CV_32F || ptype == CV_64F);
  QOR_Assert(cb);
  const int depth = DataType<T>::type;
  Mat params = _params.getMat();
  const int nparam = params.checkVector(1);
  reason = 0;
  const bool isRow = params.rows == 1 && params.cols != 1;

  if (verbose) {
    static const char* const kRule = "*********************************************************************";
    log(LOG_DEBUG, "LM", "%s", kRule);
    log(LOG_DEBUG, "LM", "#  itr  nf     SUM(r^2)     ||b||_info    ||d||_2       mu");
    log(LOG_DEBUG, "LM", "%s", kRule);
  }

  // The working column p and its trial p2, residuals r and r2.
  Mat p, p2, r(residualCount, 1, depth), r2(residualCount, 1, depth);
  if (isRow) {
    Mat column;
    transpose(params, column);
    column.convertTo(p, depth);
  } else {
    params.convertTo(p, depth);
  }
  Mat J(residualCount, nparam, depth), JtJ, g, d, diag, step;

  int k = 0;
  // Sets reason and returns at the first stop.
  auto minimise = [&]() {
    if (!cb(p.ptr<T>(), r.ptr<T>(), nullptr, userdata)) {
      reason = CALLBACK_FAILED;
      return;
    }
    if (residualCount < nparam)
      QOR_Error(ERR_BAD_SIZE, "Cannot solve a problem with fewer measurements [%d] than unknowns [%d]",
                residualCount, nparam);
    double e = norm(r, NORM_L2SQR);
    int nf = 1;
    int nu = 2;
    double mu = 0;
    if (maxIters < 1) {
      reason = ITERATIONS;
      return;
    }
    if (e < residualEpsilon) {
      reason = k >= maxIters ? ITERATIONS : SMALL_RESIDUAL;
      return;
    }
    for (;;) {
      if (!cb(p.ptr<T>(), nullptr, J.ptr<T>(), userdata)) {
        reason = CALLBACK_FAILED;
        return;
      }
      mulTransposed(J, JtJ, true);
      QOR_Assert(JtJ.type() == depth && JtJ.rows == nparam);
      gemm(J, r, 1, noArray(), 0, g, GEMM_1_T);
      const double gnorm = norm(g, NORM_INF);
      if (gnorm < gradientEpsilon) {
        reason = k >= maxIters ? ITERATIONS : SMALL_GRADIENT;
        return;
      }
      JtJ.diag().copyTo(diag);
      if (k == 0) {
        T largest = -FLT_MAX;
        for (int i = 0; i < nparam; ++i) largest = std::max(largest, diag.at<T>(i, 0));
        mu = tau * largest;
      }
      const double pnorm = norm(p, NORM_L2SQR);
      // Damped steps until one lowers the residual.
      for (;;) {
        for (int i = 0; i < nparam; ++i) JtJ.at<T>(i, i) += T(mu);
        if (solve(JtJ, g, d, DECOMP_EIG)) {
          const double dnorm = norm(d, NORM_L2SQR);
          if (dnorm < stepEpsilon * pnorm) {
            ++k;
            reason = k >= maxIters ? ITERATIONS : SMALL_STEP;
            return;
          }
          subtract(p, d, p2);
          if (!cb(p2.ptr<T>(), r2.ptr<T>(), nullptr, userdata)) {
            reason = CALLBACK_FAILED;
            return;
          }
          ++nf;
          const double e2 = norm(r2, NORM_L2SQR);
          if (std::isinf(e2)) {
            ++k;
            reason = k >= maxIters ? ITERATIONS : INFINITE_RESIDUAL;
            return;
          }
          if (verbose && k % verbose == 0)
            log(LOG_DEBUG, "LM", "%c%4d %4d  %12.4e  %12.4e  %12.4e  %12.4e", ' ', k + 1, nf, e2, gnorm,
                dnorm, mu);
          // Decrease predicted by the damped model: d . (mu d + g).
          scaleAdd(d, mu, g, step);
          double L = d.dot(step);
          if (std::fabs(L) <= DBL_EPSILON) L = DBL_EPSILON;
          const double rho = (e - e2) / L;
          if (rho > 0) {
            swap(p, p2);
            swap(r, r2);
            e = e2;
            const double c = 2 * rho - 1;
            mu *= std::max(1. / 3., 1. - c * c * c);
            nu = 2;
            break;
          }
        }
        // Rejected: damp harder. nu is tested before it doubles, so it never overflows.
        mu *= nu;
        if (nu > INT_MAX / 2) {
          reason = DAMPING_OVERFLOW;
          return;
        }
        nu *= 2;
        for (int i = 0; i < nparam; ++i) JtJ.at<T>(i, i) = diag.at<T>(i, 0);
      }
      ++k;
      if (k >= maxIters) {
        reason = ITERATIONS;
        return;
      }
      if (e < residualEpsilon) {
        reason = SMALL_RESIDUAL;
        return;
      }
    }
  };
  minimise();

  if (succeeded()) {
    if (isRow) {
      Mat row;
      transpose(p, row);
      row.convertTo(params, ptype);
    } else {
      p.convertTo(params, ptype);
    }
  }
  return k;
}

}  // namespace qor
