#include "quv/imgproc/sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "quv/test/kernel_fixtures.hpp"

namespace {

// The steps of the index sort as they are written: guarded scans, positions, the larger part
// stacked. Only the result is compared.
std::vector<int> writtenOrder(const std::vector<int>& key) {
  std::vector<int> idx(key.size());
  std::iota(idx.begin(), idx.end(), 0);
  if (idx.size() < 2) return idx;
  auto before = [&](int x, int y) { return key[x] >= key[y]; };
  auto med3 = [&](int a, int b, int c) {
    if (before(idx[a], idx[b])) return before(idx[b], idx[c]) ? b : before(idx[a], idx[c]) ? c : a;
    return before(idx[c], idx[b]) ? b : before(idx[a], idx[c]) ? a : c;
  };
  auto insertion = [&](int L, int R) {
    for (int p = L + 1; p <= R; ++p)
      for (int j = p; j > L && before(idx[j], idx[j - 1]); --j) std::swap(idx[j], idx[j - 1]);
  };
  std::vector<std::pair<int, int>> stack;
  int L = 0, R = int(idx.size()) - 1;
  for (;;) {
    const int m = R - L + 1;
    bool done = false;
    if (m <= 7) {
      insertion(L, R);
      done = true;
    } else {
      int P = L + m / 2;
      if (m > 40) {
        const int d = m / 8;
        P = med3(med3(L, L + d, L + 2 * d), med3(P - d, P, P + d), med3(R - 2 * d, R - d, R));
      } else {
        P = med3(L, P, R);
      }
      std::swap(idx[L], idx[P]);
      const int k = key[idx[L]];
      int l = L + 1, r = R;
      bool swapped = false;
      for (;;) {
        while (l <= r && key[idx[l]] > k) ++l;
        while (l <= r && key[idx[r]] < k) --r;
        if (l > r) break;
        std::swap(idx[l], idx[r]);
        swapped = true;
        ++l;
        --r;
      }
      if (!swapped) {
        insertion(L, R);
        done = true;
      } else {
        if (l > L + 1) std::swap(idx[L], idx[l - 1]);
        const int a = l - L - 1, b = R - r;
        if (a > 1 && b > 1) {
          if (a > b) {
            stack.push_back({L, L + a - 1});
            L = R - b + 1;
          } else {
            stack.push_back({R - b + 1, R});
            R = L + a - 1;
          }
        } else if (a > 1) {
          R = L + a - 1;
        } else if (b > 1) {
          L = R - b + 1;
        } else {
          done = true;
        }
      }
    }
    if (done) {
      if (stack.empty()) return idx;
      L = stack.back().first;
      R = stack.back().second;
      stack.pop_back();
    }
  }
}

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

// The tie order of long ranges (ninther pivots, partitions full of equal keys) is the one the
// written steps give.
TEST(SortIdxByKey, RanksTiesAsTheWrittenSteps) {
  qortest::Rng rng(23);
  for (unsigned n : {9u, 40u, 41u, 57u, 300u, 2000u})
    for (int distinct : {1, 2, 5, 50})
      for (int round = 0; round < 3; ++round) {
        std::vector<int> key(n);
        for (int& k : key) k = int(rng.below(uint32_t(distinct)));
        ASSERT_EQ(sorted(key), writtenOrder(key)) << "n " << n << " distinct " << distinct;
      }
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
          ASSERT_GE(key[idx[i - 1]], key[idx[i]])
              << "n " << n << " distinct " << distinct << " order " << order << " at " << i;
      }
    }
  }
}
