// Edge agreement of two derivative images: over all pixels, and along the inner square's
// outline. The per-pixel square root and division run on float lanes with an exact correction,
// since ARMv7-A has no integer divide on every core.
#include <cstring>

#include "quv/base/error.hpp"
#include "smallburryimage.hpp"
#include "smallburryimage_kernels.hpp"

namespace kst {

namespace sbi {

uint32_t edgeAgreementRow(const uint8_t* a, const uint8_t* b, int n) {
  uint32x4_t acc = vdupq_n_u32(0);
  int x = 0;
  for (; x + 8 <= n; x += 8) acc = vaddq_u32(acc, agreement8(vld2_u8(a + 2 * x), vld2_u8(b + 2 * x)));
  if (x < n) {
    // The last pixels padded with pairs of which one gradient is flat and one is not: they add 0.
    uint8_t pa[16], pb[16];
    std::memset(pa, 128, sizeof pa);
    std::memset(pb, 0, sizeof pb);
    std::memcpy(pa, a + 2 * x, size_t(2 * (n - x)));
    std::memcpy(pb, b + 2 * x, size_t(2 * (n - x)));
    acc = vaddq_u32(acc, agreement8(vld2_u8(pa), vld2_u8(pb)));
  }
  const uint32x2_t s = vadd_u32(vget_low_u32(acc), vget_high_u32(acc));
  return vget_lane_u32(vpadd_u32(s, s), 0);
}

}  // namespace sbi

double calcEdgeScore(const qor::Mat& img1, const qor::Mat& img2) {
  QOR_Invariant(img1.total() == img2.total() && img1.type() == img2.type() && img1.channels() == 2);
  const sbi::RowPairs r = sbi::rowPairs(img1, img2);
  uint32_t total = 0;
  for (int y = 0; y < r.rows; ++y) total += sbi::edgeAgreementRow(r.a + y * r.stepA, r.b + y * r.stepB, r.bytes / 2);
  return double(total) / 65536.0;
}

double calcBorderScore(const qor::Mat& img1, const qor::Mat& img2) {
  QOR_Invariant(img1.type() == img2.type() && img1.channels() == 2);
  QOR_Invariant(img1.rows == SBI_SIZE && img1.cols == SBI_SIZE && img2.size() == img1.size());
  enum { kLo = 6, kHi = 50, kSide = kHi - kLo, kPoints = 4 * kSide };
  // The 176 points side by side: rows 6 and 50 over columns 6..49, then columns 6 and 50 over
  // rows 6..49, so (6, 6) counts twice and (50, 50) not at all.
  uint8_t pa[2 * kPoints], pb[2 * kPoints];
  std::memcpy(pa, img1.ptr(kLo) + 2 * kLo, 2 * kSide);
  std::memcpy(pb, img2.ptr(kLo) + 2 * kLo, 2 * kSide);
  std::memcpy(pa + 2 * kSide, img1.ptr(kHi) + 2 * kLo, 2 * kSide);
  std::memcpy(pb + 2 * kSide, img2.ptr(kHi) + 2 * kLo, 2 * kSide);
  for (int i = 0; i < kSide; ++i) {
    const int y = kLo + i;
    std::memcpy(pa + 2 * (2 * kSide + i), img1.ptr(y) + 2 * kLo, 2);
    std::memcpy(pb + 2 * (2 * kSide + i), img2.ptr(y) + 2 * kLo, 2);
    std::memcpy(pa + 2 * (3 * kSide + i), img1.ptr(y) + 2 * kHi, 2);
    std::memcpy(pb + 2 * (3 * kSide + i), img2.ptr(y) + 2 * kHi, 2);
  }
  return 1.0 - double(sbi::edgeAgreementRow(pa, pb, kPoints)) * 8.669766512784091e-8;
}

}  // namespace kst
