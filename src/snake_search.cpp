// The side search of the edge snake: edge responses across one side, the best shift of its two
// end points, and the least-squares refit through its strongest edge points.
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "snake.hpp"
#include "snake_kernels.hpp"

namespace kst {

namespace {

// Lanes 0 .. 8 Halves - 1 of the rows, two rows a pass.
template <int Halves>
void addRows(const int16_t* base, const int* offsets, int n, int run, int32_t sums[16]) {
  int32x4_t s[4];
  for (int j = 0; j < 4; ++j) s[j] = vld1q_s32(sums + 4 * j);
  for (int i = 0; i < n;) {
    const int end = n - i < run ? n : i + run;
    int16x8_t a[2] = {vdupq_n_s16(0), vdupq_n_s16(0)}, b[2] = {vdupq_n_s16(0), vdupq_n_s16(0)};
    for (; i + 2 <= end; i += 2) {
      const int16_t* p = base + offsets[i];
      const int16_t* q = base + offsets[i + 1];
      for (int h = 0; h < Halves; ++h) {
        a[h] = vaddq_s16(a[h], vld1q_s16(p + 8 * h));
        b[h] = vaddq_s16(b[h], vld1q_s16(q + 8 * h));
      }
    }
    if (i < end) {
      const int16_t* p = base + offsets[i++];
      for (int h = 0; h < Halves; ++h) a[h] = vaddq_s16(a[h], vld1q_s16(p + 8 * h));
    }
    for (int h = 0; h < Halves; ++h) {
      s[2 * h] = vaddw_s16(vaddw_s16(s[2 * h], vget_low_s16(a[h])), vget_low_s16(b[h]));
      s[2 * h + 1] = vaddw_s16(vaddw_s16(s[2 * h + 1], vget_high_s16(a[h])), vget_high_s16(b[h]));
    }
  }
  for (int j = 0; j < 4; ++j) vst1q_s32(sums + 4 * j, s[j]);
}

}  // namespace

void addShiftedRows(const int16_t* base, const int* offsets, int n, int run, int lanes, int32_t sums[16]) {
  if (lanes <= 8)
    addRows<1>(base, offsets, n, run, sums);
  else
    addRows<2>(base, offsets, n, run, sums);
}

void walkOffsets(const int* base, int extra, int n, int delta, int step, int count, int* off) {
  // Lane j starts at index j * step and moves on by 4 * step: quotient and remainder by count,
  // from one division and additions with carry.
  const uint64_t inc = uint64_t(std::llabs(int64_t(delta))) * uint64_t(step);
  const uint32_t c = uint32_t(count);
  const bool narrow = inc <= UINT32_MAX;
  const uint32_t q1 = narrow ? uint32_t(inc) / c : uint32_t(inc / c);
  const uint32_t r1 = narrow ? uint32_t(inc) % c : uint32_t(inc % c);
  uint32_t q0[5], r0[5];
  q0[0] = r0[0] = 0;
  for (int j = 1; j <= 4; ++j) {
    q0[j] = q0[j - 1] + q1;
    r0[j] = r0[j - 1] + r1;
    if (r0[j] >= c) {
      r0[j] -= c;
      ++q0[j];
    }
  }
  const uint32x4_t dq = vdupq_n_u32(q0[4]), dr = vdupq_n_u32(r0[4]);
  const uint32x4_t vc = vdupq_n_u32(c);
  const int32x4_t vextra = vdupq_n_s32(extra);
  uint32x4_t q = vld1q_u32(q0), r = vld1q_u32(r0);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const int32x4_t sq = vreinterpretq_s32_u32(q);
    const int32x4_t b = base ? vaddq_s32(vld1q_s32(base + i), vextra) : vextra;
    vst1q_s32(off + i, delta < 0 ? vsubq_s32(b, sq) : vaddq_s32(b, sq));
    q = vaddq_u32(q, dq);
    r = vaddq_u32(r, dr);
    const uint32x4_t carry = vcgeq_u32(r, vc);
    r = vsubq_u32(r, vandq_u32(carry, vc));
    q = vsubq_u32(q, carry);
  }
  uint32_t rest[4];
  vst1q_u32(rest, q);
  for (int j = 0; i < n; ++i, ++j) off[i] = (base ? base[i] : 0) + extra + (delta < 0 ? -int(rest[j]) : int(rest[j]));
}

// A line a x + b y = c through p and q, normalised, with b > 0 (or b = 0 and c >= 0).
void sideLine(float px, float py, float qx, float qy, float* line) {
  float a = qy - py, b = px - qx;
  float c = a * px + b * py;
  const float k = 1.f / std::max(std::sqrt(a * a + b * b), FLT_EPSILON);
  a *= k;
  b *= k;
  c *= k;
  if (b < 0 || (std::fabs(b) < FLT_EPSILON && c < 0)) {
    a = -a;
    b = -b;
    c = -c;
  }
  line[0] = a;
  line[1] = b;
  line[2] = c;
}

namespace {

// The filter of one whole window, positions k = 0..15 in two vectors: D = S[k] + S[k + 2h] -
// 2 S[k + h], r = sign D (signed model) or |D|, B[k] = min(r, cap h) (lanes beyond 2R land in the
// row's spare room), and the largest r above 0 with its first position among k <= 2R.
struct Responses16 {
  int h;
  bool useSign;
  int16x8_t sign, cap;
  // Lanes k <= 2R of the two vectors.
  uint16x8_t kept0, kept1;

  Responses16(int h_, int R, bool useSign_, int16_t sign_, int16_t capH)
      : h(h_), useSign(useSign_), sign(vdupq_n_s16(sign_)), cap(vdupq_n_s16(capH)) {
    int16_t first[8];
    for (int j = 0; j < 8; ++j) first[j] = int16_t(j);
    const int16x8_t k0 = vld1q_s16(first), last = vdupq_n_s16(int16_t(2 * R));
    kept0 = vcleq_s16(k0, last);
    kept1 = vcleq_s16(vaddq_s16(k0, vdupq_n_s16(8)), last);
  }

