// Distances from one descriptor to a run of descriptors, and the whole-vector distances behind them.
#include <cmath>

#include "quv/core/stat_kernels.hpp"
#include "stat_simd.hpp"

namespace qor {

namespace {

// Terms of the float sums, one value and one vector at a time. Group inputs of at least exactFrom
// (or zero) keep the vector terms and their sums free of subnormals.
struct AbsTerm {
  static constexpr uint32_t exactFrom = stat::kExactDiff;
  static float of(float a, float b) { return std::fabs(a - b); }
  static float32x4_t of(float32x4_t a, float32x4_t b) { return vabsq_f32(vsubq_f32(a, b)); }
};
struct SquareTerm {
  static constexpr uint32_t exactFrom = stat::kExactDiffSquare;
  static float of(float a, float b) {
    float d = a - b;
    return d * d;
  }
  static float32x4_t of(float32x4_t a, float32x4_t b) {
    float32x4_t d = vsubq_f32(a, b);
    return vmulq_f32(d, d);
  }
};

// Which inputs of a float sum the vector groups test: both, only b (a is known to be exact in
// every group), or none, when a is known not to be and the sum runs on the scalar unit.
enum class Check { Both, OnlyB, Scalar };

// The inputs of every whole group of 16 at a are 0 or at least minBits in magnitude and finite.
inline bool groupsExact(const float* a, int n, uint32_t minBits) {
  stat::ExactLanes exact(minBits);
  for (int i = 0; i + 4 <= n / 16 * 16; i += 4) exact.add(vld1q_f32(a + i));
  return exact.ok();
}

// Float order: each group of 16 adds block l (elements 4l .. 4l + 3, left to right) to lane total
// T_l; then d = (T0 + T2) + (T1 + T3) and the remaining terms one by one. The vector lanes compute
// exactly that when no group input is tiny or not finite; they are tested once at the end, and a
// failed test sends every group through the scalar unit, which gives the same sums.
template <class Term, Check C = Check::Both>
float floatOrderSum(const float* a, const float* b, int n) {
  float d = 0;
  int i = 0;
  if (n >= 16) {
    const int whole = n / 16 * 16;
    float t[4] = {0, 0, 0, 0};
    bool vector = C != Check::Scalar;
    if (C != Check::Scalar) {
      float32x4_t acc = vdupq_n_f32(0);
      stat::ExactLanes exact(Term::exactFrom);
      for (; i < whole; i += 16) {
        // Lane l of val[k] holds element 4l + k of the group.
        float32x4x4_t va = vld4q_f32(a + i), vb = vld4q_f32(b + i);
        for (int k = 0; k < 4; ++k) {
          if (C == Check::Both) exact.add(va.val[k]);
          exact.add(vb.val[k]);
        }
        float32x4_t s = vaddq_f32(Term::of(va.val[0], vb.val[0]), Term::of(va.val[1], vb.val[1]));
        s = vaddq_f32(s, Term::of(va.val[2], vb.val[2]));
        s = vaddq_f32(s, Term::of(va.val[3], vb.val[3]));
        acc = vaddq_f32(acc, s);
      }
      vector = exact.ok();
      if (vector) vst1q_f32(t, acc);
    }
    if (!vector) {
      for (i = 0; i < whole; i += 16) {
        for (int l = 0; l < 4; ++l) {
          const int j = i + 4 * l;
          float s = Term::of(a[j], b[j]) + Term::of(a[j + 1], b[j + 1]);
          s = s + Term::of(a[j + 2], b[j + 2]);
          t[l] = t[l] + (s + Term::of(a[j + 3], b[j + 3]));
        }
      }
    }
    d = (t[0] + t[2]) + (t[1] + t[3]);
  }
  for (; i < n; ++i) d = d + Term::of(a[i], b[i]);
  return d;
}

// Byte order with single-precision sums of the exact integer terms |a - b| or (a - b)^2: each group
// of 64 sums, per lane l, the terms 16Q + 4l + k (k outer, Q inner) into S_l and adds S_l to T_l;
// then d = (T0 + T2) + (T1 + T3), whole blocks as ((e0 + e1) + e2) + e3, then single terms.
template <bool SQUARES>
float byteOrderSum(const uchar* a, const uchar* b, int n) {
  auto e = [a, b](int i) {
    int t = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    return float(SQUARES ? t * t : t);
  };
  float d = 0;
  int i = 0;
  if (n >= 64) {
    float32x4_t acc = vdupq_n_f32(0);
    for (; i + 64 <= n; i += 64) {
      // Lane 4Q + l of val[k] holds element 16Q + 4l + k of the group.
      uint8x16x4_t va = vld4q_u8(a + i), vb = vld4q_u8(b + i);
      float32x4_t s = vdupq_n_f32(0);
      for (int k = 0; k < 4; ++k) {
        uint8x16_t m = vabdq_u8(va.val[k], vb.val[k]);
        uint8x8_t lo = vget_low_u8(m), hi = vget_high_u8(m);
        uint16x8_t w0 = SQUARES ? vmull_u8(lo, lo) : vmovl_u8(lo);
        uint16x8_t w1 = SQUARES ? vmull_u8(hi, hi) : vmovl_u8(hi);
        s = vaddq_f32(s, vcvtq_f32_u32(vmovl_u16(vget_low_u16(w0))));
        s = vaddq_f32(s, vcvtq_f32_u32(vmovl_u16(vget_high_u16(w0))));
        s = vaddq_f32(s, vcvtq_f32_u32(vmovl_u16(vget_low_u16(w1))));
        s = vaddq_f32(s, vcvtq_f32_u32(vmovl_u16(vget_high_u16(w1))));
      }
      acc = vaddq_f32(acc, s);
    }
    float t[4];
    vst1q_f32(t, acc);
    d = (t[0] + t[2]) + (t[1] + t[3]);
  }
  for (; i + 4 <= n; i += 4) d = d + (((e(i) + e(i + 1)) + e(i + 2)) + e(i + 3));
  for (; i < n; ++i) d = d + e(i);
  return d;
}

// dist[j] for each train descriptor j: the none value where the mask excludes it.
template <typename Src, typename Dst, class Dist>
inline void batchRows(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                      const uchar* mask, Dst none, Dist distance) {
  const Src* query = reinterpret_cast<const Src*>(src1row);
  Dst* out = reinterpret_cast<Dst*>(dist);
  for (int j = 0; j < nvecs; ++j)
    out[j] = mask && !mask[j] ? none
                              : distance(query, reinterpret_cast<const Src*>(src2 + size_t(j) * step2), len);
}

}  // namespace

int normL1(const uchar* a, const uchar* b, int n) {
  return n > 0 ? int(stat::sumMagnitudes<true>(a, b, size_t(n))) : 0;
}

float normL1(const float* a, const float* b, int n) { return floatOrderSum<AbsTerm>(a, b, n); }

float normL2Sqr(const float* a, const float* b, int n) { return floatOrderSum<SquareTerm>(a, b, n); }

namespace {

// Counts of the 32 bits of each byte pair of one train row against the query, as 16 lanes of 0..16.
inline uint8x16_t rowBitCounts(const uint8x16x2_t& q, const uchar* b) {
  // The de-interleaving load reads 32 bytes at once; both rows are split the same way.
  const uint8x16x2_t t = vld2q_u8(b);
  return vaddq_u8(vcntq_u8(veorq_u8(q.val[0], t.val[0])), vcntq_u8(veorq_u8(q.val[1], t.val[1])));
}

// The 16 lanes of a row summed pairwise into 8.
inline uint8x8_t halved(uint8x16_t c) { return vpadd_u8(vget_low_u8(c), vget_high_u8(c)); }

// Four train rows from b: their lane counts summed pairwise together, two lanes a row (at most 128
// each), in row order.
inline uint8x8_t fourRows(const uint8x16x2_t& q, const uchar* b, size_t step) {
  const uint8x8_t c0 = halved(rowBitCounts(q, b)), c1 = halved(rowBitCounts(q, b + step));
  const uint8x8_t c2 = halved(rowBitCounts(q, b + 2 * step)), c3 = halved(rowBitCounts(q, b + 3 * step));
  return vpadd_u8(vpadd_u8(c0, c1), vpadd_u8(c2, c3));
}

}  // namespace

void batchDistHamming(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                      const uchar* mask) {
  if (len == 32) {
    // 32-byte descriptors, the matcher's case: the query stays in registers; unmasked, four train
    // rows at a time have their distances formed and stored together.
    const uint8x16x2_t q = vld2q_u8(src1row);
    uint32_t* out = reinterpret_cast<uint32_t*>(dist);
    int j = 0;
    if (!mask)
      for (; j + 4 <= nvecs; j += 4)
        vst1q_u32(out + j, vmovl_u16(vpaddl_u8(fourRows(q, src2 + size_t(j) * step2, step2))));
    for (; j < nvecs; ++j) {
      if (mask && !mask[j]) {
        out[j] = uint32_t(kBatchDistNoneInt);
        continue;
      }
      const uint32x2_t t = vpaddl_u16(vpaddl_u8(halved(rowBitCounts(q, src2 + size_t(j) * step2))));
      vst1_lane_u32(out + j, vpadd_u32(t, t), 0);
    }
    return;
  }
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneInt,
                   [](const uchar* a, const uchar* b, int n) { return stat::hamming(a, b, n); });
}

