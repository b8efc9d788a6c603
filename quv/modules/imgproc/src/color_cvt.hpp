// The row converters of cvtColor and the loop that runs one over an image.
#pragma once

#include <cstdint>

#include "quv/base/parallel.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Runs cvt(source row, destination row, cols) over every row, in stripes of about 65536 pixels.
template <typename Cvt>
void cvtColorLoop(const Mat& src, Mat& dst, const Cvt& cvt) {
  const uint32_t pixels = uint32_t(src.rows) * uint32_t(src.cols);
  parallel_for(
      Range(0, src.rows),
      [&](const Range& r) {
        for (int y = r.start; y < r.end; ++y) cvt(src.ptr(y), dst.ptr(y), src.cols);
      },
      double(pixels >> 16));
}

// 3 or 4 channels to grey; the fourth is ignored. blueIdx 0: B, G, R order; 2: R, G, B.
struct RGB2Gray {
  RGB2Gray(int scn, int blueIdx);
  void operator()(const uchar* src, uchar* dst, int n) const;

  int scn, blueIdx;
  // The tables applied to source channels 0, 1, 2.
  const int* tab[3];
};

}  // namespace qor
