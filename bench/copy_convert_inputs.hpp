// Inputs of the conversion and copy benchmarks and their ARM regions: a byte ramp, floats from
// -20.25 to 279.75 that round and saturate at both ends, and a striped mask.
#pragma once

#include "quv/core/core.hpp"

namespace copyconvert {

inline qor::Mat ramp(int rows, int cols, int type) {
  qor::Mat m(rows, cols, type);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      if (type == CV_8UC1)
        m.at<qor::uchar>(y, x) = qor::uchar(x + y);
      else
        m.at<float>(y, x) = float((x + 3 * y) % 300) - 20.25f;
    }
  return m;
}

// Runs of 8 selected and 8 kept elements, shifted by one per row.
inline qor::Mat stripes(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<qor::uchar>(y, x) = ((x / 8 + y) & 1) ? 255 : 0;
  return m;
}

}  // namespace copyconvert
