#include <algorithm>

#include "fast_simd.hpp"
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

// All 16 arcs at once in byte lanes. Differences saturate at 0, which changes nothing unless
// every arc is at or below 0 and the threshold is negative: that case takes the plain rule.
template <>
int cornerScore<16>(const uchar* ptr, const int* pixel, int threshold) {
  uchar p[16];
  for (int k = 0; k < 16; ++k) p[k] = ptr[pixel[k]];
  const int best = fast::bestArc16(vld1q_u8(p), ptr[0]);
  if (best == 0 && threshold < 0) return scalarScore<16>(ptr, pixel, threshold);
  return std::max(threshold, best) - 1;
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
