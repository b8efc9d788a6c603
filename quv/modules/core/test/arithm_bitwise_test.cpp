#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quv/core/arithm_kernels.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace {

using qor::uchar;
using qortest::Operands;

struct BitwiseKernel {
  const char* name;
  qor::BinaryFunc f;
  uchar (*ref)(uchar, uchar);
  Operands ops;
};

const BitwiseKernel kKernels[] = {
    {"and", qor::and8u, [](uchar a, uchar b) { return uchar(a & b); }, Operands::binary},
    {"or", qor::or8u, [](uchar a, uchar b) { return uchar(a | b); }, Operands::binary},
    {"xor", qor::xor8u, [](uchar a, uchar b) { return uchar(a ^ b); }, Operands::binary},
    {"not", qor::not8u, [](uchar a, uchar) { return uchar(~a); }, Operands::unary},
};

// Rows of random bytes; not8u gets a null src2, so a read of it would crash.
TEST(BitwiseKernels, MatchByteRuleOnRandomRows) {
  uint64_t seed = 90;
  for (const BitwiseKernel& k : kKernels) {
    SCOPED_TRACE(k.name);
    qortest::expectMatchesRule<uchar>(k.f, k.ref, seed++, k.ops);
    qortest::expectSplitInvariant<uchar>(k.f, seed++, k.ops);
    qortest::expectEmptyTouchesNothing(k.f);
  }
}

TEST(BitwiseKernels, KnownBytesAtEveryPosition) {
  const qortest::KnownCase cases[] = {
      {"and", qor::and8u, CV_8U, 0xF0, 0x3C, 0x30},
      {"or", qor::or8u, CV_8U, 0xF0, 0x3C, 0xFC},
      {"xor", qor::xor8u, CV_8U, 0xF0, 0x3C, 0xCC},
      {"not", qor::not8u, CV_8U, 0xF0, 0x3C, 0x0F},
  };
  for (const qortest::KnownCase& c : cases) qortest::expectKnownCase(c);
}

// Float data passes as its bytes (60 bytes for 15 floats), NaN patterns included: no floating
// operation touches them. Xor of an array with itself in place clears it; not twice restores it.
TEST(BitwiseKernels, FloatRowsAsBytes) {
  qortest::Rng rng(99);
  std::vector<float> src(15);
  for (float& v : src) v = qortest::randomValue<float>(rng);
  const qor::Size bytes(int(src.size() * sizeof(float)), 1);
  const uchar* s = reinterpret_cast<const uchar*>(src.data());

  std::vector<float> twice(src.size()), cleared = src;
  uchar* t = reinterpret_cast<uchar*>(twice.data());
  qor::not8u(s, 0, s, 0, t, 0, bytes, nullptr);
  qor::not8u(t, 0, t, 0, t, 0, bytes, nullptr);
  EXPECT_EQ(std::memcmp(twice.data(), src.data(), bytes.width), 0);

  uchar* c = reinterpret_cast<uchar*>(cleared.data());
  qor::xor8u(c, 0, c, 0, c, 0, bytes, nullptr);
  EXPECT_EQ(std::vector<uchar>(c, c + bytes.width), std::vector<uchar>(bytes.width, 0));
}

}  // namespace
