#include "quv/core/qsort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "quv/test/kernel_fixtures.hpp"

namespace {

std::vector<float> randomFloats(size_t n, int distinct, qortest::Rng& rng) {
  std::vector<float> v(n);
  for (float& f : v) f = float(rng.below(uint32_t(distinct))) - float(distinct / 2);
  return v;
}

std::vector<uint32_t> sortedBits(const std::vector<float>& v) {
  std::vector<uint32_t> b(v.size());
  std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
  std::sort(b.begin(), b.end());
  return b;
}

}  // namespace

TEST(QuickSort, SortsLikeTheStandardSort) {
  qortest::Rng rng(2);
  for (size_t n : {0, 1, 2, 7, 8, 40, 41, 97, 1000, 5000})
    for (int distinct : {1, 4, 1 << 20}) {
      std::vector<float> v = randomFloats(n, distinct, rng), want = v;
      std::sort(want.begin(), want.end());
      qor::quickSort(v.data(), v.size(), [](float a, float b) { return a < b; });
      EXPECT_EQ(v, want) << "n " << n << " distinct " << distinct;
    }
}

// The scans run without a bounds test: with not-a-number values (which compare false both ways)
// and infinities they must still stop inside the range (the sanitizers watch the exact-size
// block) and only rearrange the values.
TEST(QuickSort, StaysInsideWithNotANumbers) {
  qortest::Rng rng(4);
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
  for (size_t n : {3, 8, 41, 100, 3000})
    for (int share : {1, 2, 8}) {
      std::vector<float> v = randomFloats(n, 7, rng);
      for (float& f : v)
        if (rng.below(uint32_t(share)) == 0) f = specials[rng.below(3)];
      const std::vector<uint32_t> before = sortedBits(v);
      qor::quickSort(v.data(), v.size(), [](float a, float b) { return a < b; });
      EXPECT_EQ(sortedBits(v), before) << "n " << n;
    }
}
