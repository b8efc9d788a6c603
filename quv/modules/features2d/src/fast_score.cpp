#include <algorithm>

#include "platform/neon.h"
#include "quv/features2d/fast.hpp"

namespace qor {

namespace {

// The arcs are the K + 1 entries s .. s + K. Arcs s and s + 1 share s + 1 .. s + K, so they are
// taken in pairs, and a pair is dropped as soon as two shared entries show that neither can raise
// the running best.
template <int S>
int scalarScore(const uchar* ptr, const int* pixel, int threshold) {
  const int K = S / 2, N = S + K + 1;
  const int v = ptr[0];
  int d[N];
  for (int k = 0; k < N; ++k) d[k] = v - ptr[pixel[k]];

  int a0 = threshold;
  for (int k = 0; k < S; k += 2) {
    int a = std::min(d[k + 1], d[k + 2]);
    if (a <= a0) continue;
    for (int m = 3; m <= K; ++m) a = std::min(a, d[k + m]);
    a0 = std::max(a0, std::min(a, d[k]));
    a0 = std::max(a0, std::min(a, d[k + K + 1]));
  }

  int b0 = -a0;
  for (int k = 0; k < S; k += 2) {
    int b = std::max(d[k + 1], d[k + 2]);
    if (b >= b0) continue;
    for (int m = 3; m <= K; ++m) b = std::max(b, d[k + m]);
    b0 = std::min(b0, std::max(b, d[k]));
    b0 = std::min(b0, std::max(b, d[k + K + 1]));
  }
  return -b0 - 1;
}

}  // namespace

// Eight 16-bit lanes: lane l of the pass starting at k takes the arcs k + l and k + l + 1, whose
// shared entries k + l + 1 .. k + l + 8 are the windows w1 .. w8 of the circle. The circle repeats
// every 16 entries, so every window is a shift of the two halves of the differences.
template <>
int cornerScore<16>(const uchar* ptr, const int* pixel, int threshold) {
  // Differences lie in -255..255: a threshold beyond them decides alone, or not at all.
  if (threshold >= 255) return threshold - 1;
  threshold = std::max(threshold, -255);
  uchar p[16];
  for (int k = 0; k < 16; ++k) p[k] = ptr[pixel[k]];
  const uint8x16_t pv = vld1q_u8(p);
  const uint8x8_t v = vdup_n_u8(ptr[0]);
  const int16x8_t lo = vreinterpretq_s16_u16(vsubl_u8(v, vget_low_u8(pv)));
  const int16x8_t hi = vreinterpretq_s16_u16(vsubl_u8(v, vget_high_u8(pv)));

  // w[k] holds entries k .. k + 7 (modulo 16), for k = 0 .. 16.
  const int16x8_t w[17] = {lo,
                           vextq_s16(lo, hi, 1),
                           vextq_s16(lo, hi, 2),
                           vextq_s16(lo, hi, 3),
                           vextq_s16(lo, hi, 4),
                           vextq_s16(lo, hi, 5),
                           vextq_s16(lo, hi, 6),
                           vextq_s16(lo, hi, 7),
                           hi,
                           vextq_s16(hi, lo, 1),
                           vextq_s16(hi, lo, 2),
                           vextq_s16(hi, lo, 3),
                           vextq_s16(hi, lo, 4),
                           vextq_s16(hi, lo, 5),
                           vextq_s16(hi, lo, 6),
                           vextq_s16(hi, lo, 7),
                           lo};

  int16x8_t q0 = vdupq_n_s16(int16_t(threshold)), q1 = vdupq_n_s16(int16_t(-threshold));
  for (int k = 0; k < 16; k += 8) {
    int16x8_t a = vminq_s16(w[k + 1], w[k + 2]), b = vmaxq_s16(w[k + 1], w[k + 2]);
    for (int m = 3; m <= 8; ++m) {
      a = vminq_s16(a, w[k + m]);
      b = vmaxq_s16(b, w[k + m]);
    }
    const int16x8_t first = w[k], last = w[(k + 9) & 15];
    q0 = vmaxq_s16(q0, vminq_s16(a, first));
    q1 = vminq_s16(q1, vmaxq_s16(b, first));
    q0 = vmaxq_s16(q0, vminq_s16(a, last));
    q1 = vminq_s16(q1, vmaxq_s16(b, last));
  }
  q0 = vmaxq_s16(q0, vnegq_s16(q1));
  int16x4_t m = vmax_s16(vget_low_s16(q0), vget_high_s16(q0));
  m = vpmax_s16(m, m);
  m = vpmax_s16(m, m);
  return vget_lane_s16(m, 0) - 1;
}

template <>
int cornerScore<12>(const uchar* ptr, const int* pixel, int threshold) {
  return scalarScore<12>(ptr, pixel, threshold);
}

template <>
int cornerScore<8>(const uchar* ptr, const int* pixel, int threshold) {
  return scalarScore<8>(ptr, pixel, threshold);
}

}  // namespace qor
