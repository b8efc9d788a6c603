/*
 * Pins cubeRoot, isqrt and RNG to exact results, so a change in rounding or in the random sequence
 * fails here. Roots are checked against fixed tables and then swept against the standard library
 * in double precision. Float results are mostly compared by their bits, which tells -0 from 0 and
 * shows a difference of one unit in the last place. Generator tests run a second generator or a
 * hand-written model from the same state and compare the draws.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "quv/base/bits.hpp"
#include "quv/base/numeric.hpp"

using qor::bitsOf;
using qor::floatOf;

TEST(CubeRoot, ExactBits) {
  struct Case {
    float x;
    uint32_t bits;
  } cases[] = {
      {8.f, 0x40000000},     {27.f, 0x40400000},    {1000.f, 0x41200000},  {0.125f, 0x3f000000},
      {-8.f, 0xc0000000},    {1.f, 0x3f800000},     {125.f, 0x40a00000},   {-27.f, 0xc0400000},
      {2.f, 0x3fa14518},     {0.5f, 0x3f4b2ff5},    {3.f, 0x3fb89ba2},     {100.f, 0x409487e5},
      {1e-30f, 0x2edbe6ff},  {1e30f, 0x501502f9},   {0.f, 0x00000000},
      // -0 is not caught by the zero test: y = 0.5 with the exponent lowered by 42, negative.
      {-0.f, 0xaa4b2ff5},
      // The smallest subnormal: its exponent field (0) is taken unchanged.
      {floatOf(1), 0x2a4b2ff6},
  };
  for (const Case& c : cases) EXPECT_EQ(bitsOf(qor::cubeRoot(c.x)), c.bits) << c.x;
}

TEST(CubeRoot, WithinOneUlpOfTheTrueRootAndExactInScale) {
  // A stride over every positive normal float, both signs.
  for (uint64_t b = 0x00800000; b < 0x7f800000; b += 7919) {
    float x = floatOf(uint32_t(b));
    float r = qor::cubeRoot(x);
    float t = float(std::cbrt(double(x)));
    // Both roots are positive, so the difference of their bit patterns is the number of float
    // steps between them.
    int64_t ulps = int64_t(bitsOf(r)) - int64_t(bitsOf(t));
    ASSERT_LE(std::llabs(ulps), 1) << x;
    ASSERT_EQ(bitsOf(qor::cubeRoot(-x)), bitsOf(r) | 0x80000000u) << x;
    // Scaling by 8 moves only the exponent, so the root doubles exactly.
    if (b < 0x7e000000) {
      // The bound is the pattern of 2^125; from there on x * 8 would reach 2^128 and become
      // infinity.
      ASSERT_EQ(qor::cubeRoot(x * 8.f), r * 2.f) << x;
    }
  }
}

TEST(Isqrt, Table) {
  struct Case {
    uint32_t x, root;
  } cases[] = {{0, 0},           {1, 1},          {2, 1},           {3, 1},          {4, 2},
               {15, 3},          {16, 4},         {24, 4},          {25, 5},         {65535, 255},
               {65536, 256},     {16777215, 4095}, {16777216, 4096}, {4294836224u, 65534},
               {4294836225u, 65535}, {4294967295u, 65535}};
  // The rows around 2^16 and 2^24 sit where isqrt changes the number of leading pairs it skips.
  // 4294836225 is 65535 squared, the largest square that fits in 32 bits.
  for (const Case& c : cases) EXPECT_EQ(qor::isqrt(c.x), c.root) << c.x;
}

TEST(Isqrt, MatchesFloorOfSqrt) {
  // A double holds any 32-bit integer exactly, so the argument is not rounded before the root is
  // taken.
  auto reference = [](uint32_t x) { return uint32_t(std::floor(std::sqrt(double(x)))); };
  for (uint32_t x = 0; x < (1u << 20); ++x) ASSERT_EQ(qor::isqrt(x), reference(x)) << x;
  for (uint32_t k = 1; k <= 65535; ++k) {  // both sides of every square
    ASSERT_EQ(qor::isqrt(k * k), k);
    ASSERT_EQ(qor::isqrt(k * k - 1), k - 1);
  }
  qor::RNG rng;
  for (int i = 0; i < 200000; ++i) {
    uint32_t x = rng.next();
    ASSERT_EQ(qor::isqrt(x), reference(x)) << x;
  }
}

TEST(Rng, SequenceFromTheDefaultState) {
  qor::RNG rng;
  EXPECT_EQ(rng.state, 0xFFFFFFFFull);
  // The low word 2^32 - 1 times 4164903690 leaves 2^32 - 4164903690 = 130063606 in the low half,
  // and 4164903689 as the carry for the next draw.
  EXPECT_EQ(rng.next(), 130063606u);
  EXPECT_EQ(rng.next(), 3003295397u);
  EXPECT_EQ(rng.next(), 3870020839u);

  // Multiply-with-carry: the low word times the multiplier plus the carry in the high word.
  qor::RNG a, b;
  uint64_t lo = 0xFFFFFFFFu, carry = 0;
  for (int i = 0; i < 10000; ++i) {
    uint64_t t = lo * 4164903690ull + carry;
    lo = t & 0xFFFFFFFFu;
    carry = t >> 32;
    uint32_t v = a.next();
    ASSERT_EQ(v, uint32_t(lo)) << i;
    ASSERT_EQ(b.next(), v) << i;
  }
  EXPECT_EQ(a.state, (carry << 32) | lo);
}

TEST(Rng, TheProcessGeneratorIsOneObject) {
  qor::RNG* here = &qor::theRNG();
  qor::RNG* there = nullptr;
  // Asked from a second thread, because a generator kept per thread would have another address
  // there.
  std::thread([&there] { there = &qor::theRNG(); }).join();
  EXPECT_EQ(here, there);

  // A copy predicts the next draw whatever state earlier tests left in the shared generator.
  qor::RNG copy = *here;
  uint32_t v = qor::theRNG().next();
  EXPECT_EQ(v, copy.next());
  EXPECT_EQ(qor::theRNG().state, copy.state);
}

TEST(Rng, StartsFromAGivenState) {
  qor::RNG rng(305419896u);
  EXPECT_EQ(rng.state, 305419896u);
  const uint32_t want[] = {2063845552u, 968432784u, 3590385040u, 3864106542u};
  const int bit8[] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    uint32_t v = rng.next();
    EXPECT_EQ(v, want[i]) << i;
    EXPECT_EQ(int((v >> 8) & 1), bit8[i]) << i;
  }
  // The state is taken as given: 0 stays 0.
  qor::RNG zero(0);
  // Zero times the multiplier plus a zero carry is zero, so this state can never leave itself.
  EXPECT_EQ(zero.next(), 0u);
  EXPECT_EQ(zero.state, 0u);
}

TEST(Rng, UniformIsTheDrawModuloTheRange) {
  qor::RNG pattern(0x34985739u);
  const int want[] = {12, -4, -13, -8};
  // The range is 14 + 13 = 27, so results run from -13 to 13 and the upper bound is excluded.
  for (int w : want) EXPECT_EQ(pattern.uniform(-13, 14), w);

  // An empty range draws nothing.
  qor::RNG same(305419896u);
  EXPECT_EQ(same.uniform(7, 7), 7);
  EXPECT_EQ(same.state, 305419896u);

  // Ranges wider than INT_MAX, and reversed ones, are taken modulo 2^32 without overflow.
  struct Case {
    int lo, hi;
  } cases[] = {{INT_MIN, INT_MAX}, {-5, INT_MAX}, {5, 3}, {0, 1}, {-1000, 1000}};
  for (const Case& c : cases) {
    qor::RNG a(305419896u), b(305419896u);
    for (int i = 0; i < 100; ++i) {
      // For {5, 3} this wraps to 4294967294, so the result is not confined to the values between
      // the bounds. lo and hi differ in all the cases, so the range is not 0.
      uint32_t range = uint32_t(c.hi) - uint32_t(c.lo);
      uint32_t want = uint32_t(c.lo) + b.next() % range;
      ASSERT_EQ(a.uniform(c.lo, c.hi), int32_t(want)) << c.lo << " " << c.hi << " " << i;
    }
  }
  qor::RNG wide(305419896u);
  // Skips the first draw; the next is 968432784, which is below the range of 2^32 - 1 and so is
  // added to INT_MIN unchanged.
  wide.next();
  EXPECT_EQ(wide.uniform(INT_MIN, INT_MAX), INT_MIN + 968432784);
}
