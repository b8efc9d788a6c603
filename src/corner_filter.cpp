// The corner filters' model and their use on whole quadrilaterals.
#include "corner_filter.hpp"

#include <cmath>

#include "quv/core/matexpr.hpp"

namespace kst {

namespace {

// Process noise variances for position, velocity and acceleration, in that order.
const float kNoise[3] = {5.0f, 1.0f, 0.2f};
const double kMeasurementNoise = 5.0;

}  // namespace

// The state is x, y, then their velocities, then their accelerations; only x and y are measured.
void QuadKalman::initFilter(qor::KalmanFilter& kf, const float noise[3], double measurementNoise) {
  kf.init(6, 2, 0, CV_32F);
  // Position gains the velocity, velocity the acceleration, once per frame.
  kf.transitionMatrix = qor::Mat::eye(6, 6, CV_32F);
  // Position 10, velocity 2 and acceleration 1 become 12, 3 and 1 after one frame.
  for (int i = 0; i < 4; ++i) kf.transitionMatrix.at<float>(i, i + 2) = 1.f;
  kf.measurementMatrix = qor::Mat::eye(2, 6, CV_32F);
  kf.processNoiseCov = qor::Mat::zeros(6, 6, CV_32F);
  // i / 2 gives both coordinates of a pair the same noise.
  for (int i = 0; i < 6; ++i) kf.processNoiseCov.at<float>(i, i) = noise[i / 2];
  kf.measurementNoiseCov = qor::Mat::eye(2, 2, CV_32F) * measurementNoise;
}

// Starts the corners at rest at the given positions. It also creates the matrices that correct
// writes into, so it has to run first.
void QuadKalman::init(const qor::Quad& quad) {
  for (int i = 0; i < 4; ++i) {
    Filter& f = filters_[i];
    initFilter(f.kf, kNoise, kMeasurementNoise);
    f.measurement_ = qor::Mat::zeros(2, 1, CV_32F);
    f.kf.statePost = qor::Mat::zeros(6, 1, CV_32F);
    f.kf.statePost.at<float>(0, 0) = quad[i].x;
    f.kf.statePost.at<float>(1, 0) = quad[i].y;
  }
}

// Returns a reference to result_, which correct overwrites too; copy it to keep both.
const qor::Quad& QuadKalman::predict() {
  const qor::Mat noControl;
  for (int i = 0; i < 4; ++i) {
    const qor::Mat& s = filters_[i].kf.predict(noControl);
    result_[i] = qor::Point2f(s.at<float>(0, 0), s.at<float>(1, 0));
  }
  return result_;
}

const qor::Quad& QuadKalman::correct(const qor::Quad& quad) {
  for (int i = 0; i < 4; ++i) {
    Filter& f = filters_[i];
    f.measurement_.at<float>(0, 0) = quad[i].x;
    f.measurement_.at<float>(1, 0) = quad[i].y;
    const qor::Mat& s = f.kf.correct(f.measurement_);
    result_[i] = qor::Point2f(s.at<float>(0, 0), s.at<float>(1, 0));
  }
  return result_;
}

// Mean corner speed relative to scale: four velocities of (3, 4) and scale 2 give 2.5.
double QuadKalman::motion(double scale) const {
  double sum = 0;
  for (const Filter& f : filters_) {
    const double vx = f.kf.statePost.at<float>(2, 0), vy = f.kf.statePost.at<float>(3, 0);
    sum += std::sqrt(vx * vx + vy * vy);
  }
  const double eps = 2.220446049250313e-16;
  // A zero, negative or NaN scale is replaced by eps, avoiding a division by zero.
  return sum / 4 / (scale >= eps ? scale : eps);
}

}  // namespace kst