  int16x8_t response(const int16_t* S) const {
    const int16x8_t d = vsubq_s16(vaddq_s16(vld1q_s16(S), vld1q_s16(S + 2 * h)), vshlq_n_s16(vld1q_s16(S + h), 1));
    return useSign ? vmulq_s16(d, sign) : vabsq_s16(d);
  }

  void operator()(const int16_t* S, int16_t* Bi, int& best, int& kstar) const {
    const int16x8_t r0 = response(S), r1 = response(S + 8);
    vst1q_s16(Bi, vminq_s16(r0, cap));
    vst1q_s16(Bi + 8, vminq_s16(r1, cap));
    const int16x8_t low = vdupq_n_s16(INT16_MIN);
    const int16x8_t m0 = vbslq_s16(kept0, r0, low), m1 = vbslq_s16(kept1, r1, low);
    const int16x8_t m = vmaxq_s16(m0, m1);
    int16x4_t p = vpmax_s16(vget_low_s16(m), vget_high_s16(m));
    p = vpmax_s16(p, p);
    p = vpmax_s16(p, p);
    const int top = vget_lane_s16(p, 0);
    if (top <= 0) return;
    best = top;
    // The first lane holding the largest value.
    const int16x8_t t = vdupq_n_s16(int16_t(top));
    const uint8x16_t eq = vcombine_u8(vmovn_u16(vceqq_s16(m0, t)), vmovn_u16(vceqq_s16(m1, t)));
    const uint64x2_t halves = vreinterpretq_u64_u8(eq);
    const uint64_t lo = vgetq_lane_u64(halves, 0), hi = vgetq_lane_u64(halves, 1);
    kstar = lo ? __builtin_ctzll(lo) / 8 : 8 + __builtin_ctzll(hi) / 8;
  }
};

// S[0] = 0 and S[j + 1] = the sum of the first j + 1 of the 32 bytes lo, hi, in 16 bits.
inline void prefixSums32(uint8x16_t lo, uint8x16_t hi, int16_t* S) {
  const uint16x8_t zero = vdupq_n_u16(0);
  uint16x8_t v[4] = {vmovl_u8(vget_low_u8(lo)), vmovl_u8(vget_high_u8(lo)), vmovl_u8(vget_low_u8(hi)),
                     vmovl_u8(vget_high_u8(hi))};
  uint16x8_t carry = zero;
  S[0] = 0;
  for (int j = 0; j < 4; ++j) {
    uint16x8_t x = v[j];
    x = vaddq_u16(x, vextq_u16(zero, x, 7));
    x = vaddq_u16(x, vextq_u16(zero, x, 6));
    x = vaddq_u16(x, vextq_u16(zero, x, 4));
    x = vaddq_u16(x, carry);
    vst1q_s16(S + 1 + 8 * j, vreinterpretq_s16_u16(x));
    carry = vdupq_n_u16(vgetq_lane_u16(x, 7));
  }
}

// The responses of one profile at across coordinate c, on the line `along` of the major axis:
// its window c - W .. c + W - 1 summed (pixels outside the image count 0), each filter position
// k with its whole box in the window filtered into row Bi, and the largest response above 0 with
// its first position.
class ProfileFilter {
 public:
  // clearRows: the rows of B come uncleared (every search reads 16 values a row at most, 2 R < 16).
  ProfileFilter(const qor::Mat& img, bool steep, int h, int R, bool useSign, int sgn, int16_t capH, bool clearRows)
      : clearRows_(clearRows), img_(img), steep_(steep), h_(h), R_(R), W_(h + R), limit_(steep ? img.cols : img.rows),
        pstep_(steep ? 1 : ptrdiff_t(img.step)), useSign_(useSign), sgn_(sgn), capH_(capH),
        vectorRows_(2 * R + 1 <= 16), vectorWindow_(vectorRows_ && 2 * W_ <= 32 && 2 * h <= 16),
        responses_(h, R, useSign, int16_t(sgn), capH) {
    uint8_t k[32];
    for (int j = 0; j < 32; ++j) k[j] = j < 2 * W_ ? 0xFF : 0;
    keep_[0] = vld1q_u8(k);
    keep_[1] = vld1q_u8(k + 16);
  }

  void operator()(int c, int along, int16_t* Bi, int& best, int& kstar) const {
    const int start = c - W_;
    if (vectorWindow_ && start >= 0 && c + W_ <= limit_) {
      // Sums and filter as vectors.
      const qor::uchar* p = steep_ ? img_.ptr<qor::uchar>(along) + start : img_.ptr<qor::uchar>(start) + along;
      uint8x16_t lo, hi;
      if (steep_ && start + 32 <= limit_) {
        lo = vld1q_u8(p);
        hi = vld1q_u8(p + 16);
      } else {
        uint8_t window[32];
        gather(p, window);
        lo = vld1q_u8(window);
        hi = vld1q_u8(window + 16);
      }
      int16_t S[33];
      prefixSums32(vandq_u8(lo, keep_[0]), vandq_u8(hi, keep_[1]), S);
      responses_(S, Bi, best, kstar);
      // The last position's box ends on the far border, where no shifted side is read.
      if (c + W_ == limit_) Bi[2 * R_] = 0;
      return;
    }
    partial(c, along, Bi, best, kstar);
  }

