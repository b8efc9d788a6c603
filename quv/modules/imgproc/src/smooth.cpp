// The 3 x 3 box filter: per destination row, the vertical sums of its three source rows into one
// padded row, then the horizontal sums of that row.
#include "quv/imgproc/smooth.hpp"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/neon_exact.h"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/border.hpp"

namespace qor {

namespace {

// Fixed storage of the call: 1032 row addresses and a sum row of 4128 bytes, less 64 elements of
// each kept as alignment slack, so the heap serves exactly the requests beyond those capacities.
const size_t kRowCapacity = 1032 - 64;
template <typename VT>
constexpr size_t sumCapacity() {
  return (sizeof(VT) == 2 ? 2056 : 1032) - 64;
}

// V = r0 + r1 + r2 over n elements. r0 is the row above, r1 the row itself, r2 the row below.
// The vector loops step pointers rather than an index, which ARM addresses with post-increments.
void verticalSums(const uchar* r0, const uchar* r1, const uchar* r2, ushort* V, int n) {
  for (const uchar* end = r0 + (n & ~15); r0 != end; r0 += 16, r1 += 16, r2 += 16, V += 16) {
    const uint8x16_t a = vld1q_u8(r0), b = vld1q_u8(r1), c = vld1q_u8(r2);
    vst1q_u16(V, vaddw_u8(vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vget_low_u8(c)));
    vst1q_u16(V + 8, vaddw_u8(vaddl_u8(vget_high_u8(a), vget_high_u8(b)), vget_high_u8(c)));
  }
  for (int x = 0; x < (n & 15); ++x) V[x] = ushort(r0[x] + r1[x] + r2[x]);
}

// 32-bit sums wrap, so they are formed unsigned.
void verticalSums(const int* r0, const int* r1, const int* r2, uint32_t* V, int n) {
  const uint32_t* a = reinterpret_cast<const uint32_t*>(r0);
  const uint32_t* b = reinterpret_cast<const uint32_t*>(r1);
  const uint32_t* c = reinterpret_cast<const uint32_t*>(r2);
  const uint32_t* end = a + (n & ~3);
  for (; a != end; a += 4, b += 4, c += 4, V += 4) vst1q_u32(V, vaddq_u32(vaddq_u32(vld1q_u32(a), vld1q_u32(b)), vld1q_u32(c)));
  for (int x = 0; x < (n & 3); ++x) V[x] = a[x] + b[x] + c[x];
}

// The row itself and the row above first, then the row below.
void verticalSums(const float* r0, const float* r1, const float* r2, float* V, int n) {
  for (const float* end = r0 + (n & ~3); r0 != end; r0 += 4, r1 += 4, r2 += 4, V += 4)
    vst1q_f32(V, neon_exact::addq(neon_exact::addq(vld1q_f32(r1), vld1q_f32(r0)), vld1q_f32(r2)));
  for (int x = 0; x < (n & 3); ++x) V[x] = (r1[x] + r0[x]) + r2[x];
}

// floor(s / 9) for s <= 9 * 255: (s * 7282) >> 16 is exact below 32768.
inline uint16x8_t div9(uint16x8_t s) {
  return vreinterpretq_u16_s16(neon_exact::qdmulhq_s16(vreinterpretq_s16_u16(s), vdupq_n_s16(3641)));
}

// s / 9 truncated toward zero for every int: floor(s * 0x38E38E39 / 2^33), plus 1 for negative s.
inline int32x4_t div9(int32x4_t s) {
  return vsubq_s32(vshrq_n_s32(neon_exact::qdmulhq_s32(s, vdupq_n_s32(0x38E38E39)), 2), vshrq_n_s32(s, 31));
}

// Sixteen 16-bit results into the destination type: 8-bit keeps the low bytes (one unzip).
inline void store16(uchar* d, uint16x8_t lo, uint16x8_t hi) {
  vst1q_u8(d, vuzpq_u8(vreinterpretq_u8_u16(lo), vreinterpretq_u8_u16(hi)).val[0]);
}
inline void store16(ushort* d, uint16x8_t lo, uint16x8_t hi) {
  vst1q_u16(d, lo);
  vst1q_u16(d + 8, hi);
}
inline void store16(short* d, uint16x8_t lo, uint16x8_t hi) {
  vst1q_s16(d, vreinterpretq_s16_u16(lo));
  vst1q_s16(d + 8, vreinterpretq_s16_u16(hi));
}

// d[x] = V[x - cn] + V[x] + V[x + cn], normalised when Norm; V has cn pad elements on each side.
template <bool Norm, typename DT>
void horizontalSums(const ushort* V, DT* d, int n, int cn) {
  const ushort *l = V - cn, *r = V + cn;
  for (const DT* end = d + (n & ~15); d != end; d += 16, l += 16, V += 16, r += 16) {
    uint16x8_t lo = vaddq_u16(vaddq_u16(vld1q_u16(l), vld1q_u16(V)), vld1q_u16(r));
    uint16x8_t hi = vaddq_u16(vaddq_u16(vld1q_u16(l + 8), vld1q_u16(V + 8)), vld1q_u16(r + 8));
    if (Norm) {
      lo = div9(lo);
      hi = div9(hi);
    }
    store16(d, lo, hi);
  }
  for (int x = 0; x < (n & 15); ++x) {
    const unsigned s = unsigned(l[x]) + V[x] + r[x];
    d[x] = DT(Norm ? unsigned((s * 0x38E38E39ull) >> 33) : s);
  }
}

template <bool Norm>
void horizontalSums(const uint32_t* V, int* d, int n, int cn) {
  const uint32_t *l = V - cn, *r = V + cn;
  const int* end = d + (n & ~3);
  for (; d != end; d += 4, l += 4, V += 4, r += 4) {
    int32x4_t s = vreinterpretq_s32_u32(vaddq_u32(vaddq_u32(vld1q_u32(l), vld1q_u32(V)), vld1q_u32(r)));
    if (Norm) s = div9(s);
    vst1q_s32(d, s);
  }
  for (int x = 0; x < (n & 3); ++x) {
    const int s = int(l[x] + V[x] + r[x]);
    d[x] = Norm ? s / 9 : s;
  }
}

template <bool Norm>
void horizontalSums(const float* V, float* d, int n, int cn) {
  const float scale = 0.11111111f;
  const float *l = V - cn, *r = V + cn;
  for (const float* end = d + (n & ~3); d != end; d += 4, l += 4, V += 4, r += 4) {
    float32x4_t s = neon_exact::addq(neon_exact::addq(vld1q_f32(l), vld1q_f32(V)), vld1q_f32(r));
    if (Norm) s = neon_exact::mulq(s, vdupq_n_f32(scale));
    vst1q_f32(d, s);
  }
  for (int x = 0; x < (n & 3); ++x) {
    const float s = (l[x] + V[x]) + r[x];
    d[x] = Norm ? s * scale : s;
  }
}

// The vertical sums of the 16 elements at r0, r1, r2.
inline void verticalSums16(const uchar* r0, const uchar* r1, const uchar* r2, uint16x8_t& lo, uint16x8_t& hi) {
  const uint8x16_t a = vld1q_u8(r0), b = vld1q_u8(r1), c = vld1q_u8(r2);
  lo = vaddw_u8(vaddl_u8(vget_low_u8(a), vget_low_u8(b)), vget_low_u8(c));
  hi = vaddw_u8(vaddl_u8(vget_high_u8(a), vget_high_u8(b)), vget_high_u8(c));
}

// Sixteen results from the vertical sums lo, hi, the last one before them (lane 7 of prev) and
// the first one after them (lane 0 of next).
template <bool Norm, typename DT>
inline void horizontalSums16(uint16x8_t prev, uint16x8_t lo, uint16x8_t hi, uint16x8_t next, DT* d) {
  uint16x8_t slo = vaddq_u16(vaddq_u16(vextq_u16(prev, lo, 7), lo), vextq_u16(lo, hi, 1));
  uint16x8_t shi = vaddq_u16(vaddq_u16(vextq_u16(lo, hi, 7), hi), vextq_u16(hi, next, 1));
  if (Norm) {
    slo = div9(slo);
    shi = div9(shi);
  }
  store16(d, slo, shi);
}

// One row of a one-channel 8-bit source of n >= 32 elements with the sums kept in registers: each
// block of 16 takes its right neighbour from the next block's sums, computed before the block is
// written, so in place every element is read before it is overwritten, as with a whole sum row.
// lp and rp are the sums of the border columns.
template <bool Norm, typename DT>
void fusedRow(const uchar* r0, const uchar* r1, const uchar* r2, DT* d, int n, ushort lp, ushort rp) {
  uint16x8_t prev = vdupq_n_u16(lp), lo, hi;
  verticalSums16(r0, r1, r2, lo, hi);
  const uchar *p0 = r0 + 16, *p1 = r1 + 16, *p2 = r2 + 16;
  DT* q = d;
  for (const DT* last = d + (n - 32); q <= last; q += 16, p0 += 16, p1 += 16, p2 += 16) {
    uint16x8_t nlo, nhi;
    verticalSums16(p0, p1, p2, nlo, nhi);
    horizontalSums16<Norm>(prev, lo, hi, nlo, q);
    prev = hi;
    lo = nlo;
    hi = nhi;
  }
  const int x = int(q - d);
  // The block at x is in lo, hi; fewer than 16 elements follow it.
  const int rest = n - x - 16;
  ushort t[18];
  t[0] = vgetq_lane_u16(hi, 7);
  for (int i = 0; i < rest; ++i) t[i + 1] = ushort(r0[x + 16 + i] + r1[x + 16 + i] + r2[x + 16 + i]);
  t[rest + 1] = rp;
  horizontalSums16<Norm>(prev, lo, hi, vdupq_n_u16(t[1]), d + x);
  for (int i = 0; i < rest; ++i) {
    const unsigned s = unsigned(t[i]) + t[i + 1] + t[i + 2];
    d[x + 16 + i] = DT(Norm ? unsigned((s * 0x38E38E39ull) >> 33) : s);
  }
}

// Source elements ST, vertical sums VT, destination elements DT.
template <typename ST, typename VT, typename DT>
void boxFilter3x3_(const Mat& src, Mat& dst, bool normalize, int borderType) {
  if (src.empty()) return;
  const int rows = src.rows, cols = src.cols, cn = src.channels(), n = cols * cn;
  const bool zeros = borderType == BORDER_CONSTANT;

  // Row -1 and row rows are mapped first, then the border columns; outside rows of the constant
  // border read a row of zeros.
  AlignedScratch<ST, 16> zeroRow(zeros ? size_t(n) : 0);
  if (zeros) std::memset(zeroRow.data(), 0, size_t(n) * sizeof(ST));
  AlignedScratch<const ST*, kRowCapacity> table(size_t(rows) + 2);
  const ST** S = table.data() + 1;
  S[-1] = zeros ? zeroRow.data() : src.ptr<ST>(borderInterpolate(-1, rows, borderType));
  S[rows] = zeros ? zeroRow.data() : src.ptr<ST>(borderInterpolate(rows, rows, borderType));
  for (int r = 0; r < rows; ++r) S[r] = src.ptr<ST>(r);
  const int left = zeros ? 0 : borderInterpolate(-1, cols, borderType) * cn;
  const int right = zeros ? 0 : borderInterpolate(cols, cols, borderType) * cn;

  if constexpr (std::is_same<ST, uchar>::value) {
    if (cn == 1 && n >= 32) {
      for (int y = 0; y < rows; ++y) {
        const uchar *r0 = S[y - 1], *r1 = S[y], *r2 = S[y + 1];
        const ushort lp = zeros ? 0 : ushort(r0[left] + r1[left] + r2[left]);
        const ushort rp = zeros ? 0 : ushort(r0[right] + r1[right] + r2[right]);
        if (normalize)
          fusedRow<true>(r0, r1, r2, dst.ptr<DT>(y), n, lp, rp);
        else
          fusedRow<false>(r0, r1, r2, dst.ptr<DT>(y), n, lp, rp);
      }
      return;
    }
  }

  AlignedScratch<VT, sumCapacity<VT>()> sums(size_t(n) + 2 * size_t(cn));
  VT* V = sums.data() + cn;
  for (int y = 0; y < rows; ++y) {
    verticalSums(S[y - 1], S[y], S[y + 1], V, n);
    for (int k = 0; k < cn; ++k) {
      V[k - cn] = zeros ? VT(0) : V[left + k];
      V[n + k] = zeros ? VT(0) : V[right + k];
    }
    DT* d = dst.ptr<DT>(y);
    if (normalize)
      horizontalSums<true>(V, d, n, cn);
    else
      horizontalSums<false>(V, d, n, cn);
  }
}

void boxFilter3x3_8u(const Mat& src, Mat& dst, bool normalize, int borderType) {
  boxFilter3x3_<uchar, ushort, uchar>(src, dst, normalize, borderType);
}
void boxFilter3x3_8u16u(const Mat& src, Mat& dst, bool normalize, int borderType) {
  boxFilter3x3_<uchar, ushort, ushort>(src, dst, normalize, borderType);
}
void boxFilter3x3_8u16s(const Mat& src, Mat& dst, bool normalize, int borderType) {
  boxFilter3x3_<uchar, ushort, short>(src, dst, normalize, borderType);
}
void boxFilter3x3_32s(const Mat& src, Mat& dst, bool normalize, int borderType) {
  boxFilter3x3_<int, uint32_t, int>(src, dst, normalize, borderType);
}
void boxFilter3x3_32f(const Mat& src, Mat& dst, bool normalize, int borderType) {
  boxFilter3x3_<float, float, float>(src, dst, normalize, borderType);
}

typedef void (*BoxFunc)(const Mat&, Mat&, bool, int);

}  // namespace

void boxFilter3x3(const Mat& src, Mat& dst, int ddepth, bool normalize, int borderType) {
  const int sdepth = src.depth();
  // Re-creating the source itself with another type would free the rows the filter reads.
  QOR_Assert(&dst != &src || ddepth == sdepth);
  dst.create(src.rows, src.cols, CV_MAKE_TYPE(ddepth & 7, src.channels()));
  BoxFunc func = nullptr;
  if (sdepth == CV_32F && ddepth == CV_32F)
    func = boxFilter3x3_32f;
  else if (sdepth == CV_8U && ddepth == CV_16U)
    func = boxFilter3x3_8u16u;
  else if (sdepth == CV_8U && ddepth == CV_16S)
    func = boxFilter3x3_8u16s;
  else if (sdepth == CV_32S && ddepth == CV_32S)
    func = boxFilter3x3_32s;
  else if (sdepth == CV_8U && ddepth == CV_8U)
    func = boxFilter3x3_8u;
  QOR_Assert(func != 0);
  func(src, dst, normalize, borderType);
}

}  // namespace qor
