// Smoothing of the four tracked corners: one constant-acceleration Kalman filter per corner.
#pragma once

#include "quad.hpp"
#include "quv/video/kalman.hpp"

namespace kst {

class QuadKalman {
 public:
  // DP 6 (x, y, vx, vy, ax, ay), MP 2 (x, y), no control, CV_32F: one frame per step, the
  // process noise diagonal (noise[0], noise[0], noise[1], noise[1], noise[2], noise[2]) and
  // measurementNoise times the identity as measurement noise.
  static void initFilter(qor::KalmanFilter& kf, const float noise[3], double measurementNoise);

  // Seeds every corner's filter at rest at the corner.
  void init(const qor::Quad& quad);
  // The predicted corners.
  const qor::Quad& predict();
  // The corners corrected by a measured quadrilateral.
  const qor::Quad& correct(const qor::Quad& quad);
  // Mean corner speed in pixels per frame over scale (at least 2.220446049250313e-16).
  double motion(double scale) const;

 private:
  struct Filter {
    qor::KalmanFilter kf;
    qor::Mat measurement_;
  };
  Filter filters_[4];
  qor::Quad result_;
};

}  // namespace kst
