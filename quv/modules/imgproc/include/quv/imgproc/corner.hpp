// The integer Harris corner response.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// dst (CV_32S, src's size) = a b - c c - trunc(k (a + b)^2) per pixel, where (a, b, c) is the 3x3
// mean (box filter in place, truncating, border borderType) of (dx^2, dy^2, dx dy), with dx and dy
// the Sobel sums of an 8-bit grey src shifted right by 2 (floor) at interior pixels and 0 on the
// outermost rows and columns. The integer products wrap modulo 2^32; (a + b)^2 goes to double for
// the product with k, whose truncation saturates. A mask (CV_8UC1 of src's size, or noArray())
// zeroes the response and the products of pixels whose byte is 0. The block size is not read: the
// window is always 3x3. dst is created before src's type is checked.
void harrisResponse(InArr src, OutArr dst, InArr mask, int blockSize, double k, int borderType);

// The same on matrices; dst is (re)created as CV_32S of src's size.
void cornerEigenValsVecs(const Mat& src, Mat& dst, InArr mask, int blockSize, double k, int borderType);

}  // namespace qor