void batchDistHamming2(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask) {
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneInt,
                   [](const uchar* a, const uchar* b, int n) { return normHammingCell2(a, b, n); });
}

void batchDistL1_8u32s(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask) {
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneInt,
                   [](const uchar* a, const uchar* b, int n) { return normL1(a, b, n); });
}

void batchDistL2Sqr_8u32s(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                          uchar* dist, const uchar* mask) {
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneInt,
                   [](const uchar* a, const uchar* b, int n) {
                     return n > 0 ? int(stat::sumSquares<true>(a, b, size_t(n))) : 0;
                   });
}

void batchDistL1_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask) {
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneFloat,
                   [](const uchar* a, const uchar* b, int n) { return byteOrderSum<false>(a, b, n); });
}

void batchDistL2Sqr_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                          uchar* dist, const uchar* mask) {
  batchRows<uchar>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneFloat,
                   [](const uchar* a, const uchar* b, int n) { return byteOrderSum<true>(a, b, n); });
}

void batchDistL2_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask) {
  batchRows<uchar>(
      src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneFloat,
      [](const uchar* a, const uchar* b, int n) { return std::sqrt(byteOrderSum<true>(a, b, n)); });
}

// The query's groups are tested once for all train rows.
template <class Term, bool Root>
void batchFloatRows(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                    const uchar* mask) {
  auto rows = [&](auto sum) {
    batchRows<float>(src1row, src2, step2, nvecs, len, dist, mask, kBatchDistNoneFloat,
                     [sum](const float* a, const float* b, int n) {
                       const float d = sum(a, b, n);
                       return Root ? std::sqrt(d) : d;
                     });
  };
  if (groupsExact(reinterpret_cast<const float*>(src1row), len, Term::exactFrom))
    rows(floatOrderSum<Term, Check::OnlyB>);
  else
    rows(floatOrderSum<Term, Check::Scalar>);
}

void batchDistL1_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                     const uchar* mask) {
  batchFloatRows<AbsTerm, false>(src1row, src2, step2, nvecs, len, dist, mask);
}

void batchDistL2Sqr_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                        uchar* dist, const uchar* mask) {
  batchFloatRows<SquareTerm, false>(src1row, src2, step2, nvecs, len, dist, mask);
}

void batchDistL2_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                     const uchar* mask) {
  batchFloatRows<SquareTerm, true>(src1row, src2, step2, nvecs, len, dist, mask);
}

}  // namespace qor
