// Depth conversion row kernels and their tables.
//
// A kernel converts sz.height rows of sz.width values (elements x channels); after each row the
// source and destination advance by their own steps in bytes. Tables are indexed by
// destination depth * 8 + source depth; a null entry means the pair has no kernel.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"

namespace qor {

typedef void (*ConvertFunc)(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz);
typedef void (*ConvertScaleFunc)(const uchar* src, size_t sstep, uchar* dst, size_t dstep, Size sz,
                                 double alpha, double beta);

// Plain kernels: only the destination depths 8U, 32F and 64F are filled.
extern const ConvertFunc cvtTab[64];
// value * alpha + beta: only the destination depths 8U, 32S, 32F and 64F are filled.
extern const ConvertScaleFunc cvtScaleTab[64];

// The cvtTab entry for (ddepth & 7, sdepth & 7), or null.
ConvertFunc getConvertFunc(int sdepth, int ddepth);

#define QOR_DECLARE_CVT(name) void name(const uchar*, size_t, uchar*, size_t, Size)
#define QOR_DECLARE_CVT_SCALE(name) void name(const uchar*, size_t, uchar*, size_t, Size, double, double)

// Into 8U: rounded half away from zero and clamped to 0..255.
QOR_DECLARE_CVT(cvt8u);
QOR_DECLARE_CVT(cvt8s8u);
QOR_DECLARE_CVT(cvt16u8u);
QOR_DECLARE_CVT(cvt16s8u);
QOR_DECLARE_CVT(cvt32s8u);
QOR_DECLARE_CVT(cvt32f8u);
QOR_DECLARE_CVT(cvt64f8u);
// Into 32F: exact, or the nearest float (ties to even) from 32S and 64F.
QOR_DECLARE_CVT(cvt8u32f);
QOR_DECLARE_CVT(cvt8s32f);
QOR_DECLARE_CVT(cvt16u32f);
QOR_DECLARE_CVT(cvt16s32f);
QOR_DECLARE_CVT(cvt32s32f);
QOR_DECLARE_CVT(cvt32s);
QOR_DECLARE_CVT(cvt64f32f);
// Into 64F: exact.
QOR_DECLARE_CVT(cvt8u64f);
QOR_DECLARE_CVT(cvt8s64f);
QOR_DECLARE_CVT(cvt16u64f);
QOR_DECLARE_CVT(cvt16s64f);
QOR_DECLARE_CVT(cvt32s64f);
QOR_DECLARE_CVT(cvt32f64f);
QOR_DECLARE_CVT(cvt64s);

// Scaled kernels; the comment gives the precision of value * alpha + beta: S single, D double,
// DS double with alpha and beta first rounded to single.
QOR_DECLARE_CVT_SCALE(cvtScale8u);     // S
QOR_DECLARE_CVT_SCALE(cvtScale8s8u);   // S
QOR_DECLARE_CVT_SCALE(cvtScale16u8u);  // S
QOR_DECLARE_CVT_SCALE(cvtScale16s8u);  // S
QOR_DECLARE_CVT_SCALE(cvtScale32s8u);  // S
QOR_DECLARE_CVT_SCALE(cvtScale32f8u);  // S
QOR_DECLARE_CVT_SCALE(cvtScale64f8u);  // DS

QOR_DECLARE_CVT_SCALE(cvtScale8u32s);   // S
QOR_DECLARE_CVT_SCALE(cvtScale8s32s);   // S
QOR_DECLARE_CVT_SCALE(cvtScale16u32s);  // S
QOR_DECLARE_CVT_SCALE(cvtScale16s32s);  // S
QOR_DECLARE_CVT_SCALE(cvtScale32s);     // D
QOR_DECLARE_CVT_SCALE(cvtScale32f32s);  // S
QOR_DECLARE_CVT_SCALE(cvtScale64f32s);  // D

QOR_DECLARE_CVT_SCALE(cvtScale8u32f);   // S
QOR_DECLARE_CVT_SCALE(cvtScale8s32f);   // S
QOR_DECLARE_CVT_SCALE(cvtScale16u32f);  // S
QOR_DECLARE_CVT_SCALE(cvtScale16s32f);  // S
QOR_DECLARE_CVT_SCALE(cvtScale32s32f);  // D
QOR_DECLARE_CVT_SCALE(cvtScale32f);     // S
QOR_DECLARE_CVT_SCALE(cvtScale64f32f);  // D

QOR_DECLARE_CVT_SCALE(cvtScale8u64f);   // D
QOR_DECLARE_CVT_SCALE(cvtScale8s64f);   // D
QOR_DECLARE_CVT_SCALE(cvtScale16u64f);  // D
QOR_DECLARE_CVT_SCALE(cvtScale16s64f);  // D
QOR_DECLARE_CVT_SCALE(cvtScale32s64f);  // D
QOR_DECLARE_CVT_SCALE(cvtScale32f64f);  // D
QOR_DECLARE_CVT_SCALE(cvtScale64f);     // D

#undef QOR_DECLARE_CVT
#undef QOR_DECLARE_CVT_SCALE

}  // namespace qor
