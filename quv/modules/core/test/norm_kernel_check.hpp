// Frame of the norm kernel tests: the three kinds in table-row order, the slot type of a kernel of
// one run or of two, every value type, and exact comparison of slots.
#pragma once

#include <cstring>
#include <vector>

#include "quv/base/types.hpp"

namespace normcheck {

using qor::uchar;

enum Kind { kInf = 0, kL1 = 1, kL2Sqr = 2 };  // also the table rows

template <typename F>
struct SlotOf;
template <typename T, typename ST>
struct SlotOf<int (*)(const T*, const uchar*, ST*, int, int)> {
  typedef ST type;
};
template <typename T, typename ST>
struct SlotOf<int (*)(const T*, const T*, const uchar*, ST*, int, int)> {
  typedef ST type;
};

template <class F>
void forEachType(F f) {
  f(uchar());
  f(qor::schar());
  f(qor::ushort());
  f(short());
  f(int());
  f(float());
  f(double());
}

template <typename ST>
bool sameBits(ST a, ST b) {
  return std::memcmp(&a, &b, sizeof(ST)) == 0;
}

// Indices of the values a run selects: all n = len * cn, or the cn values of each selected element.
inline std::vector<size_t> selected(const uchar* mask, int len, int cn) {
  std::vector<size_t> idx;
  for (int e = 0; e < len; ++e)
    if (!mask || mask[e])
      for (int k = 0; k < cn; ++k) idx.push_back(size_t(e) * cn + k);
  return idx;
}

}  // namespace normcheck
