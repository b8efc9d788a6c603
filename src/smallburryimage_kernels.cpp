// Byte kernels of the small blurred images: statistics, the three plain comparison kernels and
// the 8-bit derivative image. Everything is integer arithmetic, so totals do not depend on the
// order of the sums; 16-bit lane accumulators are emptied before they could overflow.
#include "smallburryimage_kernels.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/error.hpp"
#include "quv/video/sharr_rows.hpp"
#include "smallburryimage.hpp"

namespace kst {

namespace {

inline uint32_t sumLanes(uint32x4_t v) {
  const uint32x2_t s = vadd_u32(vget_low_u32(v), vget_high_u32(v));
  return vget_lane_u32(vpadd_u32(s, s), 0);
}

// A byte kernel K sums a term of each byte pair: step adds the terms of 16 pairs to a lane
// accumulator (Acc) that holds kFlushBytes bytes' terms before flush moves it into 32-bit lanes;
// padA and padB are bytes whose term is 0; one is the term of a single pair. A kernel that is not
// kPaired reads only the first row of each pair.
template <typename K>
uint32_t reduceBytes(const sbi::RowPairs& r, const K& k) {
  static_assert(K::kFlushBytes >= 64, "the tail of a row (below 64 bytes) fits one accumulator");
  uint32x4_t total = vdupq_n_u32(0);
  uint32_t rest = 0;
  const int n = r.bytes;
  for (int y = 0; y < r.rows; ++y) {
    const uint8_t* a = r.a + y * r.stepA;
    const uint8_t* b = K::kPaired ? r.b + y * r.stepB : a;
    int x = 0;
    // Runs of 64g bytes as two halves of 32g walked side by side, each pointer read once a step
    // (so that it advances with its load), 16 bytes to each of four accumulators; a run ends
    // before any of them holds more than kFlushBytes bytes' terms. A sum does not depend on the
    // order of its bytes, so the de-interleaving load serves as a 32-byte one.
    while (x + 64 <= n) {
      const int g = std::min((n - x) / 64, int(K::kFlushBytes / 16));
      const uint8_t* pa0 = a + x;
      const uint8_t* pb0 = b + x;
      const uint8_t* pa1 = pa0 + 32 * g;
      const uint8_t* pb1 = pb0 + 32 * g;
      const uint8_t* const stop = pa1;
      typename K::Acc acc0 = k.zero(), acc1 = k.zero(), acc2 = k.zero(), acc3 = k.zero();
      do {
        const uint8x16x2_t va0 = vld2q_u8(pa0), vb0 = K::kPaired ? vld2q_u8(pb0) : va0;
        const uint8x16x2_t va1 = vld2q_u8(pa1), vb1 = K::kPaired ? vld2q_u8(pb1) : va1;
        pa0 += 32;
        pb0 += 32;
        pa1 += 32;
        pb1 += 32;
        acc0 = k.step(acc0, va0.val[0], vb0.val[0]);
        acc1 = k.step(acc1, va0.val[1], vb0.val[1]);
        acc2 = k.step(acc2, va1.val[0], vb1.val[0]);
        acc3 = k.step(acc3, va1.val[1], vb1.val[1]);
      } while (pa0 < stop);
      x += 64 * g;
      total = k.flush(k.flush(k.flush(k.flush(total, acc0), acc1), acc2), acc3);
    }
    if (x + 8 <= n) {
      typename K::Acc acc = k.zero();
      for (; x + 16 <= n; x += 16) {
        const uint8x16_t va = vld1q_u8(a + x), vb = K::kPaired ? vld1q_u8(b + x) : va;
        acc = k.step(acc, va, vb);
      }
      if (x + 8 <= n) {
        const uint8x16_t va = vcombine_u8(vld1_u8(a + x), vdup_n_u8(k.padA));
        const uint8x16_t vb = K::kPaired ? vcombine_u8(vld1_u8(b + x), vdup_n_u8(k.padB)) : va;
        acc = k.step(acc, va, vb);
        x += 8;
      }
      total = k.flush(total, acc);
    }
    for (; x < n; ++x) rest += k.one(a[x], b[x]);
  }
  return sumLanes(total) + rest;
}

// Terms that fit 16-bit lanes for kFlushBytes bytes.
struct SumK {
  typedef uint16x8_t Acc;
  enum { kFlushBytes = 2048 };  // 128 steps of at most 2 x 255 a lane
  static constexpr bool kPaired = false;
  uint8_t padA = 0, padB = 0;
  Acc zero() const { return vdupq_n_u16(0); }
  Acc step(Acc s, uint8x16_t a, uint8x16_t) const { return vpadalq_u8(s, a); }
  uint32x4_t flush(uint32x4_t t, Acc s) const { return vpadalq_u16(t, s); }
  uint32_t one(int a, int) const { return uint32_t(a); }
};

struct SadK : SumK {
  static constexpr bool kPaired = true;
  Acc step(Acc s, uint8x16_t a, uint8x16_t b) const { return vpadalq_u8(s, vabdq_u8(a, b)); }
  uint32_t one(int a, int b) const { return uint32_t(std::abs(a - b)); }
};

// |a - b - offset| for |offset| <= 30 is at most 285, twice a lane and step: signed 16-bit lanes
// take 57 steps.
struct ZmsadK {
  typedef int16x8_t Acc;
  enum { kFlushBytes = 896 };  // 56 steps
  static constexpr bool kPaired = true;
  int offset;
  uint8_t padA, padB;  // padA - padB = offset
  explicit ZmsadK(int o) : offset(o), padA(uint8_t(std::max(o, 0))), padB(uint8_t(std::max(-o, 0))) {}
  Acc zero() const { return vdupq_n_s16(0); }
  Acc step(Acc s, uint8x16_t a, uint8x16_t b) const {
    const int16x8_t o = vdupq_n_s16(int16_t(offset));
    s = vabaq_s16(s, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(a), vget_low_u8(b))), o);
    return vabaq_s16(s, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(a), vget_high_u8(b))), o);
  }
  uint32x4_t flush(uint32x4_t t, Acc s) const { return vpadalq_u16(t, vreinterpretq_u16_s16(s)); }
  uint32_t one(int a, int b) const { return uint32_t(std::abs(a - b - offset)); }
};

