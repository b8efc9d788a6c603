#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "quv/imgproc/sort.hpp"
#include "quv/test/kernel_fixtures.hpp"

namespace {

std::vector<int> sorted(std::vector<int> keys) {
  std::vector<int> idx(keys.size());
  std::iota(idx.begin(), idx.end(), 0);
  qor::sortIdxByKey(idx.data(), unsigned(idx.size()), keys.data());
  return idx;
}

}  // namespace

// Equal keys come out in the order the partition and insertion steps give, not the input order.
TEST(SortIdxByKey, RanksTiesByTheFixedProcedure) {
  const struct {
    std::vector<int> keys, want;
  } cases[] = {
      {{}, {}},
      {{7}, {0}},
      {{5, 5, 5}, {2, 1, 0}},
      {{1, 3, 2, 3}, {3, 1, 2, 0}},
      {{4, 4, 4, 4, 4, 4, 4, 4}, {5, 6, 7, 0, 1, 2, 3, 4}},
      {{3, 1, 4, 1, 5, 9, 2, 6, 5, 3}, {5, 7, 4, 8, 2, 9, 0, 6, 1, 3}},
  };
  for (const auto& c : cases) EXPECT_EQ(sorted(c.keys), c.want) << "n = " << c.keys.size();
}

TEST(SortIdxByKey, CountBelowTwoTouchesNothing) {
  int idx[2] = {9, 8};
  const int key[1] = {0};
  qor::sortIdxByKey(idx, 0, key);
  qor::sortIdxByKey(idx, 1, key);
  EXPECT_EQ(idx[0], 9);
  EXPECT_EQ(idx[1], 8);
}

// Short, ninther-sized and long ranges, few and many distinct keys, presorted and reversed input:
// the keys end up descending and the indices are a permutation. Long equal runs and presorted data
// keep the explicit stack within its bound.
TEST(SortIdxByKey, OrdersAnyInputDescending) {
  qortest::Rng rng(11);
  for (unsigned n : {2u, 7u, 8u, 40u, 41u, 42u, 100u, 1000u, 20000u}) {
    for (int distinct : {1, 3, 1 << 30}) {
      for (int order = 0; order < 3; ++order) {
        std::vector<int> key(n);
        for (int& k : key) k = int(rng.below(uint32_t(distinct))) - distinct / 2;
        if (order == 1) std::sort(key.begin(), key.end());
        if (order == 2) std::sort(key.rbegin(), key.rend());
        std::vector<int> idx = sorted(key);
        std::vector<int> seen(idx);
        std::sort(seen.begin(), seen.end());
        std::vector<int> all(n);
        std::iota(all.begin(), all.end(), 0);
        ASSERT_EQ(seen, all) << "n " << n << " distinct " << distinct << " order " << order;
        for (unsigned i = 1; i < n; ++i)
          ASSERT_GE(key[idx[i - 1]], key[idx[i]]) << "n " << n << " distinct " << distinct << " order " << order
                                                  << " at " << i;
      }
    }
  }
}
