// Integral image: the three kernels and the entry point.
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/neon.h"
#include "quv/imgproc/integral.hpp"

namespace qor {

namespace {

// Sums within each group of four 16-bit lanes: x + (x << 16) + (x << 32) + (x << 48) per 64-bit
// lane. No field carries: four bytes sum to at most 1020.
inline uint16x8_t prefixOfFours(uint16x8_t w) {
  uint64x2_t q = vreinterpretq_u64_u16(w);
  q = vaddq_u64(q, vshlq_n_u64(q, 16));
  q = vaddq_u64(q, vshlq_n_u64(q, 32));
  return vreinterpretq_u16_u64(q);
}

inline uint32x4_t lastLane(uint32x4_t v) { return vdupq_lane_u32(vget_high_u32(v), 1); }

// Sums of one single-channel 8-bit row, 16 elements per step, added to the row above; returns the
// first element not done and leaves the running sum in acc. The sums wrap in 32 bits.
inline int rowSums8u32s(const uchar* s, const uint32_t* above, uint32_t* out, int cols, uint32_t& acc) {
  uint32x4_t carry = vdupq_n_u32(acc);
  int x = 0;
  // Sequential pointers, so loads and stores step with post-increment addressing.
  for (; x + 16 <= cols; x += 16, s += 16) {
    const uint8x16_t v = vld1q_u8(s);
    const uint16x8_t lo = prefixOfFours(vmovl_u8(vget_low_u8(v)));
    const uint16x8_t hi = prefixOfFours(vmovl_u8(vget_high_u8(v)));
    const uint32x4_t s0 = vaddw_u16(carry, vget_low_u16(lo));
    const uint32x4_t s1 = vaddw_u16(lastLane(s0), vget_high_u16(lo));
    const uint32x4_t s2 = vaddw_u16(lastLane(s1), vget_low_u16(hi));
    const uint32x4_t s3 = vaddw_u16(lastLane(s2), vget_high_u16(hi));
    carry = lastLane(s3);
    const uint32x4_t sums[4] = {s0, s1, s2, s3};
    for (int k = 0; k < 4; ++k, above += 4, out += 4) vst1q_u32(out, vaddq_u32(sums[k], vld1q_u32(above)));
  }
  acc = vgetq_lane_u32(carry, 0);
  return x;
}

// Source elements of type S summed in A and stored as D. Each row and channel keeps a running sum
// that is added to the element above; the single-channel 8-bit to 32-bit rows start with the vector
// stretch.
template <typename S, typename A, typename D>
void integralRows(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows, int cn) {
  const size_t width = (size_t(cols) + 1) * size_t(cn);
  std::memset(sum, 0, width * sizeof(D));
  for (int y = 0; y < rows; ++y) {
    const S* s = reinterpret_cast<const S*>(src + srcStep * size_t(y));
    const D* above = reinterpret_cast<const D*>(sum + sumStep * size_t(y));
    D* out = reinterpret_cast<D*>(sum + sumStep * size_t(y + 1));
    A acc[CV_CN_MAX];
    for (int k = 0; k < cn; ++k) {
      out[k] = 0;
      acc[k] = 0;
    }
    size_t i = 0;
    if constexpr (sizeof(S) == 1 && sizeof(D) == 4 && std::is_same<A, uint32_t>::value) {
      if (cn == 1) i = size_t(rowSums8u32s(s, above + 1, out + 1, cols, acc[0]));
    }
    for (size_t n = size_t(cols) * size_t(cn); i < n; i += size_t(cn))
      for (int k = 0; k < cn; ++k) {
        acc[k] += A(s[i + size_t(k)]);
        out[i + size_t(cn) + size_t(k)] = D(above[i + size_t(cn) + size_t(k)] + acc[k]);
      }
  }
}

}  // namespace

void integral_8u32s(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows,
                    int cn) {
  integralRows<uchar, uint32_t, uint32_t>(src, srcStep, sum, sumStep, cols, rows, cn);
}

void integral_8u32f(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows,
                    int cn) {
  integralRows<uchar, float, float>(src, srcStep, sum, sumStep, cols, rows, cn);
}

void integral_32f32f(const uchar* src, size_t srcStep, uchar* sum, size_t sumStep, int cols, int rows,
                     int cn) {
  integralRows<float, float, float>(src, srcStep, sum, sumStep, cols, rows, cn);
}

void integral(InArr src, OutArr sum, int sdepth) {
  Mat s = src.getMat();
  const int depth = s.depth(), cn = s.channels();
  sdepth = sdepth <= 0 ? (depth == CV_8U ? CV_32S : CV_64F) : CV_GET_DEPTH(sdepth);
  if (s.rows == INT_MAX || s.cols == INT_MAX)
    QOR_Error(ERR_BAD_SIZE, "The sum of a %d x %d image has too many rows or columns", s.rows, s.cols);
  sum.create(s.rows + 1, s.cols + 1, CV_MAKE_TYPE(sdepth, cn));
  Mat d = sum.getMat();
  IntegralFunc f = nullptr;
  if (depth == CV_8U && sdepth == CV_32S) f = integral_8u32s;
  if (depth == CV_8U && sdepth == CV_32F) f = integral_8u32f;
  if (depth == CV_32F && sdepth == CV_32F) f = integral_32f32f;
  if (!f) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  f(s.data, s.step, d.data, d.step, s.cols, s.rows, cn);
}

}  // namespace qor