  // Eight profiles i .. i + 7 at one across coordinate c, on the lines along0 + j alongStep of the
  // major axis, as vectors across the profiles: their window sums, filters and largest
  // responses, each row j of B0 (rows stride apart) written as operator() writes it. False
  // (nothing written) where the block's window does not lie wholly in the image.
  bool block8(int c, int along0, int alongStep, int16_t* B0, size_t stride, int16_t* best, int16_t* kstar) const {
    const int start = c - W_;
    if (!vectorWindow_ || start < 0 || c + W_ > limit_) return false;
    // G[m] = the sum of the window's first m pixels, 16 bits a lane.
    uint16x8_t G[33];
    if (!(steep_ ? gatherRows(start, along0, alongStep, G) : gatherColumns(start, along0, alongStep, G))) return false;
    const int16x8_t sign = vdupq_n_s16(int16_t(sgn_)), cap = vdupq_n_s16(capH_);
    int16x8_t bestv = vdupq_n_s16(0), kv = vdupq_n_s16(-1);
    int16x8_t out[16];
    const int h = h_, last = 2 * R_;
    for (int k = 0; k <= last; ++k) {
      const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(vaddq_u16(G[k], G[k + 2 * h])),
                                    vreinterpretq_s16_u16(vshlq_n_u16(G[k + h], 1)));
      const int16x8_t r = useSign_ ? vmulq_s16(d, sign) : vabsq_s16(d);
      out[k] = vminq_s16(r, cap);
      const uint16x8_t gt = vcgtq_s16(r, bestv);
      bestv = vbslq_s16(gt, r, bestv);
      kv = vbslq_s16(gt, vdupq_n_s16(int16_t(k)), kv);
    }
    if (c + W_ == limit_) out[last] = vdupq_n_s16(0);
    // Positions past 2 R are stored as 0.
    store8x8(out, last + 1, B0, stride);
    store8x8(out + 8, last + 1 - 8, B0 + 8, stride);
    vst1q_s16(best, bestv);
    vst1q_s16(kstar, kv);
    return true;
  }

