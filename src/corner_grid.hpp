// Row kernels of the keyframe's corner search over an integer response image: splitting the
// responses by the target mask, and column maxima over a band of rows.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"

namespace kst {

// out[x] = e[x] where mask[x] is 0, else 0; then e[x] = 0 where mask[x] is 0. x < n.
void splitByMask(int* e, const qor::uchar* mask, int* out, int n);

// best[x] = the largest of best[x] and src[i * stride + x] over rows i < rows, x < n.
void columnMaxInto(const int* src, size_t stride, int rows, int n, int* best);
// The same from init instead of best[x].
void columnMax(const int* src, size_t stride, int rows, int n, int init, int* best);
// The largest of init and v[x] for x < n.
int rangeMax(const int* v, int n, int init);

}  // namespace kst
