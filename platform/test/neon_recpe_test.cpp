#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "float_bits.hpp"
#include "platform/neon_exact.h"

using platformtest::bitsOf;
using platformtest::fromBits;

namespace {

// recpeq on any number of values, four at a time.
std::vector<uint32_t> vectorEstimates(const std::vector<uint32_t>& in) {
  std::vector<uint32_t> out(in.size());
  for (size_t i = 0; i < in.size(); i += 4) {
    float x[4] = {1, 1, 1, 1}, r[4];
    for (size_t l = 0; l < 4 && i + l < in.size(); l++) x[l] = fromBits(in[i + l]);
    vst1q_f32(r, qor::neon_exact::recpeq(vld1q_f32(x)));
    for (size_t l = 0; l < 4 && i + l < in.size(); l++) out[i + l] = bitsOf(r[l]);
  }
  return out;
}

// Both forms on values whose estimates follow from the definition by hand. 3.0 is where SIMDe's
// own estimate (0.333313, from a true division) differs.
TEST(NeonRecpe, KnownValues) {
  const struct {
    uint32_t x, r;
  } cases[] = {
      {0x3F800000u, 0x3F7F8000u},  // 1.0: slot 256, 511/256 * 2^-1 = 0.998046875
      {0xBF800000u, 0xBF7F8000u},  // -1.0
      {0x40400000u, 0x3EAA8000u},  // 3.0: slot 384, 341/256 * 2^-2 = 0.3330078125
      {0x3F000000u, 0x3FFF8000u},  // 0.5: the same slot as 1.0, exponent one up
      {0x3FFFFFFFu, 0x3F000000u},  // just below 2: slot 511 gives 256/256 * 2^-1
      {0x00800000u, 0x7E7F8000u},  // FLT_MIN: exponent 252 of the result
      {0x7E7FFFFFu, 0x00800000u},  // just below 2^126: the estimate is FLT_MIN
      {0x7E800000u, 0x00000000u},  // 2^126: the estimate would be subnormal, flushed
      {0xFE800000u, 0x80000000u},
      {0x7F7FFFFFu, 0x00000000u},  // FLT_MAX
      {0x00000000u, 0x7F800000u},  // zeros give infinities of their sign
      {0x80000000u, 0xFF800000u},
      {0x00000001u, 0x7F800000u},  // subnormals count as zeros
      {0x807FFFFFu, 0xFF800000u},
      {0x7F800000u, 0x00000000u},  // infinities give zeros of their sign
      {0xFF800000u, 0x80000000u},
      {0x7FC00000u, 0x7FC00000u},  // every NaN gives the default NaN
      {0xFFC00000u, 0x7FC00000u},
      {0x7F800001u, 0x7FC00000u},  // signalling
      {0xFFBFFFFFu, 0x7FC00000u},
  };
  std::vector<uint32_t> in;
  for (const auto& c : cases) in.push_back(c.x);
  const std::vector<uint32_t> v = vectorEstimates(in);
  for (size_t i = 0; i < in.size(); i++) {
    EXPECT_EQ(bitsOf(qor::neon_exact::recpe(fromBits(cases[i].x))), cases[i].r) << std::hex << cases[i].x;
    EXPECT_EQ(v[i], cases[i].r) << std::hex << cases[i].x << " (vector)";
  }
  EXPECT_EQ(qor::neon_exact::recpe(1.0f), 0.998046875f);
  EXPECT_EQ(qor::neon_exact::recpe(3.0f), 0.3330078125f);
}

// Every operand of the exponent of 1.0 (all 2^23 fractions), and for every exponent
// and sign the first, a middle and the last fraction of each of the 256 slots. On ARM the vector
// form is the instruction, so this holds the routine against the hardware; elsewhere it holds
// the vector emulation against the routine. The estimates of the normal range are also within
// 2^-8 of the reciprocal, which a wrong slot or exponent would break.
TEST(NeonRecpe, VectorFormMatchesRoutineEverywhere) {
  std::vector<uint32_t> in;
  for (uint32_t f = 0; f < (1u << 23); f++) in.push_back(0x3F800000u | f);
  for (uint32_t e = 0; e < 256; e++)
    for (uint32_t slot = 0; slot < 256; slot++)
      for (uint32_t low : {0u, 0x4000u, 0x7FFFu})
        for (uint32_t sign : {0u, 0x80000000u}) in.push_back(sign | (e << 23) | (slot << 15) | low);
  const std::vector<uint32_t> v = vectorEstimates(in);
  int mismatches = 0, inaccurate = 0;
  for (size_t i = 0; i < in.size(); i++) {
    const float x = fromBits(in[i]), r = qor::neon_exact::recpe(x);
    if (bitsOf(r) != v[i] && ++mismatches <= 10)
      ADD_FAILURE() << std::hex << in[i] << ": routine " << bitsOf(r) << ", vector " << v[i];
    const uint32_t e = (in[i] >> 23) & 0xFF;
    if (e >= 1 && e <= 252 && !(std::fabs(double(x) * double(r) - 1.0) < 1.0 / 256) && ++inaccurate <= 10)
      ADD_FAILURE() << std::hex << in[i] << ": estimate " << bitsOf(r) << " is off";
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(inaccurate, 0);
}

}  // namespace
