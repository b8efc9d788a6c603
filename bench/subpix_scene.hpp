// The case shared by the sub-pixel benchmark and its ARM driver: 200 inner corners of a rotated,
// anti-aliased checkerboard frame, each started up to a pixel away from the true corner.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/cornersubpix.hpp"

namespace subpixscene {

struct Scene {
  qor::Mat image;
  std::vector<qor::Point2f> starts;
};

// floor(v) for the small values of the scene, without a library call on ARM.
inline long cellOf(double v) {
  const long t = long(v);
  return t - (double(t) > v);
}

inline Scene make(int cols = 640, int rows = 480, int corners = 200) {
  const double cell = 24, angle = 0.2, c = std::cos(angle), s = std::sin(angle), ox = cols / 2.0,
               oy = rows / 2.0;
  Scene scene;
  scene.image.create(rows, cols, CV_8UC1);
  const int n = 4;
  for (int py = 0; py < rows; py++)
    for (int px = 0; px < cols; px++) {
      int bright = 0;
      for (int sy = 0; sy < n; sy++)
        for (int sx = 0; sx < n; sx++) {
          const double x = px - 0.5 + (sx + 0.5) / n - ox, y = py - 0.5 + (sy + 0.5) / n - oy;
          const long u = cellOf((x * c + y * s) / cell), v = cellOf((-x * s + y * c) / cell);
          bright += ((u + v) & 1) == 0;
        }
      scene.image.at<qor::uchar>(py, px) = qor::uchar(40 + 160 * bright / (n * n));
    }
  uint64_t r = 88172645463325252ull;
  auto offset = [&r]() {
    r ^= r << 13;
    r ^= r >> 7;
    r ^= r << 17;
    return float(double(r >> 11) / 9007199254740992.0 * 2 - 1);
  };
  for (int j = -12; j <= 12 && int(scene.starts.size()) < corners; j++)
    for (int i = -16; i <= 16 && int(scene.starts.size()) < corners; i++) {
      const double x = ox + cell * (i * c - j * s), y = oy + cell * (i * s + j * c);
      if (x < 12 || y < 12 || x > cols - 13 || y > rows - 13) continue;
      scene.starts.push_back(qor::Point2f(float(x) + offset(), float(y) + offset()));
    }
  return scene;
}

// Corner-iterations of refining every start once: per corner the fewest iterations whose result
// is already the final one (a corner stopped by a singular system counts one less).
inline long iterations(const Scene& scene, qor::Size win, qor::TermCriteria crit) {
  long total = 0;
  for (const qor::Point2f& p : scene.starts) {
    std::vector<qor::Point2f> final = {p};
    qor::cornerSubPix(scene.image, final, win, qor::Size(-1, -1), crit);
    int k = 1;
    for (; k < crit.maxCount; k++) {
      std::vector<qor::Point2f> q = {p};
      qor::cornerSubPix(scene.image, q, win, qor::Size(-1, -1),
                        qor::TermCriteria{crit.type, k, crit.epsilon});
      if (q[0] == final[0]) break;
    }
    total += k;
  }
  return total;
}

}  // namespace subpixscene
