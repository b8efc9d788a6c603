// Per-depth row kernels of the element-wise operations and their tables.
//
// A kernel processes sz.height rows of sz.width values (elements x channels; bytes for the
// bitwise kernels). dst may be src1 or src2 itself; steps may be 0. Tables are indexed by depth
// code; the eighth entry is null.
#pragma once

#include <cstddef>

#include "quv/base/types.hpp"

namespace qor {

typedef void (*BinaryFunc)(const uchar* src1, size_t step1, const uchar* src2, size_t step2, uchar* dst,
                           size_t step, Size sz, void* usrdata);

extern const BinaryFunc addTab[8];
extern const BinaryFunc subTab[8];
extern const BinaryFunc absdiffTab[8];
extern const BinaryFunc maxTab[8];
extern const BinaryFunc minTab[8];
extern const BinaryFunc mulTab[8];
extern const BinaryFunc divTab[8];
extern const BinaryFunc recipTab[8];
extern const BinaryFunc addWeightedTab[8];
extern const BinaryFunc cmpTab[8];

// Bitwise kernels work on bytes and serve every depth.
void and8u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void or8u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void xor8u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);
void not8u(const uchar*, size_t, const uchar*, size_t, uchar*, size_t, Size, void*);

}  // namespace qor
