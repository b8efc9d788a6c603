// Seeded data for the statistics tests, the run lengths at which vector steps, groups and tails
// meet, and the cell counts the Hamming distances are made of.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "quv/base/bits.hpp"
#include "quv/base/types.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace stattest {

using qor::schar;
using qor::uchar;
using qor::ushort;

// Around the vector widths (4, 8, 16 values), the float groups (16) and the byte groups (64).
inline const std::vector<int>& widths() {
  static const std::vector<int> w = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 67, 129};
  return w;
}

using qor::bitsOf;

// Non-zero cells of `cell` bits in the byte v, counted bit by bit.
inline int cellsOf(int v, int cell) {
  int n = 0;
  for (int shift = 0; shift < 8; shift += cell) n += ((v >> shift) & ((1 << cell) - 1)) != 0;
  return n;
}

// An 8-bit mask with about a third of its bytes 0.
inline qor::Mat randomMask(int rows, int cols, uint64_t seed) {
  qor::Mat m = qortest::randomMat(rows, cols, CV_8UC1, seed);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      if (m.at<uchar>(y, x) % 3 == 0) m.at<uchar>(y, x) = 0;
  return m;
}

class Random {
 public:
  explicit Random(uint32_t seed) : gen_(seed) {}

  uint32_t next() { return gen_(); }
  int below(int n) { return int(next() % uint32_t(n)); }

  // Integers: any bit pattern of the type. Floats: finite values of both signs over some forty
  // binary orders, so that sums round; with tiny set, one value in four is a zero, a subnormal, or
  // a value whose square or difference falls below the normal range.
  template <typename T>
  T value(bool tiny = false) {
    if constexpr (std::is_floating_point<T>::value) {
      if (tiny && below(4) == 0) {
        static const float special[] = {0.0f, -0.0f, 1e-40f, -3e-39f, 1e-20f, -2e-21f, 1e-36f, FLT_MIN};
        return T(special[below(8)]);
      }
      double m = 1.0 + double(next() >> 8) / double(1u << 24);
      T v = T(std::ldexp(m, below(41) - 20));
      return next() & 1 ? -v : v;
    } else {
      return T(next());
    }
  }
  template <typename T>
  std::vector<T> values(size_t n, bool tiny = false) {
    std::vector<T> v(n);
    for (T& x : v) x = value<T>(tiny);
    return v;
  }
  // About one element in three excluded; selected bytes are any non-zero value.
  std::vector<uchar> mask(size_t n) {
    std::vector<uchar> m(n);
    for (uchar& b : m) b = below(3) == 0 ? 0 : uchar(1 + below(255));
    return m;
  }

 private:
  std::mt19937 gen_;
};

}  // namespace stattest
