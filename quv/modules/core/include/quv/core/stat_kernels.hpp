// Row kernels of the statistics: Hamming distances, norms of one run and of the difference of two
// runs, and the distances from one descriptor to a run of descriptors.
//
// Kernels know nothing of matrices: callers hand them pointers, lengths and channel counts that
// lie within their buffers. Lengths of zero or less read nothing.
#pragma once

#include <array>
#include <cstddef>

#include "quv/base/types.hpp"

namespace qor {

// Per byte value: its set bits, its non-zero 2-bit cells, its non-zero nibbles.
extern const std::array<uchar, 256> popCountTable;
extern const std::array<uchar, 256> popCountTable2;
extern const std::array<uchar, 256> popCountTable4;

// Differing bits of a[0..n) and b[0..n).
int normHamming(const uchar* a, const uchar* b, int n);
// Differing cells of cellSize 1, 2 or 4 bits; any other cell size fails with ERR_BAD_SIZE.
int normHamming(const uchar* a, const uchar* b, int n, int cellSize);
// Differing 2-bit cells.
int normHammingCell2(const uchar* a, const uchar* b, int n);
// Set bits of a[0..n).
int normHamming(const uchar* a, int n);
// Non-zero cells of a[0..n), cell sizes as in the two-string form.
int normHamming(const uchar* a, int n, int cellSize);

// Sum of |a[i] - b[i]|, exact in 32 bits up to n = 8421504 (wrapping beyond).
int normL1(const uchar* a, const uchar* b, int n);
// Single-precision sums of |a[i] - b[i]| and of (a[i] - b[i])^2. Below 16 elements the sum runs
// left to right; from 16 on, each run of 16 adds its four blocks of four into four lane totals,
// combined as (T0 + T2) + (T1 + T3), and the rest follows left to right.
float normL1(const float* a, const float* b, int n);
float normL2Sqr(const float* a, const float* b, int n);

// Norm kernels reach the caller through the tables under these erased types; each entry reads its
// pointers as the element type and slot type of its named kernel below. A kernel combines its
// values with the slot's current value (adds to it, or raises it to the largest magnitude) and
// returns 0. The mask, when not null, holds one byte per element; zero skips the element's cn
// values.
typedef int (*NormFunc)(const uchar* src, const uchar* mask, uchar* result, int len, int cn);
typedef int (*NormDiffFunc)(const uchar* src1, const uchar* src2, const uchar* mask, uchar* result, int len,
                            int cn);

// Rows: 0 NORM_INF, 1 NORM_L1, 2 NORM_L2SQR (the row of a norm kind is kind >> 1); entry: depth
// code; entry 7 is null.
extern const NormFunc normTab[3][8];
extern const NormDiffFunc normDiffTab[3][8];

// The 32S maximum magnitudes reach 2^31 (one array) and 2^32 - 1 (difference), so their slots are
// unsigned. Float maxima order magnitudes by bit pattern: as numbers, subnormals included, with NaN
// ranked above infinity, so a NaN value gives a NaN result.
int normInf_8u(const uchar* src, const uchar* mask, int* result, int len, int cn);
int normInf_8s(const schar* src, const uchar* mask, int* result, int len, int cn);
int normInf_16u(const ushort* src, const uchar* mask, int* result, int len, int cn);
int normInf_16s(const short* src, const uchar* mask, int* result, int len, int cn);
int normInf_32s(const int* src, const uchar* mask, unsigned* result, int len, int cn);
int normInf_32f(const float* src, const uchar* mask, float* result, int len, int cn);
int normInf_64f(const double* src, const uchar* mask, double* result, int len, int cn);

int normL1_8u(const uchar* src, const uchar* mask, int* result, int len, int cn);
int normL1_8s(const schar* src, const uchar* mask, int* result, int len, int cn);
int normL1_16u(const ushort* src, const uchar* mask, int* result, int len, int cn);
int normL1_16s(const short* src, const uchar* mask, int* result, int len, int cn);
int normL1_32s(const int* src, const uchar* mask, double* result, int len, int cn);
int normL1_32f(const float* src, const uchar* mask, double* result, int len, int cn);
int normL1_64f(const double* src, const uchar* mask, double* result, int len, int cn);

int normL2Sqr_8u(const uchar* src, const uchar* mask, int* result, int len, int cn);
int normL2Sqr_8s(const schar* src, const uchar* mask, int* result, int len, int cn);
int normL2Sqr_16u(const ushort* src, const uchar* mask, double* result, int len, int cn);
int normL2Sqr_16s(const short* src, const uchar* mask, double* result, int len, int cn);
int normL2Sqr_32s(const int* src, const uchar* mask, double* result, int len, int cn);
int normL2Sqr_32f(const float* src, const uchar* mask, double* result, int len, int cn);
int normL2Sqr_64f(const double* src, const uchar* mask, double* result, int len, int cn);

// Differences of integer data are exact (32S included); float differences are rounded to the data's
// precision before their magnitude or square is taken.
int normDiffInf_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffInf_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffInf_16u(const ushort* src1, const ushort* src2, const uchar* mask, int* result, int len, int cn);
int normDiffInf_16s(const short* src1, const short* src2, const uchar* mask, int* result, int len, int cn);
int normDiffInf_32s(const int* src1, const int* src2, const uchar* mask, unsigned* result, int len, int cn);
int normDiffInf_32f(const float* src1, const float* src2, const uchar* mask, float* result, int len, int cn);
int normDiffInf_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                    int cn);

