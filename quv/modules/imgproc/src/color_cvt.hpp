// The row converters of cvtColor and the loop that runs one over an image. A converter reads
// every pixel of a stretch before it writes it, so a destination that is the source of the same
// type comes out as a separate one would.
#pragma once

#include <cstdint>

#include "quv/base/parallel.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Runs cvt(source row, destination row, cols) over every row, in stripes of about 65536 pixels.
template <typename Cvt>
void cvtColorLoop(const Mat& src, Mat& dst, const Cvt& cvt) {
  typedef typename Cvt::channel_type T;
  const uint32_t pixels = uint32_t(src.rows) * uint32_t(src.cols);
  parallel_for(
      Range(0, src.rows),
      [&](const Range& r) {
        for (int y = r.start; y < r.end; ++y) cvt(src.ptr<T>(y), dst.ptr<T>(y), src.cols);
      },
      double(pixels >> 16));
}

// blueIdx is the place of blue in a colour pixel: 0 for B, G, R order, 2 for R, G, B.

// Reorders 3 or 4 channels into 3 or 4: (S[blueIdx], S[1], S[blueIdx ^ 2], S[3] or 255).
struct RGB2RGB {
  typedef uchar channel_type;
  RGB2RGB(int scn_, int dcn_, int blueIdx_) : scn(scn_), dcn(dcn_), blueIdx(blueIdx_) {}
  void operator()(const uchar* src, uchar* dst, int n) const;
  int scn, dcn, blueIdx;
};

// 3 or 4 channels to grey; a fourth is ignored.
struct RGB2Gray {
  typedef uchar channel_type;
  RGB2Gray(int scn, int blueIdx);
  void operator()(const uchar* src, uchar* dst, int n) const;
  int scn, blueIdx;
  // The tables applied to source channels 0, 1, 2.
  const int* tab[3];
};

// Grey to (g, g, g) or (g, g, g, 255).
struct Gray2RGB {
  typedef uchar channel_type;
  explicit Gray2RGB(int dcn_) : dcn(dcn_) {}
  void operator()(const uchar* src, uchar* dst, int n) const;
  int dcn;
};

// 3 or 4 channels to hue 0..179, saturation and value 0..255.
struct RGB2HSV_b {
  typedef uchar channel_type;
  RGB2HSV_b(int scn_, int blueIdx_) : scn(scn_), blueIdx(blueIdx_) {}
  void operator()(const uchar* src, uchar* dst, int n) const;
  int scn, blueIdx;
};

struct LabTabs;

// 3 or 4 channels of sRGB to L*a*b* on the D65 white point; coeffs[3k + c] weighs source channel c
// in row k (X, Y, Z). Constructing one builds the tables, if no conversion has yet.
struct RGB2Lab_b {
  typedef uchar channel_type;
  RGB2Lab_b(int scn, int blueIdx);
  void operator()(const uchar* src, uchar* dst, int n) const;
  int scn;
  // Rows scaled by 4096, each summing to 4096.
  int coeffs[9];
  const LabTabs* tabs;
};

// Channels clamped to [0, 1] (NaN to 0); L, a, b unclamped.
struct RGB2Lab_f {
  typedef float channel_type;
  RGB2Lab_f(int scn, int blueIdx);
  void operator()(const float* src, float* dst, int n) const;
  int scn;
  float coeffs[9];
  const LabTabs* tabs;
};

}  // namespace qor