// Products go to 32-bit lanes at once; unpaired, the squares of the first bytes.
template <bool Paired>
struct ProductK {
  typedef uint32x4_t Acc;
  enum { kFlushBytes = INT_MAX };
  static constexpr bool kPaired = Paired;
  uint8_t padA = 0, padB = 0;
  Acc zero() const { return vdupq_n_u32(0); }
  Acc step(Acc s, uint8x16_t a, uint8x16_t b) const {
    s = vpadalq_u16(s, qor::neon_exact::mull_u8(vget_low_u8(a), vget_low_u8(b)));
    return vpadalq_u16(s, qor::neon_exact::mull_u8(vget_high_u8(a), vget_high_u8(b)));
  }
  uint32x4_t flush(uint32x4_t t, Acc s) const { return vaddq_u32(t, s); }
  uint32_t one(int a, int b) const { return uint32_t(a) * uint32_t(b); }
};

// The plain kernels' common check and walk.
template <typename K>
double pairTotal(const qor::Mat& img1, const qor::Mat& img2, const K& k) {
  QOR_Invariant(img1.total() == img2.total() && img1.type() == img2.type());
  return double(reduceBytes(sbi::rowPairs(img1, img2), k));
}

inline uint8_t derivByte(int d) { return uint8_t(std::min(std::max((d >> 4) + 128, 0), 255)); }

// dx = s[x + cn] - s[x - cn], dy = 3 (t[x - cn] + t[x + cn]) + 10 t[x], each stored as
// saturate((d >> 4) + 128) in interleaved pairs.
void horizontalPass(const int16_t* s, const int16_t* t, uint8_t* d, int n, int cn) {
  const int16x8_t three = vdupq_n_s16(3), ten = vdupq_n_s16(10), bias = vdupq_n_s16(128);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const int16x8_t dx = vsubq_s16(vld1q_s16(s + x + cn), vld1q_s16(s + x - cn));
    const int16x8_t dy =
        vmlaq_s16(vmulq_s16(vld1q_s16(t + x), ten), vaddq_s16(vld1q_s16(t + x - cn), vld1q_s16(t + x + cn)), three);
    uint8x8x2_t r;
    r.val[0] = vqmovun_s16(vaddq_s16(vshrq_n_s16(dx, 4), bias));
    r.val[1] = vqmovun_s16(vaddq_s16(vshrq_n_s16(dy, 4), bias));
    vst2_u8(d + 2 * x, r);
  }
  for (; x < n; ++x) {
    d[2 * x] = derivByte(s[x + cn] - s[x - cn]);
    d[2 * x + 1] = derivByte(3 * (t[x - cn] + t[x + cn]) + 10 * t[x]);
  }
}

}  // namespace

namespace sbi {

ByteSums byteSums(const qor::Mat& m, bool squares) {
  const RowPairs rows = rowPairs(m, m);
  ByteSums r;
  r.sum = reduceBytes(rows, SumK());
  if (squares) r.sqSum = reduceBytes(rows, ProductK<false>());
  return r;
}

}  // namespace sbi

double calcSAD(const qor::Mat& img1, const qor::Mat& img2) { return pairTotal(img1, img2, SadK()); }

double calcZMSAD(const qor::Mat& img1, const qor::Mat& img2, int offset) {
  return pairTotal(img1, img2, ZmsadK(std::min(std::max(offset, -30), 30)));
}

double calcCrossSum(const qor::Mat& img1, const qor::Mat& img2) { return pairTotal(img1, img2, ProductK<true>()); }

void calcSharrDeriv(const qor::Mat& _src, qor::Mat& dst) {
  // A header of its own keeps the pixels alive when dst is the source's own matrix.
  const qor::Mat src = _src;
  const int depth = src.depth(), cn = src.channels();
  QOR_Invariant(depth == CV_8U);
  QOR_Invariant(2 * cn <= CV_CN_MAX);
  dst.create(src.rows, src.cols, CV_MAKE_TYPE(CV_8U, 2 * cn));
  qor::sharrRows(src, [&](const int16_t* s, const int16_t* t, int y, int n, int c) {
    horizontalPass(s, t, dst.ptr(y), n, c);
  });
}

}  // namespace kst