int normDiffL1_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL1_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL1_16u(const ushort* src1, const ushort* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL1_16s(const short* src1, const short* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL1_32s(const int* src1, const int* src2, const uchar* mask, double* result, int len, int cn);
int normDiffL1_32f(const float* src1, const float* src2, const uchar* mask, double* result, int len, int cn);
int normDiffL1_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                   int cn);

int normDiffL2Sqr_8u(const uchar* src1, const uchar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL2Sqr_8s(const schar* src1, const schar* src2, const uchar* mask, int* result, int len, int cn);
int normDiffL2Sqr_16u(const ushort* src1, const ushort* src2, const uchar* mask, double* result, int len,
                      int cn);
int normDiffL2Sqr_16s(const short* src1, const short* src2, const uchar* mask, double* result, int len,
                      int cn);
int normDiffL2Sqr_32s(const int* src1, const int* src2, const uchar* mask, double* result, int len, int cn);
int normDiffL2Sqr_32f(const float* src1, const float* src2, const uchar* mask, double* result, int len,
                      int cn);
int normDiffL2Sqr_64f(const double* src1, const double* src2, const uchar* mask, double* result, int len,
                      int cn);

// Distances from the query src1row to nvecs train descriptors of len elements, the j-th at
// src2 + j * step2 bytes, into dist[j]; a zero mask byte (mask not null) gives the none distance
// instead. Each kernel reads its pointers as its own source type (bytes or floats) and result type
// (int or float).
typedef void (*BatchDistFunc)(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                              uchar* dist, const uchar* mask);

// None distances: the largest int and the largest finite float.
constexpr int kBatchDistNoneInt = 2147483647;
constexpr float kBatchDistNoneFloat = 3.4028234663852886e+38f;

// Byte sources, int results (Hamming counts, L1, L2 squared wrapping beyond 33025 elements).
void batchDistHamming(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                      const uchar* mask);
void batchDistHamming2(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask);
void batchDistL1_8u32s(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask);
void batchDistL2Sqr_8u32s(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                          uchar* dist, const uchar* mask);
// Byte sources, float results. Terms are summed in single precision: each run of 64 adds, per lane
// l, the terms 16Q + 4l + k (k outer, Q inner) into four lane totals, combined as (T0 + T2) +
// (T1 + T3); whole blocks of four follow as ((e0 + e1) + e2) + e3, then single terms.
void batchDistL1_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask);
void batchDistL2Sqr_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                          uchar* dist, const uchar* mask);
void batchDistL2_8u32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                       const uchar* mask);
// Float sources and results, summed as normL1 / normL2Sqr of float vectors.
void batchDistL1_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                     const uchar* mask);
void batchDistL2Sqr_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len,
                        uchar* dist, const uchar* mask);
void batchDistL2_32f(const uchar* src1row, const uchar* src2, size_t step2, int nvecs, int len, uchar* dist,
                     const uchar* mask);

}  // namespace qor
