// Kernels of the products: raw pointers, row steps in bytes, sizes as (columns, rows).
//
// a_size is A as stored, d_size the result; op(A) is A transposed with GEMM_1_T, op(B) with
// GEMM_2_T, op(C) with GEMM_3_T. Every sum of products runs in double, also for float data.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Kernel flag: add the block's product to the work buffer instead of overwriting it.
enum { GEMM_KERNEL_ADD = 1 << 16 };

// D = alpha * op(A) * op(B) + beta * op(C) over the whole of D; c_data null leaves the C term out.
// Per element: inner length 1 gives (a * alpha) * b; with op(B) transposed the products go to four
// sums by k mod 4 (the tail to the first), added as ((s0 + s1) + s2) + s3; otherwise one sum in
// order of k. The sum is then s * alpha + c * beta.
void gemmSingleMul_32f(const float* a_data, size_t a_step, const float* b_data, size_t b_step,
                       const float* c_data, size_t c_step, float* d_data, size_t d_step, Size a_size,
                       Size d_size, double alpha, double beta, int flags);
void gemmSingleMul_64f(const double* a_data, size_t a_step, const double* b_data, size_t b_step,
                       const double* c_data, size_t c_step, double* d_data, size_t d_step, Size a_size,
                       Size d_size, double alpha, double beta, int flags);

// work = op(A) * op(B), or work += with GEMM_KERNEL_ADD. With op(B) transposed each element is two
// sums over the pairs of k (the first starting from the work value, the odd last term added to it)
// added at the end; otherwise the products are added to the work value in order of k.
void gemmBlockMul_32f(const float* a_data, size_t a_step, const float* b_data, size_t b_step, double* d_data,
                      size_t d_step, Size a_size, Size d_size, int flags);
void gemmBlockMul_64f(const double* a_data, size_t a_step, const double* b_data, size_t b_step,
                      double* d_data, size_t d_step, Size a_size, Size d_size, int flags);

// D = alpha * work + beta * op(C) (c_data null: alpha * work), rounded to the element type.
void gemmStore_32f(const float* c_data, size_t c_step, const double* d_buf, size_t d_buf_step, float* d_data,
                   size_t d_step, Size d_size, double alpha, double beta, int flags);
void gemmStore_64f(const double* c_data, size_t c_step, const double* d_buf, size_t d_buf_step,
                   double* d_data, size_t d_step, Size d_size, double alpha, double beta, int flags);

// dst[i] = src1[i] * alpha + src2[i] in the element type. The float kernel takes four values at a
// time in vector lanes, which flush subnormal inputs and results to zero as ARMv7 lanes do; the
// last len % 4 values are plain IEEE.
void scaleAdd_32f(const float* src1, const float* src2, float* dst, int len, const float* alpha);
void scaleAdd_64f(const double* src1, const double* src2, double* dst, int len, const double* alpha);

// Sum of a[i] * b[i] in double: r += ((p0 + p1) + p2) + p3 per group of four, then the rest singly.
double dotProd_32f(const float* a, const float* b, int len);
double dotProd_64f(const double* a, const double* b, int len);

// Erased form of the dot kernels, reading the pointers as the element type of the depth.
typedef double (*DotProdFunc)(const uchar* a, const uchar* b, int len);
// Indexed by depth: entries for CV_32F and CV_64F only.
extern const DotProdFunc dotProdTab[8];

// Upper triangle (j >= i) of scale * (src - delta)^T (src - delta) (R) or
// scale * (src - delta)(src - delta)^T (L); delta may be empty, or broadcast by one row or column.
// Named source and result element types; differences are taken in the result type, sums in double.
typedef void (*MulTransposedFunc)(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedR_32f32f(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedR_32f64f(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedR_64f64f(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedL_32f32f(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedL_32f64f(const Mat& src, Mat& dst, const Mat& delta, double scale);
void mulTransposedL_64f64f(const Mat& src, Mat& dst, const Mat& delta, double scale);

}  // namespace qor
