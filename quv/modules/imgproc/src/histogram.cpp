// Colour histograms: building, smoothing, comparing and back-projecting.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/neon.h"
#include "quv/base/alloc.hpp"
#include "quv/base/numeric.hpp"
#include "quv/imgproc/histogram.hpp"

namespace qor {

namespace {

// The bins of 16 pixels, from shifts and masks: (B >> 4) << 7 | (G & 0xF0) >> 1 | R >> 5.
struct Bins16 {
  uint16x8_t lo, hi;
};
inline Bins16 bins16(const uchar* p) {
  const uint8x16x3_t v = vld3q_u8(p);
  const uint8x16_t gr = vsraq_n_u8(vshrq_n_u8(vandq_u8(v.val[1], vdupq_n_u8(0xF0)), 1), v.val[2], 5);
  const uint8x16_t b = vshrq_n_u8(v.val[0], 4);
  return {vaddw_u8(vshll_n_u8(vget_low_u8(b), 7), vget_low_u8(gr)),
          vaddw_u8(vshll_n_u8(vget_high_u8(b), 7), vget_high_u8(gr))};
}

inline int binOf(const uchar* p) { return colorHistBin(p[0], p[1], p[2]); }

// Adds the n pixels of p to bins; with a mask, a pixel whose mask byte is 0 goes to the extra bin
// COLOR_HIST_BINS, so the loop has no branch and one increment per pixel.
template <bool masked>
void countRow(const uchar* p, const uchar* mask, int n, int* bins) {
  alignas(16) ushort idx[16];
  const uint16x8_t outside = vdupq_n_u16(COLOR_HIST_BINS);
  int i = 0;
  for (; i + 16 <= n; i += 16, p += 48) {
    Bins16 b = bins16(p);
    if (masked) {
      const uint8x16_t off = vceqq_u8(vld1q_u8(mask + i), vdupq_n_u8(0));
      b.lo = vbslq_u16(vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_low_u8(off)))), outside, b.lo);
      b.hi = vbslq_u16(vreinterpretq_u16_s16(vmovl_s8(vreinterpret_s8_u8(vget_high_u8(off)))), outside, b.hi);
    }
    vst1q_u16(idx, b.lo);
    vst1q_u16(idx + 8, b.hi);
    for (int j = 0; j < 16; ++j) bins[idx[j]]++;
  }
  for (; i < n; ++i, p += 3)
    if (!masked || mask[i]) bins[binOf(p)]++;
}

void checkHist(const Mat& h) { QOR_Assert(h.data && h.type() == CV_32SC1 && h.size() == Size(COLOR_HIST_BINS, 1)); }

// One axis of n values, stride apart, from in to out; 64-bit sums, so no input overflows.
void smoothAxis(const int* in, int* out, int n, int stride) {
  auto c = [&](int j) { return int64_t(in[j * stride]); };
  out[0] = int((2 * c(0) + c(1)) / 3);
  for (int j = 1; j < n - 1; ++j) out[j * stride] = int((c(j - 1) + 2 * c(j) + c(j + 1)) >> 2);
  out[(n - 1) * stride] = int((2 * c(n - 1) + c(n - 2)) / 3);
}

// floor(sqrt(v)) of a product of two 32-bit values.
uint64_t isqrt64(uint64_t v) {
  if (v <= UINT32_MAX) return isqrt(uint32_t(v));
  uint64_t r = std::min(uint64_t(std::sqrt(double(v))), uint64_t(UINT32_MAX));
  while (r * r > v) --r;
  while (r < UINT32_MAX && (r + 1) * (r + 1) <= v) ++r;
  return r;
}

}  // namespace

