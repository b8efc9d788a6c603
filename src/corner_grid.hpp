// Row kernels of the keyframe's corner search over an integer response image: splitting the
// responses by the target mask, and column maxima over a band of rows.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"

namespace kst {

// out[x] = e[x] where mask[x] is 0, else 0; then e[x] = 0 where mask[x] is 0. x < n.
void splitByMask(int* e, const qor::uchar* mask, int* out, int n);

// best[x] = the largest of init and src[i * stride + x] over rows i < rows, x < n.
void columnMax(const int* src, size_t stride, int rows, int n, int init, int* best);

}  // namespace kst