 private:
  // Row j of B0 gets lane j of v[0 .. 7], v[k] read as 0 from k = valid on.
  static void store8x8(const int16x8_t* in, int valid, int16_t* B0, size_t stride) {
    const int16x8_t zero = vdupq_n_s16(0);
    int16x8_t v[8];
    for (int k = 0; k < 8; ++k) v[k] = k < valid ? in[k] : zero;
    const int16x8x2_t t01 = vtrnq_s16(v[0], v[1]), t23 = vtrnq_s16(v[2], v[3]);
    const int16x8x2_t t45 = vtrnq_s16(v[4], v[5]), t67 = vtrnq_s16(v[6], v[7]);
    const int32x4x2_t u0 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[0]), vreinterpretq_s32_s16(t23.val[0]));
    const int32x4x2_t u1 = vtrnq_s32(vreinterpretq_s32_s16(t01.val[1]), vreinterpretq_s32_s16(t23.val[1]));
    const int32x4x2_t u2 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[0]), vreinterpretq_s32_s16(t67.val[0]));
    const int32x4x2_t u3 = vtrnq_s32(vreinterpretq_s32_s16(t45.val[1]), vreinterpretq_s32_s16(t67.val[1]));
    // Rows 0, 1, 2, 3 in the low halves of u0[0], u1[0], u0[1], u1[1]; rows 4 .. 7 in the high ones;
    // the same with u2, u3 for lanes 4 .. 7 of each row.
    const int32x4_t lo[4] = {u0.val[0], u1.val[0], u0.val[1], u1.val[1]};
    const int32x4_t hi[4] = {u2.val[0], u3.val[0], u2.val[1], u3.val[1]};
    for (int j = 0; j < 4; ++j) {
      vst1q_s16(B0 + j * stride, vreinterpretq_s16_s32(vcombine_s32(vget_low_s32(lo[j]), vget_low_s32(hi[j]))));
      vst1q_s16(B0 + (j + 4) * stride,
                vreinterpretq_s16_s32(vcombine_s32(vget_high_s32(lo[j]), vget_high_s32(hi[j]))));
    }
  }

  // G[m] lane j = the sum of the first m pixels of the window of profile j: a steep side's rows
  // along0 + j alongStep, from column start, transposed.
  bool gatherRows(int start, int along0, int alongStep, uint16x8_t* G) const {
    const int n2 = 2 * W_;
    uint8x8_t px[32];
    // The second 16 pixels from 16 on, or, near the row's end, the last 16 of the window (the
    // window ends in the image).
    const int o2 = start + 32 <= limit_ ? 16 : n2 - 16;
    const int groups = n2 > 16 ? 2 : 1;
    if (start + 16 > limit_) return false;
    uint8x16_t r[8][2];
    for (int j = 0; j < 8; ++j) {
      const qor::uchar* p = img_.ptr<qor::uchar>(along0 + j * alongStep) + start;
      r[j][0] = vld1q_u8(p);
      r[j][1] = groups == 2 ? vld1q_u8(p + o2) : r[j][0];
    }
    for (int g = 0; g < groups; ++g) {
      const uint8x16x2_t a01 = vtrnq_u8(r[0][g], r[1][g]), a23 = vtrnq_u8(r[2][g], r[3][g]);
      const uint8x16x2_t a45 = vtrnq_u8(r[4][g], r[5][g]), a67 = vtrnq_u8(r[6][g], r[7][g]);
      const uint16x8x2_t b0 = vtrnq_u16(vreinterpretq_u16_u8(a01.val[0]), vreinterpretq_u16_u8(a23.val[0]));
      const uint16x8x2_t b1 = vtrnq_u16(vreinterpretq_u16_u8(a01.val[1]), vreinterpretq_u16_u8(a23.val[1]));
      const uint16x8x2_t b2 = vtrnq_u16(vreinterpretq_u16_u8(a45.val[0]), vreinterpretq_u16_u8(a67.val[0]));
      const uint16x8x2_t b3 = vtrnq_u16(vreinterpretq_u16_u8(a45.val[1]), vreinterpretq_u16_u8(a67.val[1]));
      const uint32x4x2_t c0 = vtrnq_u32(vreinterpretq_u32_u16(b0.val[0]), vreinterpretq_u32_u16(b2.val[0]));
      const uint32x4x2_t c1 = vtrnq_u32(vreinterpretq_u32_u16(b1.val[0]), vreinterpretq_u32_u16(b3.val[0]));
      const uint32x4x2_t c2 = vtrnq_u32(vreinterpretq_u32_u16(b0.val[1]), vreinterpretq_u32_u16(b2.val[1]));
      const uint32x4x2_t c3 = vtrnq_u32(vreinterpretq_u32_u16(b1.val[1]), vreinterpretq_u32_u16(b3.val[1]));
      // Column m of the 16 in the low (m < 8) or high half of c0[0], c1[0], c2[0], c3[0], c0[1], ...
      const uint32x4_t cols[8] = {c0.val[0], c1.val[0], c2.val[0], c3.val[0], c0.val[1], c1.val[1], c2.val[1], c3.val[1]};
      // Group 1 may overlap group 0: the shared positions hold the same pixels.
      uint8x8_t* to = px + (g == 0 ? 0 : o2);
      for (int m = 0; m < 8; ++m) {
        to[m] = vget_low_u8(vreinterpretq_u8_u32(cols[m]));
        to[8 + m] = vget_high_u8(vreinterpretq_u8_u32(cols[m]));
      }
    }
    G[0] = vdupq_n_u16(0);
    for (int m = 0; m < n2; ++m) G[m + 1] = vaddw_u8(G[m], px[m]);
    return true;
  }

  // G[m] lane j = the sum of the first m pixels of the window of profile j: a flat side's columns
  // along0 + j alongStep, from row start.
  bool gatherColumns(int start, int along0, int alongStep, uint16x8_t* G) const {
    const int n2 = 2 * W_;
    const int step = std::abs(alongStep);
    const int first = alongStep > 0 ? along0 : along0 + 7 * alongStep;
    if (step > 4 || first + 8 * step > img_.cols) return false;
    const qor::uchar* p = img_.ptr<qor::uchar>(start) + first;
    const ptrdiff_t pitch = pstep_;
    const bool reverse = alongStep < 0;
    switch (step) {
      case 1: columns<1>(p, pitch, n2, reverse, G); break;
      case 2: columns<2>(p, pitch, n2, reverse, G); break;
      case 3: columns<3>(p, pitch, n2, reverse, G); break;
      default: columns<4>(p, pitch, n2, reverse, G); break;
    }
    return true;
  }

  // G[m + 1] = G[m] + every Step-th pixel of row m from p (in reverse order when asked), G[0] = 0.
  template <int Step>
  static void columns(const qor::uchar* p, ptrdiff_t pitch, int n2, bool reverse, uint16x8_t* G) {
    const auto load = [](const qor::uchar* q) {
      if (Step == 1) return vld1_u8(q);
      if (Step == 2) return vld2_u8(q).val[0];
      if (Step == 3) return vld3_u8(q).val[0];
      return vld4_u8(q).val[0];
    };
    uint16x8_t acc = vdupq_n_u16(0);
    G[0] = acc;
    if (reverse)
      for (int m = 0; m < n2; ++m, p += pitch) G[m + 1] = acc = vaddw_u8(acc, vrev64_u8(load(p)));
    else
      for (int m = 0; m < n2; ++m, p += pitch) G[m + 1] = acc = vaddw_u8(acc, load(p));
  }

  // The 2W window pixels of a column (the rest of the 32 is masked off).
  void gather(const qor::uchar* p, uint8_t* window) const {
    // The vector path runs for windows of at most 32 pixels only; the bound says so to the compiler.
    const int n = std::min(2 * W_, 32);
    int j = 0;
    for (; j + 4 <= n; j += 4, p += 4 * pstep_) {
      window[j] = p[0];
      window[j + 1] = p[pstep_];
      window[j + 2] = p[2 * pstep_];
      window[j + 3] = p[3 * pstep_];
    }
    for (; j < n; ++j, p += pstep_) window[j] = *p;
  }

  // A window that the image cuts, or one too wide for the vectors.
  __attribute__((noinline)) void partial(int c, int along, int16_t* Bi, int& best, int& kstar) const {
    const int W = W_, h = h_, R = R_;
    // Rows that the caller did not clear: the positions written below are some of the 16.
    if (clearRows_) std::fill(Bi, Bi + 16, int16_t(0));
    const int start = std::max(c - W, 0), end = std::min(c + W, limit_);
    if (start >= end) return;
    const int j0 = start - (c - W), j1 = end - (c - W);
    const qor::uchar* p = steep_ ? img_.ptr<qor::uchar>(along) + start : img_.ptr<qor::uchar>(start) + along;
    int16_t S[129 + 16];
    for (int j = 0; j <= j0; ++j) S[j] = 0;
    int acc = 0;
    for (int j = j0; j < j1; ++j, p += pstep_) S[j + 1] = int16_t(acc += *p);
    const int kmax = end - c + R - h;
    if (vectorRows_ && j0 == 0 && kmax == 2 * R) {
      for (int j = j1 + 1; j <= j1 + 16; ++j) S[j] = int16_t(acc);
      responses_(S, Bi, best, kstar);
    } else {
      for (int k = j0; k <= kmax; ++k) {
        const int16_t D = int16_t(S[k] + S[k + 2 * h] - 2 * S[k + h]);
        const int16_t r = useSign_ ? int16_t(sgn_ * D) : int16_t(std::abs(int(D)));
        Bi[k] = r >= capH_ ? capH_ : r;
        if (r > best) {
          best = r;
          kstar = k;
        }
      }
    }
    if (end == limit_ && kmax >= j0) Bi[kmax] = 0;
  }

  bool clearRows_;
  const qor::Mat& img_;
  bool steep_;
  int h_, R_, W_, limit_;
  ptrdiff_t pstep_;
  bool useSign_;
  int sgn_;
  int16_t capH_;
  bool vectorRows_, vectorWindow_;
  Responses16 responses_;
  uint8x16_t keep_[2];
};

