// Shared frame of the multiply, divide, reciprocal, weighted-sum and compare row kernels.
#pragma once

#include <cstddef>

#include "platform/neon.h"
#include "platform/neon_exact.h"
#include "quv/base/types.hpp"

namespace qor {
namespace {

// Runs row(src1, src2, dst, width) on each of sz.height rows, stepping every pointer by its own
// byte step. Nothing is read or written when the width or the height is 0.
template <typename T, typename D, typename Row>
inline void forEachRow(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step,
                       Size sz, Row row) {
  if (sz.width <= 0) return;
  for (int y = 0; y < sz.height; y++, src1 += step1, src2 += step2, dst += step)
    row(reinterpret_cast<const T*>(src1), reinterpret_cast<const T*>(src2), reinterpret_cast<D*>(dst), sz.width);
}

// The scalar part of a row from x on: four values at a time, then one at a time.
template <typename F>
inline void byFour(int x, int width, F f) {
  for (; x + 4 <= width; x += 4) {
    f(x);
    f(x + 1);
    f(x + 2);
    f(x + 3);
  }
  for (; x < width; x++) f(x);
}

}  // namespace
}  // namespace qor

// Defines the named kernel `name` as a BinaryFunc that forwards to the template instance given.
#define QOR_ROW_KERNEL(name, ...)                                                                             \
  void name(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst, size_t step, Size sz, \
            void* usrdata) {                                                                                  \
    __VA_ARGS__(src1, step1, src2, step2, dst, step, sz, usrdata);                                            \
  }
