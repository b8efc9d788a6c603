// Public element-wise operations: each picks its kernel table and hands it to a block driver.
#include "arithm_driver.hpp"
#include "quv/core/arithm.hpp"

namespace qor {

namespace {

// The bitwise kernels serve every depth; the driver reads only the first entry.
const BinaryFunc andTab[] = {and8u};
const BinaryFunc orTab[] = {or8u};
const BinaryFunc xorTab[] = {xor8u};
const BinaryFunc notTab[] = {not8u};

}  // namespace

void bitwise_and(InArr a, InArr b, OutArr c, InArr mask) { binary_op(a, b, c, mask, andTab, true); }

void bitwise_or(InArr a, InArr b, OutArr c, InArr mask) { binary_op(a, b, c, mask, orTab, true); }

void bitwise_xor(InArr a, InArr b, OutArr c, InArr mask) { binary_op(a, b, c, mask, xorTab, true); }

// The source fills both operand slots because the kernel signature takes two sources.
void bitwise_not(InArr a, OutArr c, InArr mask) { binary_op(a, a, c, mask, notTab, true); }

// Operand order matters for floats: the kernels return src1 when either value is NaN, so max(NaN,
// 3) gives NaN but max(3, NaN) gives 3.
void max(const Mat& src1, const Mat& src2, Mat& dst) { binary_op(src1, src2, dst, noArray(), maxTab, false); }

void min(const Mat& src1, const Mat& src2, Mat& dst) { binary_op(src1, src2, dst, noArray(), minTab, false); }

void max(const Mat& src1, double value, Mat& dst) { binary_op(src1, value, dst, noArray(), maxTab, false); }

void min(const Mat& src1, double value, Mat& dst) { binary_op(src1, value, dst, noArray(), minTab, false); }

void add(InArr src1, InArr src2, OutArr dst, InArr mask, int dtype) {
  arithm_op(src1, src2, dst, mask, dtype, addTab, false, nullptr);
}

void subtract(InArr src1, InArr src2, OutArr dst, InArr mask, int dtype) {
  arithm_op(src1, src2, dst, mask, dtype, subTab, false, nullptr);
}

void absdiff(InArr src1, InArr src2, OutArr dst) {
  arithm_op(src1, src2, dst, noArray(), -1, absdiffTab, false, nullptr);
}

// The kernels read scale through an untyped pointer as a double, so it must stay one. Integer
// kernels truncate it before multiplying: 2.9 acts as 2, and 0.5 as 0, which zeroes every product.
void multiply(InArr src1, InArr src2, OutArr dst, double scale, int dtype) {
  arithm_op(src1, src2, dst, noArray(), dtype, mulTab, true, &scale);
}

// Integer kernels store 0 for a zero divisor.
void divide(InArr src1, InArr src2, OutArr dst, double scale, int dtype) {
  arithm_op(src1, src2, dst, noArray(), dtype, divTab, true, &scale);
}

// src2 also stands in for the first operand, which the reciprocal kernels never read. A zero
// divisor gives +0 here, even for floats.
void divide(double scale, InArr src2, OutArr dst, int dtype) {
  arithm_op(src2, src2, dst, noArray(), dtype, recipTab, true, &scale);
}

void addWeighted(InArr src1, double alpha, InArr src2, double beta, double gamma, OutArr dst, int dtype) {
  // The kernels pick these up by position, so the order must stay alpha, beta, gamma.
  double weights[3] = {alpha, beta, gamma};
  arithm_op(src1, src2, dst, noArray(), dtype, addWeightedTab, true, weights);
}

}  // namespace qor