// Offsets whose shifted segment would leave any image: no profile of it can be read.
const int kFarShift = 1 << 20;

// Q[0] = 0 and Q[i + 1] = Q[i] + src[i] in 32 bits, columns 0 .. pitch - 1 (a multiple of 4) of
// each 16-bit row: the running column sums of the response rows.
void prefixRows(const int16_t* src, size_t srcStride, int n, int pitch, int32_t* Q) {
  int c = 0;
  for (; c + 8 <= pitch; c += 8) {
    int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
    int32_t* q = Q + c;
    vst1q_s32(q, lo);
    vst1q_s32(q + 4, hi);
    const int16_t* s = src + c;
    for (int i = 0; i < n; ++i, s += srcStride) {
      q += pitch;
      const int16x8_t v = vld1q_s16(s);
      lo = vaddw_s16(lo, vget_low_s16(v));
      hi = vaddw_s16(hi, vget_high_s16(v));
      vst1q_s32(q, lo);
      vst1q_s32(q + 4, hi);
    }
  }
  for (; c < pitch; c += 4) {
    int32x4_t acc = vdupq_n_s32(0);
    int32_t* q = Q + c;
    vst1q_s32(q, acc);
    const int16_t* s = src + c;
    for (int i = 0; i < n; ++i, s += srcStride) {
      q += pitch;
      acc = vaddw_s16(acc, vld1_s16(s));
      vst1q_s32(q, acc);
    }
  }
}

// The profiles at which trunc(v t / count), t = i step, changes (i < n, each once), then n;
// returns their number. The j-th change is at ceil(j count / (|v| step)), kept as a quotient q
// and a remainder r; the walk has at most n + 1 entries.
int walkBreaks(int v, int n, int step, int count, int* breaks) {
  const uint64_t dd = uint64_t(std::llabs(int64_t(v))) * uint64_t(step);
  int nb = 0;
  if (dd != 0 && dd <= UINT32_MAX) {
    const uint32_t D = uint32_t(dd), c = uint32_t(count);
    const uint32_t qs = c / D, rs = c - qs * D;
    uint32_t q = qs, r = rs;
    for (int next = int(q + (r != 0)); next < n; next = int(q + (r != 0))) {
      if (nb == 0 || breaks[nb - 1] != next) breaks[nb++] = next;
      q += qs;
      r += rs;
      if (r >= D) {
        r -= D;
        ++q;
      }
    }
  }
  breaks[nb] = n;
  return nb;
}

// The pieces of constant shift of the side shifted by d at its end: profile i (across
// coordinate cI[i], minor0 + trunc(a t / count), t = i step) is read at column shift
// trunc((a + d) t / count) - (cI[i] - minor0). baseBreaks lists the profiles whose cI differs from
// the one before, then n. piece(start, end) gets each piece's first profile and the one past its
// last, as offsets into the prefix rows plus the shift; returns their number, or -1 (with some
// pieces given) past limit pieces.
template <typename Piece>
inline int forShiftPieces(const int* baseBreaks, const int* cI, int minor0, int v, int n, int step, int count,
                          int pitch, int limit, Piece&& piece) {
  // The shifted walk's value sv = trunc(v t / count) changes first at profile next: the j-th
  // change is at ceil(j count / (|v| step)), kept as a quotient q and a remainder r.
  const int sign = v < 0 ? -1 : 1;
  const uint64_t dd = uint64_t(std::llabs(int64_t(v))) * uint64_t(step);
  if (dd > UINT32_MAX) return -1;
  const uint32_t D = uint32_t(dd), c = uint32_t(count);
  uint32_t qs = 0, rs = 0, q = 0, r = 0;
  int next = INT_MAX;
  if (D != 0) {
    qs = c / D;
    rs = c - qs * D;
    q = qs;
    r = rs;
    next = int(q + (r != 0));
  }
  int sv = 0, np = 0, ib = 0;
  for (int i = 0; i < n;) {
    while (baseBreaks[ib] <= i) ++ib;
    int e = std::min(next, baseBreaks[ib]);
    e = std::min(e, n);
    if (np == limit) return -1;
    const int shift = sv - (cI[i] - minor0);
    piece(i * pitch + shift, e * pitch + shift);
    ++np;
    i = e;
    while (next <= i) {
      sv += sign;
      q += qs;
      r += rs;
      if (r >= D) {
        r -= D;
        ++q;
      }
      next = int(q + (r != 0));
    }
  }
  return np;
}

// The pieces into starts and ends.
int shiftPieces(const int* baseBreaks, const int* cI, int minor0, int v, int n, int step, int count, int pitch,
                int limit, int* starts, int* ends) {
  int np = 0;
  return forShiftPieces(baseBreaks, cI, minor0, v, n, step, count, pitch, limit, [&](int s, int e) {
    starts[np] = s;
    ends[np] = e;
    ++np;
  });
}

// sums[j] = the sum over the pieces of Q[end + j] - Q[start + j] (and counts[j] the same of VQ
// when VQ is given), j < 4 Chunks, the pieces' sums held in registers.
template <int Chunks, bool Counted>
int sumShiftPieces(const int* baseBreaks, const int* cI, int minor0, int v, int n, int step, int count, int pitch,
                   int limit, const int32_t* Q, const int32_t* VQ, int32_t* sums, int32_t* counts) {
  int32x4_t s[Chunks], t[Chunks];
  for (int k = 0; k < Chunks; ++k) s[k] = t[k] = vdupq_n_s32(0);
  const int np = forShiftPieces(baseBreaks, cI, minor0, v, n, step, count, pitch, limit, [&](int a, int e) {
    for (int k = 0; k < Chunks; ++k) s[k] = vaddq_s32(s[k], vsubq_s32(vld1q_s32(Q + e + 4 * k), vld1q_s32(Q + a + 4 * k)));
    if (Counted)
      for (int k = 0; k < Chunks; ++k)
        t[k] = vaddq_s32(t[k], vsubq_s32(vld1q_s32(VQ + e + 4 * k), vld1q_s32(VQ + a + 4 * k)));
  });
  for (int k = 0; k < Chunks; ++k) {
    vst1q_s32(sums + 4 * k, s[k]);
    if (Counted) vst1q_s32(counts + 4 * k, t[k]);
  }
  return np;
}

