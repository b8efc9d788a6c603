// A linear discrete Kalman filter over dense one-channel float or double matrices, with every
// matrix it uses a public member.
#pragma once

#include "quv/core/mat.hpp"

namespace qor {

// Sized by init; the caller then writes the model and the initial state into the members and
// alternates predict and correct. A, B, H, Q, R, P', K and P are the usual model quantities.
class KalmanFilter {
 public:
  KalmanFilter() {}

  // DP state values, MP measured values, CP control values (0 when negative), of type CV_32F or
  // CV_64F. Every value member is reset: A, H, Q and R to identities, the rest to zeros; the
  // control matrix is released when CP is 0. The scratch members are only sized.
  void init(int DP, int MP, int CP, int type);
  // statePre = A statePost (+ B control when control has data), errorCovPre = A P A^T + Q, and
  // statePost receives a copy of statePre; errorCovPost is left as it is.
  const Mat& predict(const Mat& control);
  // The measurement update: the gain by a least-squares solve, then statePost and errorCovPost.
  // statePre and errorCovPre are read, not changed.
  const Mat& correct(const Mat& measurement);

  Mat statePre;             // x', DP x 1
  Mat statePost;            // x, DP x 1
  Mat transitionMatrix;     // A, DP x DP
  Mat controlMatrix;        // B, DP x CP
  Mat measurementMatrix;    // H, MP x DP
  Mat processNoiseCov;      // Q, DP x DP
  Mat measurementNoiseCov;  // R, MP x MP
  Mat errorCovPre;          // P', DP x DP
  Mat gain;                 // K, DP x MP
  Mat errorCovPost;         // P, DP x DP
  Mat temp1;                // A P, DP x DP
  Mat temp2;                // H P', MP x DP
  Mat temp3;                // H P' H^T + R, MP x MP
  Mat temp4;                // K^T, MP x DP
  Mat temp5;                // z - H x', MP x 1
};

static_assert(sizeof(KalmanFilter) == 15 * sizeof(Mat), "the filter is its fifteen matrices");

}  // namespace qor
