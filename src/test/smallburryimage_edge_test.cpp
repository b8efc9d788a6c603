// The edge agreement without integer division: the float estimates are checked over their whole
// domains, so the one-step corrections make the square root and the quotient exact for every
// pair of derivative pixels; the row kernel is then checked against the integer rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quv/base/numeric.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "smallburryimage_kernels.hpp"

namespace {

using kst::sbi::agreement8;

uint32_t lane(uint32x4_t v, int i) {
  uint32_t out[4];
  vst1q_u32(out, v);
  return out[i];
}

TEST(SbiEdgeLanesTest, ReciprocalSquareRootBoundOnEveryFloat) {
  // Every float in [1, 4), every mantissa with both exponent parities: the estimate scales
  // exactly with p -> 4p, so this is the bound for every p the square root receives.
  // |fl(fl(r r) p) - 1| <= 2^-16 gives |p r^2 - 1| <= 2^-16 + 2^-22.
  const float32x4_t one = vdupq_n_f32(1.f), limit = vdupq_n_f32(1.52587890625e-05f);  // 2^-16
  uint32x4_t bad = vdupq_n_u32(0);
  const uint32_t first = 0x3F800000u, last = 0x40800000u;  // 1.0f and 4.0f
  const uint32x4_t step = {0, 1, 2, 3};
  for (uint32_t u = first; u < last; u += 4) {
    const float32x4_t p = vreinterpretq_f32_u32(vaddq_u32(vdupq_n_u32(u), step));
    const float32x4_t r = kst::sbi::rsqrtLanes(p);
    const float32x4_t e = vabdq_f32(vmulq_f32(vmulq_f32(r, r), p), one);
    bad = vorrq_u32(bad, vmvnq_u32(vcleq_f32(e, limit)));
  }
  EXPECT_EQ(lane(bad, 0) | lane(bad, 1) | lane(bad, 2) | lane(bad, 3), 0u);
  // And the scaling itself at the domain's ends.
  const float32x4_t p = {256.f, 1024.f, 1073741824.f, 1.f};
  float r[4];
  vst1q_f32(r, kst::sbi::rsqrtLanes(p));
  EXPECT_EQ(r[0], r[3] / 16);
  EXPECT_EQ(r[1], r[3] / 32);
  EXPECT_EQ(r[2], r[3] / 32768);
}

TEST(SbiEdgeLanesTest, ReciprocalBoundOnEveryDivisor) {
  // The divisor is an integer square root of a product of two squared lengths of 16 to 32768.
  double worst = 0;
  for (uint32_t s = 16; s <= 32768; s += 4) {
    const float32x4_t v = {float(s), float(s + 1), float(s + 2), float(s + 3)};
    float r[4];
    vst1q_f32(r, kst::sbi::recipLanes(v));
    for (int i = 0; i < 4 && s + i <= 32768; ++i) worst = std::max(worst, std::fabs(double(r[i]) * (s + i) - 1));
  }
  EXPECT_LE(worst, std::ldexp(1.0, -20));
}

TEST(SbiEdgeLanesTest, SquareRootsAtEveryBoundary) {
  // Each root's first and last argument, and the one past a perfect square.
  for (uint32_t s = 16; s <= 32768; ++s) {
    const uint32_t sq = s * s, next = s == 32768 ? sq : (s + 1) * (s + 1) - 1;
    const uint32x4_t p = {std::max(sq - 1, 256u), sq, std::min(sq + 1, 1u << 30), next};
    const uint32x4_t r = kst::sbi::isqrtLanes(p);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(lane(r, i), qor::isqrt(lane(p, i))) << lane(p, i);
  }
}

TEST(SbiEdgeLanesTest, QuotientsAtEveryDivisor) {
  qortest::Rng rng(3);
  for (uint32_t s = 16; s <= 32768; ++s) {
    const uint32x4_t n = {s, s - 1, s / 2 + 1, rng.below(s + 1)};
    const uint32x4_t q = kst::sbi::fixedQuotientLanes(n, vdupq_n_u32(s));
    for (int i = 0; i < 4; ++i) ASSERT_EQ(lane(q, i), (lane(n, i) << 16) / s) << lane(n, i) << " / " << s;
  }
}

// The rule for one pixel pair, in integers.
uint32_t agreementRef(const uint8_t* a, const uint8_t* b) {
  const int ax = a[0] - 128, ay = a[1] - 128, bx = b[0] - 128, by = b[1] - 128;
  const uint32_t r1 = uint32_t(ax * ax + ay * ay), r2 = uint32_t(bx * bx + by * by);
  if (r1 < 16 && r2 < 16) return 65536;
  if (r1 < 16 || r2 < 16) return 0;
  return (uint32_t(std::abs(ax * bx + ay * by)) << 16) / qor::isqrt(r1 * r2);
}

TEST(SbiEdgeRowTest, EveryFirstPixelAgainstChosenSeconds) {
  // All 65536 first pixels, eight at a time, against second pixels at the domain's corners, at
  // the flatness limit and at random.
  std::vector<uint32_t> seconds = {0x0000, 0xFFFF, 0x00FF, 0xFF00, 0x8080, 0x8084, 0x8083, 0x7C80, 0x7D80, 0x8383};
  qortest::Rng rng(17);
  for (int i = 0; i < 22; ++i) seconds.push_back(rng.below(65536));
  for (uint32_t second : seconds) {
    uint8_t b[16];
    for (int i = 0; i < 8; ++i) {
      b[2 * i] = uint8_t(second >> 8);
      b[2 * i + 1] = uint8_t(second);
    }
    const uint8x8x2_t vb = vld2_u8(b);
    for (uint32_t first = 0; first < 65536; first += 8) {
      uint8_t a[16];
      for (int i = 0; i < 8; ++i) {
        a[2 * i] = uint8_t((first + i) >> 8);
        a[2 * i + 1] = uint8_t(first + i);
      }
      uint32_t want = 0;
      for (int i = 0; i < 8; ++i) want += agreementRef(a + 2 * i, b);
      const uint32x4_t got = agreement8(vld2_u8(a), vb);
      ASSERT_EQ(lane(got, 0) + lane(got, 1) + lane(got, 2) + lane(got, 3), want)
          << "first " << first << " second " << second;
    }
  }
}

TEST(SbiEdgeRowTest, RowsOfEveryLength) {
  // The eight-pixel stretch and the padded tail meet at every position.
  qortest::Rng rng(23);
  for (int n = 0; n <= 70; ++n)
    for (int rep = 0; rep < 4; ++rep) {
      std::vector<uint8_t> a(2 * size_t(n) + 1), b(2 * size_t(n) + 1);
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = uint8_t(rng.below(2) ? 122 + int(rng.below(13)) : int(rng.below(256)));
        b[i] = uint8_t(rng.below(2) ? 122 + int(rng.below(13)) : int(rng.below(256)));
      }
      uint32_t want = 0;
      for (int i = 0; i < n; ++i) want += agreementRef(&a[2 * size_t(i)], &b[2 * size_t(i)]);
      ASSERT_EQ(kst::sbi::edgeAgreementRow(a.data(), b.data(), n), want) << n;
    }
}

}  // namespace