// sumShiftPieces for 1 to 4 chunks, with counts when VQ is given; -2 for more chunks.
int sumShiftPiecesUpTo16(int chunks, const int* baseBreaks, const int* cI, int minor0, int v, int n, int step,
                         int count, int pitch, int limit, const int32_t* Q, const int32_t* VQ, int32_t* sums,
                         int32_t* counts) {
  using Sum = int (*)(const int*, const int*, int, int, int, int, int, int, int, const int32_t*, const int32_t*,
                      int32_t*, int32_t*);
  static const Sum sum[2][4] = {
      {&sumShiftPieces<1, false>, &sumShiftPieces<2, false>, &sumShiftPieces<3, false>, &sumShiftPieces<4, false>},
      {&sumShiftPieces<1, true>, &sumShiftPieces<2, true>, &sumShiftPieces<3, true>, &sumShiftPieces<4, true>}};
  if (chunks < 1 || chunks > 4) return -2;
  return sum[VQ != nullptr][chunks - 1](baseBreaks, cI, minor0, v, n, step, count, pitch, limit, Q, VQ, sums, counts);
}

// sums[j] += Q[ends[p] + j] - Q[starts[p] + j] over the pieces, j < lanes rounded up to 4.
void addPieces(const int32_t* Q, const int* starts, const int* ends, int np, int lanes, int32_t* sums) {
  for (int c = 0; c < lanes; c += 4) {
    int32x4_t acc = vdupq_n_s32(0);
    const int32_t* q = Q + c;
    for (int p = 0; p < np; ++p) acc = vaddq_s32(acc, vsubq_s32(vld1q_s32(q + ends[p]), vld1q_s32(q + starts[p])));
    vst1q_s32(sums + c, acc);
  }
}

}  // namespace

void QuadSnake::fitLine(float line[3], const qor::Point* points, int count, bool steep, qor::InArr idx) {
  const qor::Mat list = idx.empty() ? qor::Mat() : idx.getMat();
  const int m = list.empty() ? count : int(list.total());
  QOR_Invariant(list.empty() || (list.type() == CV_32SC1 && list.isContinuous()));
  int64_t n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
  if (list.empty()) {
    // 32-bit coordinates, their products taken in 64 bits (multiply-accumulate long).
    for (int i = 0; i < count; ++i) {
      const int32_t x = points[i].x, y = points[i].y;
      sx += x;
      sy += y;
      sxx += int64_t(x) * x;
      sxy += int64_t(x) * y;
      syy += int64_t(y) * y;
    }
    n = std::max(count, 0);
  } else {
    for (int k = 0; k < m; ++k) {
      const int i = list.ptr<int>()[k];
      QOR_Invariant(i >= 0 && i < count);
      const int64_t x = points[i].x, y = points[i].y;
      ++n;
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      syy += y * y;
    }
  }
  if (n == 0) {
    line[0] = line[1] = line[2] = 0.f;
    return;
  }
  // Along the side's major axis: x = m y + q for a steep side, y = m x + q otherwise.
  const int64_t u = steep ? sy : sx, v = steep ? sx : sy, uu = steep ? syy : sxx;
  const double slope = double(n * sxy - sx * sy) / std::max(double(n * uu - u * u), 1.0);
  const double q = (double(v) - slope * double(u)) / double(n);
  const float mf = float(slope), qf = float(q);
  float div = 1.f + mf * mf;
  if (div < FLT_EPSILON) div = FLT_EPSILON;
  line[0] = (steep ? 1.f : -mf) / div;
  line[1] = (steep ? -mf : 1.f) / div;
  line[2] = qf / div;
}

