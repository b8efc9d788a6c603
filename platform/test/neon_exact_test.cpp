/*
 * Pins the lane arithmetic of neon_exact.h to ARMv7's results. Tables of bit patterns first fix
 * the scalar mul and add; the vector products, sums and multiply-accumulates are then compared
 * with those routines, lane by lane, over special, random and nearly cancelling operands. Integer
 * products and conversions to integers are checked against values written out or computed here.
 * Float results are compared as bits, because == takes -0 for +0 and never matches a NaN. The
 * random generators have fixed seeds, so every run sees the same operands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "float_bits.hpp"
#include "platform/neon_exact.h"

using platformtest::bitsOf;
using platformtest::fromBits;

namespace {

// kMin is FLT_MIN, 2^-126, the limit of flushing. Its neighbour kAboveMin is 2^-126 + 2^-149, and
// kBelowOne is 1 - 2^-24.
const uint32_t kOne = 0x3F800000u, kBelowOne = 0x3F7FFFFFu, kMin = 0x00800000u, kAboveMin = 0x00800001u,
               kMax = 0x7F7FFFFFu, kInf = 0x7F800000u, kNaN = 0x7FC00000u, kNegZero = 0x80000000u;

// Bit patterns of the two operands and of the expected result.
struct Case {
  uint32_t a, b, r;
};

TEST(NeonExact, MulKnownValues) {
  // The two cases around FLT_MIN show that tininess is judged before rounding. kBelowOne * kMin is
  // 2^-126 - 2^-150, which IEEE rounds up to FLT_MIN but which must give 0. kAboveMin * kBelowOne
  // is 2^-126 + 2^-150 - 2^-173, which is not tiny and rounds down to FLT_MIN.
  const Case cases[] = {
      {0x40400000u, 0x40E00000u, 0x41A80000u},  // 3 * 7 = 21
      {0x1E3CE508u, 0x1E3CE508u, 0x00000000u},  // 1e-20 squared is tiny: +0
      {0x9E3CE508u, 0x1E3CE508u, kNegZero},     // with the sign of the product
      {0x00000001u, 0x71800000u, 0x00000000u},  // subnormal input counts as 0 (IEEE: 2^-49)
      {0x80000001u, kOne, kNegZero},
      {kBelowOne, kMin, 0x00000000u},  // exact value below FLT_MIN, though it rounds up to it
      {kAboveMin, kBelowOne, kMin},    // exact value at least FLT_MIN: kept
      {kMax, 0x40000000u, kInf},
      {kInf, 0x00000000u, kNaN},
      {kInf, 0x00000001u, kNaN},  // the subnormal is a zero here too
      {0x7FC12345u, kOne, kNaN},  // any NaN result is the default NaN
      {0xFFC00000u, kOne, kNaN},
      {0x7F800001u, kOne, kNaN},
      {kInf, 0xBF800000u, 0xFF800000u},
      {kNegZero, 0x40A00000u, kNegZero},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitsOf(qor::neon_exact::mul(fromBits(c.a), fromBits(c.b))), c.r) << std::hex << c.a << " * " << c.b;
}

TEST(NeonExact, AddKnownValues) {
  // A flushed input keeps its sign, which shows in sums of zeros: 0x80000005 counts as -0, so
  // adding -0 gives -0 while adding +0 gives +0. The operand 0x33800001 is just above 2^-24, which
  // breaks the tie and rounds 1 up to 1 + 2^-23.
  const Case cases[] = {
      {kOne, 0x40000000u, 0x40400000u},
      {kMin, 0x80800001u, kNegZero},          // exact -2^-149: flushed, sign kept
      {kAboveMin, 0x80800000u, 0x00000000u},  // exact +2^-149
      {kMin, kMin, 0x01000000u},
      {kOne, 0xBF800000u, 0x00000000u},
      {kNegZero, kNegZero, kNegZero},
      {kNegZero, 0x00000000u, 0x00000000u},
      {0x00000005u, 0x00000000u, 0x00000000u},
      {0x80000005u, kNegZero, kNegZero},
      {0x80000005u, 0x00000000u, 0x00000000u},
      {0x007FFFFFu, kOne, kOne},
      {kOne, 0x33800000u, kOne},  // 1 + 2^-24: tie to even
      {kOne, 0x33800001u, 0x3F800001u},
      {kInf, 0xFF800000u, kNaN},
      {kMax, kMax, kInf},
      {0x7FC12345u, kOne, kNaN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bitsOf(qor::neon_exact::add(fromBits(c.a), fromBits(c.b))), c.r) << std::hex << c.a << " + " << c.b;
}

TEST(NeonExact, IntegerProductsKeepLowBits) {
  // 255 * 255 = 65025 needs all 16 bits unsigned; read as a signed lane it would be -511.
  uint8_t a8[8] = {255, 255, 0, 1, 16, 200, 3, 128}, b8[8] = {255, 1, 255, 1, 16, 100, 5, 2};
  uint16_t p16[8];
  vst1q_u16(p16, qor::neon_exact::mull_u8(vld1_u8(a8), vld1_u8(b8)));
  for (int i = 0; i < 8; i++) EXPECT_EQ(p16[i], unsigned(a8[i]) * b8[i]) << i;

  uint16_t a16[4] = {65535, 65535, 300, 0}, b16[4] = {65535, 2, 200, 65535};
  uint32_t p32[4];
  vst1q_u32(p32, qor::neon_exact::mull_u16(vld1_u16(a16), vld1_u16(b16)));
  // The cast comes before the product: uint16_t operands promote to int, which 65535 * 65535 =
  // 4294836225 would overflow.
  for (int i = 0; i < 4; i++) EXPECT_EQ(p32[i], uint32_t(a16[i]) * b16[i]) << i;

  uint32_t a32[4] = {0xFFFFFFFFu, 65536, 0x7FFFFFFFu, 123456789}, b32[4] = {0xFFFFFFFFu, 65536, 2, 987654321};
  uint32_t q32[4];
  vst1q_u32(q32, qor::neon_exact::mulq_u32(vld1q_u32(a32), vld1q_u32(b32)));
  // Products modulo 2^32: (2^32 - 1) squared leaves 1, and 65536 squared is exactly 2^32, leaving
  // 0.
  const uint32_t want[4] = {1, 0, 0xFFFFFFFEu, uint32_t(uint64_t(123456789) * 987654321)};
  for (int i = 0; i < 4; i++) EXPECT_EQ(q32[i], want[i]) << i;
}

// The saturated high half of the doubled product, (2 a b) >> 16 rounded down; only -32768 squared
// saturates.
TEST(NeonExact, DoublingHighHalfOfProducts) {
  // The shift rounds down, not toward zero: -1 * 1 doubled is -2, whose high half is -1, and -3 *
  // 2048 doubled is -12288, also -1. The pair -4080 and 4080 times 2048 divides exactly, giving
  // -255 and 255.
  const int16_t a[8] = {-32768, -32768, 32767, -1, 1, -4080, 4080, -3};
  const int16_t b[8] = {-32768, 32767, 32767, 1, -1, 2048, 2048, 2048};
  int16_t r[8];
  vst1q_s16(r, qor::neon_exact::qdmulhq_s16(vld1q_s16(a), vld1q_s16(b)));
  const int16_t want[8] = {32767, -32767, 32766, -1, -1, -255, 255, -1};
  for (int i = 0; i < 8; i++) EXPECT_EQ(r[i], want[i]) << i;
}

TEST(NeonExact, SaturatingDoublingHighHalf32) {
  const int32_t a[8] = {INT32_MIN, INT32_MIN, INT32_MAX, -1, -10, 954437177, INT32_MIN, 9};
  const int32_t b[8] = {INT32_MIN, INT32_MAX, INT32_MAX, 1, 954437177, 954437177, 954437177, 954437177};
  int32_t r[8];
  for (int h = 0; h < 8; h += 4) vst1q_s32(r + h, qor::neon_exact::qdmulhq_s32(vld1q_s32(a + h), vld1q_s32(b + h)));
  for (int i = 0; i < 8; i++) {
    // floor(2 a b / 2^32), saturated: only INT32_MIN squared reaches 2^31.
    const int64_t p = int64_t(a[i]) * b[i];
    // A negative product is negated, rounded up and negated back, a floor that shifts no negative
    // value. For -10 * 954437177 = -9544371770 this is -((9544371770 + 2^31 - 1) >> 31) = -5,
    // where truncation would give -4.
    const int64_t want = a[i] == INT32_MIN && b[i] == INT32_MIN ? INT32_MAX : (p >= 0 ? p >> 31 : -((-p + (1ll << 31) - 1) >> 31));
    EXPECT_EQ(r[i], want) << i;
  }
}

// The rounding of the library (half away from zero, saturated, NaN gives 0) on lanes; the same on
// both builds.
TEST(NeonExact, RoundToIntegerLanes) {
  const float nan = fromBits(kNaN), inf = fromBits(kInf);
  // 0.49999997 is the float just below one half: adding 0.5 and truncating would give 1, since
  // that sum itself rounds up to 1. 2147483520 is the largest float below 2^31, so the next case
  // is the first to saturate.
  const struct {
    float v;
    int32_t r;
  } cases[] = {
      {0.5f, 1}, {-0.5f, -1}, {1.5f, 2}, {-2.5f, -3},
      {0.49999997f, 0}, {-0.49999997f, 0}, {2.4999998f, 2}, {255.49998f, 255},
      {8388607.5f, 8388608}, {-8388607.5f, -8388608}, {65535.5f, 65536}, {-32768.5f, -32769},
      {0, 0}, {-0.0f, 0}, {fromBits(1), 0}, {fromBits(kMin), 0},
      {2147483520.0f, 2147483520}, {2147483648.0f, INT32_MAX}, {-2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN},
      {1e20f, INT32_MAX}, {-1e20f, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN},
      {nan, 0}, {fromBits(0xFFC00000u), 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; i += 4) {
    float in[4];
    int32_t out[4];
    // The 26 cases leave the last vector two lanes short; the index wraps to the start of the
    // table to fill them, and the check below skips those lanes.
    for (int l = 0; l < 4; l++) in[l] = cases[(i + l) % n].v;
    vst1q_s32(out, qor::neon_exact::roundq_s32(vld1q_f32(in)));
    for (int l = 0; l < 4 && i + l < n; l++) EXPECT_EQ(out[l], cases[i + l].r) << cases[i + l].v;
  }
}

// VCVT with one fraction bit: 2x truncated toward zero, saturated, NaN gives 0; the same on both builds.
TEST(NeonExact, TruncateWithFractionBitLanes) {
  const float nan = fromBits(kNaN), inf = fromBits(kInf);
  // Saturation sets in at half the usual limit: 1073741824 is 2^30 and doubles to 2^31, one too
  // many, while -1073741824 doubles to exactly INT32_MIN.
  const struct {
    float v;
    int32_t r;
  } cases[] = {
      {0.5f, 1}, {-0.5f, -1}, {0.49999997f, 0}, {-0.74f, -1},
      {0.75f, 1}, {1.0f, 2}, {254.5f, 509}, {8388607.5f, 16777215},
      {0, 0}, {-0.0f, 0}, {fromBits(1), 0}, {fromBits(0x807FFFFFu), 0},
      {1073741760.0f, 2147483520}, {1073741824.0f, INT32_MAX}, {-1073741824.0f, INT32_MIN}, {-1073741952.0f, INT32_MIN},
      {fromBits(kMax), INT32_MAX}, {-fromBits(kMax), INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN},
      {nan, 0}, {fromBits(0xFFC00000u), 0}, {fromBits(0x7F800001u), 0}, {fromBits(0xFFFFFFFFu), 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; i += 4) {
    float in[4];
    int32_t out[4];
    // The index does not wrap here, so the number of cases must stay a multiple of four (24 now).
    for (int l = 0; l < 4; l++) in[l] = cases[i + l].v;
    vst1q_s32(out, qor::neon_exact::cvtq_n_s32_f32<1>(vld1q_f32(in)));
    for (int l = 0; l < 4; l++) EXPECT_EQ(out[l], cases[i + l].r) << cases[i + l].v;
  }
}

TEST(NeonExact, TruncateLanes) {
  const float nan = fromBits(kNaN), inf = fromBits(kInf);
  // Truncation goes toward zero on both sides: -2.7 gives -2, where a floor would give -3.
  const struct {
    float v;
    int32_t r;
  } cases[] = {
      {0.5f, 0}, {-0.5f, 0}, {2.7f, 2}, {-2.7f, -2},
      {0, 0}, {-0.0f, 0}, {fromBits(1), 0}, {fromBits(0x807FFFFFu), 0},
      {2147483520.0f, 2147483520}, {2147483648.0f, INT32_MAX}, {-2147483648.0f, INT32_MIN}, {-2147483904.0f, INT32_MIN},
      {inf, INT32_MAX}, {-inf, INT32_MIN}, {nan, 0}, {fromBits(0xFFC00000u), 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; i += 4) {
    float in[4];
    int32_t out[4];
    // Reads four cases at a time without wrapping, so the table's length must stay a multiple of
    // four.
    for (int l = 0; l < 4; l++) in[l] = cases[i + l].v;
    vst1q_s32(out, qor::neon_exact::cvtq_s32_f32(vld1q_f32(in)));
    for (int l = 0; l < 4; l++) EXPECT_EQ(out[l], cases[i + l].r) << cases[i + l].v;
  }
}

// Rounding into 16-bit lanes: half away from zero, saturated, NaN gives 0; the same on both builds.
TEST(NeonExact, RoundTo16BitLanes) {
  const float nan = fromBits(kNaN), inf = fromBits(kInf);
  // Each value has an unsigned and a signed result. For -2.5 the doubled value is -5: the signed
  // form computes (-5 - 1 + 1) >> 1 = -3, and the unsigned one saturates to 0. For 32767.5 both
  // reach 32768, which fits only the unsigned lane, so the signed one stops at 32767.
  const struct {
    float v;
    int u, s;
  } cases[] = {
      {0.5f, 1, 1}, {-0.5f, 0, -1}, {1.5f, 2, 2}, {-2.5f, 0, -3},
      {0.49999997f, 0, 0}, {-0.49999997f, 0, 0}, {2.4999998f, 2, 2}, {-2.4999998f, 0, -2},
      {32766.5f, 32767, 32767}, {32767.5f, 32768, 32767}, {-32767.5f, 0, -32768}, {-32768.5f, 0, -32768},
      {65534.5f, 65535, 32767}, {65535.5f, 65535, 32767}, {1073741824.0f, 65535, 32767}, {-1073741824.0f, 0, -32768},
      {0, 0, 0}, {-0.0f, 0, 0}, {fromBits(1), 0, 0}, {fromBits(0x80000001u), 0, 0},
      {fromBits(kMax), 65535, 32767}, {-fromBits(kMax), 0, -32768}, {inf, 65535, 32767}, {-inf, 0, -32768},
      {nan, 0, 0}, {fromBits(0xFFC00000u), 0, 0}, {fromBits(0x7F800001u), 0, 0}, {fromBits(0xFFFFFFFFu), 0, 0},
  };
  const int n = sizeof cases / sizeof cases[0];
  for (int i = 0; i < n; i += 4) {
    float in[4];
    uint16_t u[4];
    int16_t s[4];
    for (int l = 0; l < 4; l++) in[l] = cases[i + l].v;
    vst1_u16(u, qor::neon_exact::roundq_u16(vld1q_f32(in)));
    vst1_s16(s, qor::neon_exact::roundq_s16(vld1q_f32(in)));
    for (int l = 0; l < 4; l++) {
      EXPECT_EQ(u[l], cases[i + l].u) << cases[i + l].v;
      EXPECT_EQ(s[l], cases[i + l].s) << cases[i + l].v;
    }
  }
}

// Pairs that reach every branch: specials, subnormals, products and sums around FLT_MIN, randoms.
std::vector<float> operands() {
  // These 24 values must stay first in the result: the tests below reach them by index and have
  // the count 24 written into their loops and remainders.
  const uint32_t specials[] = {0x00000000u, kNegZero,    0x00000001u, 0x807FFFFFu, 0x00400000u, kMin,
                               0x80800000u, kAboveMin,   0x00800002u, kBelowOne,   kOne,        0xBF800000u,
                               0x3FC00000u, 0x1F800000u, 0x1F7FFFFFu, 0x20000001u, kMax,        0xFF7FFFFFu,
                               kInf,        0xFF800000u, kNaN,        0xFFC00000u, 0x7F800001u, 0x7FC12345u};
  std::vector<float> v;
  for (uint32_t s : specials) v.push_back(fromBits(s));
  std::mt19937 rng(7);
  for (int i = 0; i < 4000; i++) {
    uint32_t u = rng();
    // Half the values get exponents near 2^-63, whose products fall around FLT_MIN.
    if (i % 2) u = (u & 0x807FFFFFu) | ((60u + rng() % 8) << 23);
    v.push_back(fromBits(u));
  }
  return v;
}

TEST(NeonExact, VectorFormsMatchRoutines) {
  // On ARM the vector forms are the instructions, so this compares the routines with the hardware.
  std::vector<float> v = operands();
  // w is v reversed, so the specials at the front of v meet random values from its end.
  std::vector<float> w(v.rbegin(), v.rend());
  // Sums that cancel down to a few units of 2^-149.
  std::mt19937 rng(11);
  for (int i = 0; i < 2000; i++) {
    uint32_t u = (rng() & 0x807FFFFFu) | ((1u + rng() % 3) << 23);
    v.push_back(fromBits(u));
    // The offset is -2 to 2 units in the last place of u, so the sum is zero or a few such units.
    // With exponent field 1 a unit is 2^-149, and the sum must be flushed to a zero of its sign.
    w.push_back(-fromBits(u + rng() % 5 - 2));
  }
  // All pairs of the specials as well.
  for (int i = 0; i < 24; i++)
    for (int j = 0; j < 24; j++) {
      // Adds 24 * 24 = 576 pairs, in both orders. Appending leaves the first 24 elements
      // unchanged, and push_back accepts an element of its own vector even when it reallocates.
      v.push_back(v[i]);
      w.push_back(v[j]);
    }
  // Each load below reads four floats, so the length must be a multiple of four.
  while (v.size() % 4) {
    v.push_back(1.0f);
    w.push_back(1.0f);
  }
  int mismatches = 0;
  for (size_t i = 0; i < v.size(); i += 4) {
    float m[4], s[4];
    vst1q_f32(m, qor::neon_exact::mulq(vld1q_f32(&v[i]), vld1q_f32(&w[i])));
    vst1q_f32(s, qor::neon_exact::addq(vld1q_f32(&v[i]), vld1q_f32(&w[i])));
    for (int l = 0; l < 4; l++) {
      uint32_t em = bitsOf(qor::neon_exact::mul(v[i + l], w[i + l]));
      uint32_t es = bitsOf(qor::neon_exact::add(v[i + l], w[i + l]));
      if (bitsOf(m[l]) != em || bitsOf(s[l]) != es) {
        // Every mismatch is counted, but only the first ten are printed.
        if (++mismatches <= 10)
          ADD_FAILURE() << std::hex << bitsOf(v[i + l]) << " " << bitsOf(w[i + l]) << ": mul " << bitsOf(m[l]) << " vs "
                        << em << ", add " << bitsOf(s[l]) << " vs " << es;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

// VMLA and VMLS round (and flush) the product before the sum: the same as a product then a sum, also
// where the sum cancels the product down to a few units of 2^-149 or the product is tiny.
TEST(NeonExact, MultiplyAccumulateRoundsTheProductFirst) {
  const std::vector<float> v = operands();
  std::vector<float> a, b, acc;
  std::mt19937 rng(13);
  for (size_t i = 0; i < v.size(); ++i) {
    const float x = v[i], y = v[v.size() - 1 - i], p = qor::neon_exact::mul(x, y);
    // Up to two units from the rounded product. Around a zero product the bits step into
    // subnormals or wrap into NaNs, which are valid operands too.
    const float near = fromBits(bitsOf(p) + rng() % 5 - 2);
    // Three accumulators for each product: a special value (7 and 24 share no factor, so the index
    // visits all 24), then -near, which nearly cancels the product in mlaq, and near, which does
    // so in mlsq.
    const float third[3] = {v[(i * 7) % 24], -near, near};
    for (float t : third) {
      a.push_back(x);
      b.push_back(y);
      acc.push_back(t);
    }
  }
  while (a.size() % 4) {
    a.push_back(1.0f);
    b.push_back(1.0f);
    acc.push_back(1.0f);
  }
  int mismatches = 0;
  for (size_t i = 0; i < a.size(); i += 4) {
    float ma[4], ms[4];
    const float32x4_t va = vld1q_f32(&a[i]), vb = vld1q_f32(&b[i]), vacc = vld1q_f32(&acc[i]);
    vst1q_f32(ma, qor::neon_exact::mlaq(vacc, va, vb));
    vst1q_f32(ms, qor::neon_exact::mlsq(vacc, va, vb));
    for (int l = 0; l < 4; l++) {
      // The expected value rounds twice. A fused operation would differ: with a = b = 1 + 2^-23
      // and acc = -(1 + 2^-22), the product rounds to 1 + 2^-22 and the sum is 0, whereas fusing
      // would leave 2^-46.
      const float p = qor::neon_exact::mul(a[i + l], b[i + l]);
      const uint32_t ea = bitsOf(qor::neon_exact::add(acc[i + l], p));
      const uint32_t es = bitsOf(qor::neon_exact::sub(acc[i + l], p));
      if (bitsOf(ma[l]) != ea || bitsOf(ms[l]) != es) {
        if (++mismatches <= 10)
          ADD_FAILURE() << std::hex << bitsOf(acc[i + l]) << " " << bitsOf(a[i + l]) << " " << bitsOf(b[i + l])
                        << ": mla " << bitsOf(ma[l]) << " vs " << ea << ", mls " << bitsOf(ms[l]) << " vs " << es;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
