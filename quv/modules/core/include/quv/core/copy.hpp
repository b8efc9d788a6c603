// Masked copy kernels, scalar blocks and tiling. (Copy and fill of one matrix are members of Mat.)
//
// A masked-copy kernel has the BinaryFunc form (src, sstep, mask, mstep, dst, dstep, sz, usrdata):
// sz.height rows of sz.width elements, one mask byte per element; an element whose mask byte is
// non-zero is copied, the others are left untouched. usrdata points to a size_t holding the
// element size in bytes; only the generic kernel reads it.
#pragma once

#include <cstddef>

#include "quv/core/arithm_kernels.hpp"
#include "quv/core/arr.hpp"

namespace qor {

// Indexed by element size 0 to 32; only 1, 2 and 3 are set.
extern const BinaryFunc copyMaskTab[33];

// The table's kernel for esz bytes, or copyMaskGeneric; never null.
BinaryFunc getCopyMaskFunc(size_t esz);

void copyMask8u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void copyMask16u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void copyMask8uC3(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void copyMaskGeneric(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);

// Converts the scalar held in sc (its first min(cn, rows x cols) values, cn the channels of buftype;
// a single value fills every channel) to buftype and writes blocksize copies of that element to
// buf, which must hold blocksize x CV_ELEM_SIZE(buftype) bytes. Every depth is supported.
void convertAndUnrollScalar(const Mat& sc, int buftype, uchar* buf, size_t blocksize);

// dst becomes src tiled ny times vertically and nx times horizontally; ny and nx at least 1.
void repeat(InArr src, int ny, int nx, OutArr dst);

}  // namespace qor
