// Walks several same-size matrices together, plane by plane.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Continuous matrices form one plane of rows x cols elements; when any of them is not continuous,
// every row is a plane. The caller owns the arrays, planes and ptrs storage (one slot per matrix).
//
//   for (int p = 0; p < it.nplanes; ++p, ++it) { ... it.size elements through ptrs or planes ... }
class NAryMatIterator {
 public:
  NAryMatIterator() {}
  // narrays < 0: arrays is null-terminated (at most 1000 matrices). Points at plane 0.
  void init(const Mat** arrays, Mat* planes, uchar** ptrs, int narrays = -1);
  // Moves to the next plane; nothing after the last one.
  NAryMatIterator& operator++();

  const Mat** arrays = nullptr;
  Mat* planes = nullptr;
  uchar** ptrs = nullptr;
  int narrays = 0;
  int nplanes = 0;
  int size = 0;
  int idx = 0;
};

}  // namespace qor
