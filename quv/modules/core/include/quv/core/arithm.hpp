// Public element-wise operations and comparison.
//
// Operands are two arrays of one size, or an array and a scalar (a number, a Scalar, or a small
// 1 x 1 / 1 x cn / cn x 1 array) in either order. Integer results saturate (32S wraps for sums and
// differences); see the kernels for the exact rule of each operation. dtype < 0 asks no output
// type: the output then has the array's type, and operands of different types need one.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/core/cmp_types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Bytewise, whatever the depth; a scalar is first converted to the array's type. Where the mask
// (8-bit, one byte per element) is 0 the output keeps its values, or is 0 when newly made.
void bitwise_and(InArr src1, InArr src2, OutArr dst, InArr mask = noArray());
void bitwise_or(InArr src1, InArr src2, OutArr dst, InArr mask = noArray());
void bitwise_xor(InArr src1, InArr src2, OutArr dst, InArr mask = noArray());
void bitwise_not(InArr src, OutArr dst, InArr mask = noArray());

// Per-element maximum and minimum; the number is converted to src1's type (with saturation).
void max(const Mat& src1, const Mat& src2, Mat& dst);
void min(const Mat& src1, const Mat& src2, Mat& dst);
void max(const Mat& src1, double value, Mat& dst);
void min(const Mat& src1, double value, Mat& dst);

// src1 + src2 and src1 - src2 (a scalar given first stays first), under an optional mask.
void add(InArr src1, InArr src2, OutArr dst, InArr mask = noArray(), int dtype = -1);
void subtract(InArr src1, InArr src2, OutArr dst, InArr mask = noArray(), int dtype = -1);
// |src1 - src2|; the operands' types must agree unless one is a scalar.
void absdiff(InArr src1, InArr src2, OutArr dst);
// scale * src1 * src2.
void multiply(InArr src1, InArr src2, OutArr dst, double scale = 1, int dtype = -1);
// src1 * scale / src2, 0 where src2 is 0.
void divide(InArr src1, InArr src2, OutArr dst, double scale = 1, int dtype = -1);
// scale / src2, 0 where src2 is 0.
void divide(double scale, InArr src2, OutArr dst, int dtype = -1);
// src1 * alpha + src2 * beta + gamma.
void addWeighted(InArr src1, double alpha, InArr src2, double beta, double gamma, OutArr dst, int dtype = -1);

// 255 where src1 op src2 holds, else 0, into an 8-bit array of the array's size and channels.
// Against a scalar, only its first value is used, for every channel.
void compare(InArr src1, InArr src2, OutArr dst, int op);

}  // namespace qor