void QuadSnake::refineLine(const SnakeInvoker& inv, SideJob& job, SideResult& result) {
  result.found = false;
  if (!job.valid) return;
  const int h = inv.halfWidth, R = inv.range, W = h + R;
  QOR_Invariant(h >= 1 && R >= 0 && 2 * W <= 128);
  const qor::Mat& img = job.image;
  LineInfo& info = *job.info;
  const bool steep = job.steep, sp = inv.singlePass;
  int x0 = job.x0, y0 = job.y0, x1 = job.x1, y1 = job.y1;
  if (sp) {
    sampleProfiles(info, img, x0, y0, x1, y1, (3 * h) / 2, steep, job.positiveSide);
    if (info.cap < 80) info.cap = 80;
  }
  const int limit = steep ? img.cols : img.rows;
  const int major0 = steep ? y0 : x0, minor0 = steep ? x0 : y0;
  const int dMajor = steep ? y1 - y0 : x1 - x0, dMinor = steep ? x1 - x0 : y1 - y0;
  const int step = job.step;
  SegmentWalk walk(major0, minor0, dMajor, dMinor, step);
  const int n = walk.count / step;
  const int span = 2 * R + 1;
  // 16 values readable from every response of a row.
  const int stride = (2 * R + 16 + 7) & ~7;

  // Responses, the across coordinate of each profile and the edge points.
  // Where every filter position lies in the first 16 values of a row (the sums read no further,
  // rounded up to 4 and 8, nor does the refit), each profile writes those 16 itself.
  const bool clearRows = 2 * R + 4 <= 16;
  qor::Mat bmat;
  if (clearRows)
    bmat.create(std::max(n, 1), stride, CV_16SC1);
  else
    bmat = qor::Mat::zeros(std::max(n, 1), stride, CV_16SC1);
  int16_t* B = bmat.ptr<int16_t>();
  qor::AlignedScratch<int, 512, uint32_t> centres{uint32_t(std::max(n, 1))};
  qor::AlignedScratch<qor::Point, 256, uint32_t> edgeBuf{uint32_t(std::max(n, 1))};
  int* cI = centres.data();
  qor::Point* edges = edgeBuf.data();
  int nEdges = 0;
  const int sgn = (job.positiveSide ? 1 : -1) * info.polarity;
  const int16_t capH = int16_t(info.cap * h);
  const ProfileFilter filter(img, steep, h, R, info.useSign != 0, sgn, capH, clearRows);
  int nInterior = 0;
  bool mixed = false;
  const int majorStep = dMajor > 0 ? step : -step;
  if (n > 0) walkOffsets(nullptr, minor0, n, dMinor, step, walk.count, cI);
  // The across coordinate is monotone: with both ends' searches inside, all are.
  const auto interior = [&](int c) { return c - R >= h && c + R <= limit - h - 1; };
  if (n > 0 && interior(cI[0]) && interior(cI[n - 1])) {
    nInterior = n;
  } else {
    for (int i = 0; i < n; ++i) {
      const int c = cI[i];
      if (interior(c))
        ++nInterior;
      else if (!(c + R < h || c - R > limit - h - 1))
        mixed = true;
    }
  }
  for (int i = 0; i < n;) {
    const int c = cI[i], along = major0 + i * majorStep;
    // Eight profiles at one across coordinate (the walk's minor coordinate is monotone) as vectors.
    int16_t best8[8], kstar8[8];
    if (i + 8 <= n && cI[i + 7] == c &&
        filter.block8(c, along, majorStep, B + size_t(i) * stride, size_t(stride), best8, kstar8)) {
      for (int j = 0; j < 8; ++j)
        if (best8[j] > 5 * h) {
          const int e = c - R + kstar8[j], a = along + j * majorStep;
          edges[nEdges++] = steep ? qor::Point(e, a) : qor::Point(a, e);
        }
      i += 8;
      continue;
    }
    int best = 0, kstar = -1;
    filter(c, along, B + size_t(i) * stride, best, kstar);
    if (best > 5 * h) {
      const int e = c - R + kstar;
      edges[nEdges++] = steep ? qor::Point(e, along) : qor::Point(along, e);
    }
    ++i;
  }

  // Sums (and, with profiles near the border, counts) of every shift pair (e0, e1).
  qor::AlignedScratch<int32_t, 512, uint32_t> table{uint32_t(2 * span * span)};
  int32_t* sums = table.data();
  int32_t* counts = sums + span * span;
  qor::Mat validity;
  if (mixed) {
    validity = qor::Mat::zeros(n, stride, CV_16SC1);
    for (int i = 0; i < n; ++i) {
      int16_t* v = validity.ptr<int16_t>(i);
      for (int k = 0; k < span; ++k) {
        const int q = cI[i] - R + k;
        v[k] = int16_t(h - 1 < q && q < limit - h);
      }
    }
  }
  // A run of responses whose 16-bit sum cannot overflow.
  const int maxAbs = std::max(255 * h, std::abs(int(capH)));
  const int run = std::max(32767 / maxAbs, 1);
  // Each shift difference d sums its rows either profile by profile or, where the two walks
  // (unshifted and shifted) change their across coordinate rarely, piece by piece of constant
  // shift from the running column sums of the rows.
  const int adMinor = std::abs(dMinor);
  int pieceLimit = n / 3;
  bool anyPieces = false;
  for (int d = -2 * R; d <= 2 * R; ++d) anyPieces |= adMinor + std::abs(dMinor + d) + 1 <= pieceLimit;
  // Columns 0 .. 2 R, read four at a time from any start up to 2 R.
  const int qpitch = (2 * R + 4 + 3) & ~3;
  qor::Mat qmat, vqmat;
  if (anyPieces) {
    qmat.create(n + 1, qpitch, CV_32SC1);
    prefixRows(B, size_t(stride), n, qpitch, qmat.ptr<int32_t>());
    if (mixed) {
      vqmat.create(n + 1, qpitch, CV_32SC1);
      prefixRows(validity.ptr<int16_t>(), size_t(stride), n, qpitch, vqmat.ptr<int32_t>());
    }
  }
  qor::AlignedScratch<int, 1024, uint32_t> offBuf{uint32_t(5 * std::max(n, 1) + 1)};
  int* off = offBuf.data();
  // Profile i's row and its distance from the unshifted walk's start.
  int* rowBase = off + std::max(n, 1);
  int* starts = rowBase + std::max(n, 1);
  int* ends = starts + std::max(n, 1);
  // The profiles whose across coordinate differs from the one before, then n.
  int* baseBreaks = ends + std::max(n, 1);
  if (anyPieces) walkBreaks(dMinor, n, step, walk.count, baseBreaks);
  bool haveRowBase = false;
  for (int d = -2 * R; d <= 2 * R; ++d) {
    const int e0lo = std::max(-R, -R - d), e0hi = std::min(R, R - d);
    const int lanes = e0hi - e0lo + 1;
    int32_t acc[128 + 4], cnt[128 + 4];
    int np = -1;
    if (anyPieces && adMinor + std::abs(dMinor + d) + 1 <= pieceLimit) {
      const int32_t* q = qmat.ptr<int32_t>() + R + e0lo;
      const int32_t* vq = mixed ? vqmat.ptr<int32_t>() + R + e0lo : nullptr;
      const int v = dMinor + d, count = walk.count;
      // Up to 16 shifts with their sums in registers.
      np = sumShiftPiecesUpTo16((lanes + 3) / 4, baseBreaks, cI, minor0, v, n, step, count, qpitch, pieceLimit, q, vq,
                                acc, cnt);
      if (np == -2) {
        np = shiftPieces(baseBreaks, cI, minor0, v, n, step, count, qpitch, pieceLimit, starts, ends);
        if (np >= 0) {
          addPieces(q, starts, ends, np, lanes, acc);
          if (mixed) addPieces(vq, starts, ends, np, lanes, cnt);
        }
      }
    }
    if (np < 0) {
      if (!haveRowBase) {
        for (int i = 0; i < n; ++i) rowBase[i] = i * stride - (cI[i] - minor0);
        haveRowBase = true;
      }
      // The side shifted by e0 at its start and e0 + d at its end reads profile i at
      // R + e0 + trunc((dMinor + d) t / count) - trunc(dMinor t / count), t = i step.
      if (n > 0) walkOffsets(rowBase, R + e0lo, n, dMinor + d, step, walk.count, off);
      // The kernel sums 16 shifts a call; a range above 7 has up to 2 R + 1 (at most 127).
      for (int c0 = 0; c0 < lanes; c0 += 16) {
        std::fill(acc + c0, acc + c0 + 16, 0);
        addShiftedRows(B + c0, off, n, run, std::min(lanes - c0, 16), acc + c0);
        if (!mixed) continue;
        std::fill(cnt + c0, cnt + c0 + 16, 0);
        addShiftedRows(validity.ptr<int16_t>() + c0, off, n, 32767, std::min(lanes - c0, 16), cnt + c0);
      }
    }
    for (int e0 = e0lo; e0 <= e0hi; ++e0) {
      const int at = (e0 + R) * span + (e0 + d + R);
      sums[at] = acc[e0 - e0lo];
      counts[at] = mixed ? cnt[e0 - e0lo] : nInterior;
    }
  }

  const double pw = info.contrast > 99 ? 1.0 : double(float(info.contrast) * 0.01f);
  double best = -1.0;
  int b0 = 0, b1 = 0;
  if (sp && !mixed) {
    // One count for every pair and no penalty: the mean grows with the sum (distinct sums below
    // 2^31 give distinct quotients), so the best pair is the first largest sum off (0, 0) or
    // (0, 0) with its bonus, whichever the loop below would reach first on a tie.
    if (nInterior > n / 2) {
      const int zeroAt = R * span + R;
      int atA = -1, top = INT_MIN;
      for (int at = 0; at < span * span; ++at)
        if (at != zeroAt && sums[at] > top) {
          top = sums[at];
          atA = at;
        }
      const double div = double(h * nInterior);
      const int first = atA >= 0 && atA < zeroAt ? atA : zeroAt, second = first == zeroAt ? atA : zeroAt;
      for (const int at : {first, second}) {
        if (at < 0) continue;
        double v = double(sums[at]) / div;
        if (at == zeroAt) v += 1.0;
        if (v > best) {
          best = v;
          b0 = at / span - R;
          b1 = at % span - R;
        }
      }
    }
  } else {
    for (int e0 = -R; e0 <= R; ++e0)
      for (int e1 = -R; e1 <= R; ++e1) {
        const int at = (e0 + R) * span + (e1 + R);
        const int cnt = counts[at];
        if (cnt <= n / 2) continue;
        double s = double(sums[at]) / double(h * cnt);
        if (!sp) s -= (std::abs(e0) + std::abs(e1)) * pw;
        if (e0 == 0 && e1 == 0) s += 1.0;
        if (s > best) {
          best = s;
          b0 = e0;
          b1 = e1;
        }
      }
  }
  if (!sp && best > 0) best += (std::abs(b0) + std::abs(b1)) * pw;

  if (nEdges > (2 * n) / 3) {
    float line[3];
    fitLine(line, edges, nEdges, steep, qor::noArray());
    const float a = line[0], b = line[1], c = line[2];
    int64_t f0, f1;
    if (steep) {
      f0 = int64_t(qor::roundHalfAway((c - b * float(y0)) / a)) - x0;
      f1 = int64_t(qor::roundHalfAway((c - b * float(y1)) / a)) - x1;
    } else {
      f0 = int64_t(qor::roundHalfAway((c - a * float(x0)) / b)) - y0;
      f1 = int64_t(qor::roundHalfAway((c - a * float(x1)) / b)) - y1;
    }
    const bool inside = -R <= f0 && f0 <= R && -R <= f1 && f1 <= R;
    if (!inside && std::llabs(f0) < kFarShift && std::llabs(f1) < kFarShift) {
      const int g0 = int(f0), g1 = int(f1);
      SegmentWalk fitted(major0, minor0 + g0, dMajor, dMinor + g1 - g0, step);
      int64_t sum = 0;
      int cnt = 0;
      for (int i = 0; i < n; ++i, fitted.next()) {
        const int q = fitted.minor, k = q - (cI[i] - R);
        // Beyond the sampled +-R no response was taken: such a profile is not read.
        if (h - 1 < q && q < limit - h && 0 <= k && k < span) {
          sum += B[size_t(i) * stride + k];
          ++cnt;
        }
      }
      if (cnt > (2 * n) / 3) {
        const double s = double(sum) / double(h * cnt);
        if (s > best) {
          best = s;
          b0 = g0;
          b1 = g1;
        }
      }
    }
  }

  *result.score = best;
  result.found = b0 != 0 || b1 != 0;
  if (result.found) {
    if (steep) {
      x0 += b0;
      x1 += b1;
    } else {
      y0 += b0;
      y1 += b1;
    }
    sideLine(float(x0), float(y0), float(x1), float(y1), result.line);
  }
  if (sp) sampleProfiles(info, img, x0, y0, x1, y1, h, steep, job.positiveSide);
}

}  // namespace kst
