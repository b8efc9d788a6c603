// Inputs of the colour benchmark and its ARM driver: camera-like BGR frames and the region masks
// the tracker uses.
#pragma once

#include <cstdint>
#include <vector>

#include "quv/core/core.hpp"

namespace colorframes {

// Smooth gradients with a little noise, like a camera frame: neighbours often share colours.
inline qor::Mat frame(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC3);
  std::vector<qor::uchar> ramp(static_cast<size_t>(cols));
  for (int x = 0; x < cols; ++x) ramp[size_t(x)] = qor::uchar(x * 255 / cols);
  uint32_t s = 12345;
  for (int y = 0; y < rows; ++y) {
    const int red = y * 255 / rows;
    for (int x = 0; x < cols; ++x) {
      s = s * 1664525u + 1013904223u;
      const int noise = int(s >> 29);
      qor::uchar* p = m.ptr(y) + 3 * x;
      p[0] = qor::uchar((x + y) / 8 + noise);
      p[1] = qor::uchar(ramp[size_t(x)] + noise);
      p[2] = qor::uchar(red + noise);
    }
  }
  return m;
}

// A region of about half the image, as the tracker masks one.
inline qor::Mat regionMask(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC1);
  m = qor::Scalar::all(0);
  m(qor::Rect(cols / 6, rows / 6, cols * 2 / 3, rows * 3 / 4)) = qor::Scalar::all(255);
  return m;
}

}  // namespace colorframes
