// Channel split, transpose, scaled identity and symmetric completion.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// De-interleaves len elements of cn channels at src: channel c of element i goes to dst[c][i].
// Values are moved as raw bytes of the channel size.
typedef void (*SplitFunc)(const uchar* src, uchar** dst, int len, int cn);

// Indexed by depth code; 8U/8S, 16U/16S, 32S/32F and 64F share a kernel by value size.
extern const SplitFunc splitTab[8];

void split8u(const uchar* src, uchar** dst, int len, int cn);
void split16u(const uchar* src, uchar** dst, int len, int cn);
void split32s(const uchar* src, uchar** dst, int len, int cn);
void split64s(const uchar* src, uchar** dst, int len, int cn);

// Output k (k < src.channels(), the array must hold that many) becomes a one-channel matrix of
// src's size and depth holding channel k; outputs of that size and type are written in place.
void split(const Mat& src, Mat* mv);
// The output array is made to hold src.channels() matrices, filled as above; an empty source
// releases it.
void split(InArr src, OutArrOfArr mv);

// Writes element (j, i) of the sz.height x sz.width source to element (i, j) of the destination.
typedef void (*TransposeFunc)(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
// Transposes the n x n matrix at data in place.
typedef void (*TransposeInplaceFunc)(uchar* data, size_t step, int n);

// Indexed by element size in bytes, 0 to 32; only 1, 2, 3, 4, 6, 8 and 12 have kernels.
extern const TransposeFunc transposeTab[33];
extern const TransposeInplaceFunc transposeInplaceTab[33];

void transpose_8u(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_16u(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_8uC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_32s(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_16uC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_32sC2(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
void transpose_32sC3(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);

void transposeI_8u(uchar* data, size_t step, int n);
void transposeI_16u(uchar* data, size_t step, int n);
void transposeI_8uC3(uchar* data, size_t step, int n);
void transposeI_32s(uchar* data, size_t step, int n);
void transposeI_16uC3(uchar* data, size_t step, int n);
void transposeI_32sC2(uchar* data, size_t step, int n);
void transposeI_32sC3(uchar* data, size_t step, int n);

// dst becomes src transposed; a square matrix onto itself is transposed in place, and a one-row or
// one-column source whose output keeps that shape (a vector output) is copied.
void transpose(InArr src, OutArr dst);

// s[0] on the main diagonal, 0 elsewhere (every channel of a diagonal element gets its value of s
// for types other than CV_32FC1 and CV_64FC1). m must exist; nothing is allocated.
void setIdentity(InOutArr m, const Scalar& s);

// Copies the lower triangle of a square one-channel CV_32S, CV_32F or CV_64F matrix onto the upper
// one (lowerToUpper), or the upper onto the lower; the diagonal stays.
void completeSymm(InOutArr m, bool lowerToUpper);

}  // namespace qor
