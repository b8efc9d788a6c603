// Pyramid reduction: 5-tap Gaussian sums of each source row once into a ring of five 16-bit rows,
// then one vertical pass per destination row.
#include "quv/imgproc/pyramids.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "platform/neon.h"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/border.hpp"

namespace qor {

namespace {

// 6 c + 4 (l1 + r1) + l2 + r2 over five taps of one channel, t[0] the leftmost, k values apart.
inline ushort tapSum(const uchar* S, const int* t, int k) {
  return ushort(6 * S[t[2 * k]] + 4 * (S[t[k]] + S[t[3 * k]]) + S[t[0]] + S[t[4 * k]]);
}

// Pixels of CN bytes de-interleaved into even and odd ones.
template <int CN>
uint8x16x2_t evenOdd(const uchar* p);
template <>
uint8x16x2_t evenOdd<1>(const uchar* p) {
  return vld2q_u8(p);
}
template <>
uint8x16x2_t evenOdd<2>(const uchar* p) {
  const uint16x8x2_t v = vld2q_u16(reinterpret_cast<const uint16_t*>(p));
  uint8x16x2_t r;
  r.val[0] = vreinterpretq_u8_u16(v.val[0]);
  r.val[1] = vreinterpretq_u8_u16(v.val[1]);
  return r;
}
template <>
uint8x16x2_t evenOdd<4>(const uchar* p) {
  const uint32x4x2_t v = vld2q_u32(reinterpret_cast<const uint32_t*>(p));
  uint8x16x2_t r;
  r.val[0] = vreinterpretq_u8_u32(v.val[0]);
  r.val[1] = vreinterpretq_u8_u32(v.val[1]);
  return r;
}

// Inner columns from px on, 16 values per step, while the whole step's loads stay inside the
// row; returns the first column left.
template <int CN>
int innerSumsVec(const uchar* S, ushort* R, int px, int width0, int swidth) {
  const int P = 16 / CN;
  const uint8x8_t six = vdup_n_u8(6);
  const uint16x8_t four = vdupq_n_u16(4);
  for (; px + P <= width0 && 2 * px + 2 + 2 * P <= swidth; px += P) {
    // Loads at source pixels 2 px - 2, 2 px and 2 px + 2: lane k holds the taps of column px + k.
    const uint8x16x2_t a = evenOdd<CN>(S + (2 * px - 2) * CN);
    const uint8x16x2_t b = evenOdd<CN>(S + 2 * px * CN);
    const uint8x16x2_t c = evenOdd<CN>(S + (2 * px + 2) * CN);
    uint16x8_t lo = vmlal_u8(vaddl_u8(vget_low_u8(a.val[0]), vget_low_u8(c.val[0])), vget_low_u8(b.val[0]), six);
    uint16x8_t hi = vmlal_u8(vaddl_u8(vget_high_u8(a.val[0]), vget_high_u8(c.val[0])), vget_high_u8(b.val[0]), six);
    lo = vmlaq_u16(lo, vaddl_u8(vget_low_u8(a.val[1]), vget_low_u8(b.val[1])), four);
    hi = vmlaq_u16(hi, vaddl_u8(vget_high_u8(a.val[1]), vget_high_u8(b.val[1])), four);
    vst1q_u16(R + px * CN, lo);
    vst1q_u16(R + px * CN + 8, hi);
  }
  return px;
}

struct RowTables {
  int cn;
  int width0;   // destination columns whose five taps lie inside the source
  int dwidth;
  int swidth;
  const int* tabL;  // the seven mapped columns -2 .. 4, as channel offsets
  const int* tabR;  // the seven mapped columns 2 width0 - 2 .. 2 width0 + 4
};

// The horizontal sums of one source row for every destination column; CN channels, or t.cn when
// CN is 0.
template <int CN>
void rowSums(const uchar* S, ushort* R, const RowTables& t) {
  const int cn = CN > 0 ? CN : t.cn;
  for (int c = 0; c < cn; ++c) R[c] = tapSum(S, t.tabL + c, cn);
  int px = 1;
  if constexpr (CN == 1 || CN == 2 || CN == 4) px = innerSumsVec<CN>(S, R, px, t.width0, t.swidth);
  for (; px < t.width0; ++px)
    for (int c = 0; c < cn; ++c) {
      const uchar* s = S + 2 * px * cn + c;
      R[px * cn + c] = ushort(6 * s[0] + 4 * (s[-cn] + s[cn]) + s[-2 * cn] + s[2 * cn]);
    }
  // Column width0 + i takes the mapped columns i .. i + 4 of tabR.
  for (px = std::max(t.width0, 1); px < t.dwidth; ++px)
    for (int c = 0; c < cn; ++c) R[px * cn + c] = tapSum(S, t.tabR + (px - t.width0) * cn + c, cn);
}

typedef void (*RowSumsFunc)(const uchar*, ushort*, const RowTables&);

// (6 R2 + 4 (R1 + R3) + R0 + R4 + 128) >> 8; the sum is at most 65280, so 16-bit lanes hold it.
void columnSums(const ushort* const* rows, uchar* D, int width) {
  const ushort *R0 = rows[0], *R1 = rows[1], *R2 = rows[2], *R3 = rows[3], *R4 = rows[4];
  const uint16x8_t six = vdupq_n_u16(6), four = vdupq_n_u16(4);
  auto eight = [&](int x) {
    const uint16x8_t s = vmlaq_u16(vaddq_u16(vld1q_u16(R0 + x), vld1q_u16(R4 + x)), vld1q_u16(R2 + x), six);
    return vrshrn_n_u16(vmlaq_u16(s, vaddq_u16(vld1q_u16(R1 + x), vld1q_u16(R3 + x)), four), 8);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) vst1q_u8(D + x, vcombine_u8(eight(x), eight(x + 8)));
  for (; x + 8 <= width; x += 8) vst1_u8(D + x, eight(x));
  for (; x < width; ++x) D[x] = uchar((6 * R2[x] + 4 * (R1[x] + R3[x]) + R0[x] + R4[x] + 128) >> 8);
}

void pyrDown_(const Mat& src, Mat& dst, int borderType) {
  const int cn = src.channels(), swidth = src.cols, sheight = src.rows;
  const int width = dst.cols * cn;
  const int rowStep = (width + 15) & ~15;
  AlignedScratch<ushort, 2056> ring(size_t(rowStep) * 5 + 16);

  int tabL[7 * CV_CN_MAX], tabR[7 * CV_CN_MAX];
  RowTables t = {cn, std::min((swidth - 3) / 2 + 1, dst.cols), dst.cols, swidth, tabL, tabR};
  for (int k = 0; k < 7; ++k) {
    const int l = borderInterpolate(k - 2, swidth, borderType);
    const int r = borderInterpolate(2 * t.width0 - 2 + k, swidth, borderType);
    for (int c = 0; c < cn; ++c) {
      tabL[k * cn + c] = l * cn + c;
      tabR[k * cn + c] = r * cn + c;
    }
  }

  const RowSumsFunc sums = cn == 1   ? rowSums<1>
                           : cn == 2 ? rowSums<2>
                           : cn == 3 ? rowSums<3>
                           : cn == 4 ? rowSums<4>
                                     : rowSums<0>;
  int next = -2;  // the first source row not yet summed
  for (int y = 0; y < dst.rows; ++y) {
    for (; next <= 2 * y + 2; ++next)
      sums(src.ptr(borderInterpolate(next, sheight, borderType)), ring.data() + ((next + 2) % 5) * rowStep, t);
    const ushort* rows[5];
    for (int k = 0; k < 5; ++k) rows[k] = ring.data() + ((2 * y + k) % 5) * rowStep;
    columnSums(rows, dst.ptr(y), width);
  }
}

}  // namespace

void pyrDown(InArr _src, OutArr _dst, Size dstsize, int borderType) {
  Mat src = _src.getMat();
  if (src.depth() != CV_8U) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  const Size ssize = src.size();
  const Size dsize =
      dstsize.width == 0 && dstsize.height == 0 ? Size((ssize.width + 1) / 2, (ssize.height + 1) / 2) : dstsize;
  QOR_AssertText(std::abs(int64_t(dsize.width) * 2 - ssize.width) <= 2 &&
                     std::abs(int64_t(dsize.height) * 2 - ssize.height) <= 2,
                 "std::abs(dsize.width*2 - ssize.width) <= 2 && std::abs(dsize.height*2 - ssize.height) <= 2");
  if (borderType != BORDER_REPLICATE && borderType != BORDER_REFLECT && borderType != BORDER_WRAP &&
      borderType != BORDER_REFLECT_101)
    QOR_Error(ERR_BAD_ARGUMENT, "Unknown/unsupported border type");
  // Only an empty destination can come from an empty source: there is nothing to sample.
  QOR_Assert(!src.empty() || dsize.area() == 0);

  _dst.create(dsize, src.type());
  Mat dst = _dst.getMat();
  if (dst.empty()) return;
  pyrDown_(src, dst, borderType);
}

}  // namespace qor
