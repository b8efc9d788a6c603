// The Kalman filter's time and measurement updates, written as matrix expressions that evaluate
// into the members' own storage.
#include "quv/video/kalman.hpp"

#include <algorithm>

#include "quv/core/lapack.hpp"
#include "quv/core/matexpr.hpp"
#include "quv/core/matmul.hpp"

namespace qor {

void KalmanFilter::init(int DP, int MP, int CP, int type) {
  QOR_Assert(DP > 0 && MP > 0);
  QOR_Assert(type == CV_32F || type == CV_64F);
  // A negative CP counts as 0 and so releases the control matrix below.
  CP = std::max(CP, 0);

  statePre = Mat::zeros(DP, 1, type);
  statePost = Mat::zeros(DP, 1, type);
  transitionMatrix = Mat::eye(DP, DP, type);
  measurementMatrix = Mat::eye(MP, DP, type);
  processNoiseCov = Mat::eye(DP, DP, type);
  measurementNoiseCov = Mat::eye(MP, MP, type);
  errorCovPre = Mat::zeros(DP, DP, type);
  errorCovPost = Mat::zeros(DP, DP, type);
  gain = Mat::zeros(DP, MP, type);
  if (CP > 0)
    controlMatrix = Mat::zeros(DP, CP, type);
  else
    controlMatrix.release();

  temp1.create(DP, DP, type);
  temp2.create(MP, DP, type);
  temp3.create(MP, MP, type);
  temp4.create(MP, DP, type);
  temp5.create(MP, 1, type);
}

const Mat& KalmanFilter::predict(const Mat& control) {
  statePre = transitionMatrix * statePost;
  if (control.data) statePre += controlMatrix * control;
  temp1 = transitionMatrix * errorCovPost;
  gemm(temp1, transitionMatrix, 1, processNoiseCov, 1, errorCovPre, GEMM_2_T);
  // A deep copy, so a further predict without a correct starts from this prediction.
  statePre.copyTo(statePost);
  return statePre;
}

const Mat& KalmanFilter::correct(const Mat& measurement) {
  temp2 = measurementMatrix * errorCovPre;
  gemm(temp2, measurementMatrix, 1, measurementNoiseCov, 1, temp3, GEMM_2_T);
  // With S = temp3, the gain is K = P' H^T S^-1. P' and S are symmetric, so S K^T = H P', which is
  // solved for K^T without forming an inverse; SVD also copes with a singular S.
  solve(temp3, temp2, temp4, DECOMP_SVD);
  gain = temp4.t();
  temp5 = measurement - measurementMatrix * statePre;
  statePost = statePre + gain * temp5;
  // temp2 still holds H P' from the first step, so this is P = P' - K H P'. Reusing temp2 for
  // anything in between would corrupt the covariance.
  errorCovPost = errorCovPre - gain * temp2;
  return statePost;
}

}  // namespace qor
