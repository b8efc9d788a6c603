// Synthetic point correspondences from a known transform: exact, noisy, with gross outliers. For
// the estimation tests, benchmarks and ARM drivers alike (no test framework needed).
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qortest {

struct Pairs {
  std::vector<qor::Point2f> src, dst;
  std::vector<bool> clean;
  int cleanCount() const {
    int n = 0;
    for (bool c : clean) n += c;
    return n;
  }
  // 1 x n CV_32FC2 headers over the points.
  qor::Mat srcMat() { return qor::Mat(1, int(src.size()), CV_32FC2, src.data()); }
  qor::Mat dstMat() { return qor::Mat(1, int(dst.size()), CV_32FC2, dst.data()); }
};

// One flag per pair: set for a clean pair, 0 for an outlier.
inline std::vector<qor::uchar> cleanFlags(const Pairs& p, qor::uchar set) {
  std::vector<qor::uchar> f;
  for (bool c : p.clean) f.push_back(c ? set : 0);
  return f;
}

// (x, y) through the 3 x 3 row-major H, in double.
inline qor::Point2f mapPoint(const double H[9], qor::Point2f p) {
  const double w = H[6] * p.x + H[7] * p.y + H[8];
  return qor::Point2f(float((H[0] * p.x + H[1] * p.y + H[2]) / w),
                      float((H[3] * p.x + H[4] * p.y + H[5]) / w));
}

// n source points spread over a 640 x 480 frame, mapped by H. Noise (uniform in [-noise, noise]
// per coordinate) goes onto the clean destinations; pairs i with i % 10 < outlierTenths get a
// destination at least 40 pixels off.
inline Pairs makePairs(const double H[9], int n, int outlierTenths, double noise, uint64_t seed) {
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
  auto uniform = [&](double lo, double hi) {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return lo + (hi - lo) * (double((state * 0x2545F4914F6CDD1Dull) >> 11) / 9007199254740992.0);
  };
  Pairs p;
  for (int i = 0; i < n; ++i) {
    // One draw per statement: the order of arguments' evaluation differs between compilers.
    const float x = float(uniform(0, 640));
    const float y = float(uniform(0, 480));
    const qor::Point2f s(x, y);
    qor::Point2f d = mapPoint(H, s);
    const bool clean = i % 10 >= outlierTenths;
    if (clean) {
      d.x += float(uniform(-noise, noise));
      d.y += float(uniform(-noise, noise));
    } else {
      // No trigonometry: its last bits differ between C libraries.
      const double dx = uniform(40, 200), dy = uniform(-200, 200), side = uniform(0, 1);
      d.x += float(side < 0.5 ? -dx : dx);
      d.y += float(dy);
    }
    p.src.push_back(s);
    p.dst.push_back(d);
    p.clean.push_back(clean);
  }
  return p;
}

// Largest distance between H applied by the estimate and by the truth over the frame's corners
// and centre.
inline double transferGap(const qor::Mat& Hf, const double H[9]) {
  double est[9];
  for (int i = 0; i < 9; ++i) est[i] = Hf.at<float>(i / 3, i % 3);
  double gap = 0;
  const qor::Point2f probes[] = {{0, 0}, {640, 0}, {0, 480}, {640, 480}, {320, 240}};
  for (const qor::Point2f& q : probes) {
    const qor::Point2f a = mapPoint(est, q), b = mapPoint(H, q);
    gap = std::fmax(gap, std::hypot(double(a.x) - b.x, double(a.y) - b.y));
  }
  return gap;
}

}  // namespace qortest