void calcColorHist(const Mat& _img, Mat& hist, const Mat& _mask, bool smooth, bool normalize) {
  // Our own headers: hist may be one of the inputs.
  const Mat img = _img, mask = _mask;
  QOR_Assert(img.type() == CV_8UC3);
  if (mask.data) QOR_Assert(mask.type() == CV_8UC1 && mask.size() == img.size());
  // The bins and one for masked-out pixels.
  qor::vector<int> counts(COLOR_HIST_BINS + 1);
  if (!img.empty()) {
    int rows = img.rows, cols = img.cols;
    if (img.isContinuous() && (!mask.data || mask.isContinuous())) {
      cols *= rows;
      rows = 1;
    }
    for (int y = 0; y < rows; ++y) {
      if (mask.data)
        countRow<true>(img.ptr(y), mask.ptr(y), cols, counts.data());
      else
        countRow<false>(img.ptr(y), nullptr, cols, counts.data());
    }
  }
  hist.create(1, COLOR_HIST_BINS, CV_32SC1);
  int* bins = hist.ptr<int>();
  std::copy(counts.begin(), counts.begin() + COLOR_HIST_BINS, bins);
  if (smooth) smoothColorHist(bins);
  if (normalize) {
    int64_t total = 0;
    for (int i = 0; i < COLOR_HIST_BINS; ++i) total += bins[i];
    const double scale = total ? 32768.0 / double(total) : 0.0;
    // Counts are not negative, so every product lies in [0, 32768].
    for (int i = 0; i < COLOR_HIST_BINS; ++i) bins[i] = int(scale * bins[i]);
  }
}

void smoothColorHist(int* bins) {
  qor::vector<int> tmp(COLOR_HIST_BINS);
  int* t = tmp.data();
  for (int bg = 0; bg < 256; ++bg) smoothAxis(bins + bg * 8, t + bg * 8, 8, 1);
  for (int b = 0; b < 16; ++b)
    for (int r = 0; r < 8; ++r) smoothAxis(t + b * 128 + r, bins + b * 128 + r, 16, 8);
  for (int gr = 0; gr < 128; ++gr) smoothAxis(bins + gr, t + gr, 16, 128);
  std::copy(t, t + COLOR_HIST_BINS, bins);
}

double compareColorHist(const Mat& h1, const Mat& h2) {
  checkHist(h1);
  checkHist(h2);
  const uint32_t* a = h1.ptr<uint32_t>();
  const uint32_t* b = h2.ptr<uint32_t>();
  uint64_t s = 0;
  for (int i = 0; i < COLOR_HIST_BINS; ++i) s += isqrt64(uint64_t(a[i]) * b[i]);
  return std::min(double(s) / 32768.0, 1.0);
}

void backProjectColorHist(const Mat& h1, const Mat& h2, const Mat& _img, Mat& dst) {
  const Mat img = _img;
  checkHist(h1);
  checkHist(h2);
  QOR_Assert(img.type() == CV_8UC3);
  // The likelihood of each bin, then one look-up per pixel.
  uchar lut[COLOR_HIST_BINS];
  const int* a = h1.ptr<int>();
  const int* b = h2.ptr<int>();
  for (int i = 0; i < COLOR_HIST_BINS; ++i)
    lut[i] = uchar(255 * int64_t(a[i]) / std::max(int64_t(1), int64_t(a[i]) + b[i]));
  dst.create(img.size(), CV_8UC1);
  if (img.empty()) {
    dst = Scalar::all(0);
    return;
  }
  alignas(16) ushort idx[16];
  for (int y = 0; y < img.rows; ++y) {
    const uchar* p = img.ptr(y);
    uchar* d = dst.ptr(y);
    int x = 0;
    for (; x + 16 <= img.cols; x += 16, p += 48) {
      const Bins16 b = bins16(p);
      vst1q_u16(idx, b.lo);
      vst1q_u16(idx + 8, b.hi);
      for (int j = 0; j < 16; ++j) d[x + j] = lut[idx[j]];
    }
    for (; x < img.cols; ++x, p += 3) d[x] = lut[binOf(p)];
  }
}

}  // namespace qor
