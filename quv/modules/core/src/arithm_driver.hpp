// The two block drivers behind the public element-wise operations, and what they share with
// compare. Private to the core module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/scratch.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/iterator.hpp"
#include "quv/core/mat.hpp"

namespace qor {

// Result of the operand's type; bitwise runs tab[0] over bytes of any depth. A scalar operand is
// converted to the array's type; the array always goes first.
void binary_op(InArr src1, InArr src2, OutArr dst, InArr mask, const BinaryFunc* tab, bool bitwise);

// Arithmetic with an output depth (dtype < 0: none requested) and a working depth; usrdata goes to
// every kernel call. muldiv selects the multiplicative working depth and keeps scalars in 64F.
void arithm_op(InArr src1, InArr src2, OutArr dst, InArr mask, int dtype, const BinaryFunc* tab, bool muldiv,
               void* usrdata);

// Whether sc can stand for one value per channel of the array a: continuous; a small fixed array
// wins the role against a matrix; 1 x 1, cn x 1, 1 x cn, or the 4 x 1 doubles of a Scalar for
// cn <= 4.
bool isScalarFor(const Mat& sc, const Mat& a, int sckind, int akind);

inline bool isRowOrColumn(const Mat& m) { return m.rows == 1 || m.cols == 1; }

// How the operands of binary_op and compare pair up: two arrays of one size and type (unless just one
// is a small fixed array), a scalar first, a scalar second, or neither (the caller fails).
enum OperandPair { PAIR_ARRAYS, PAIR_SCALAR_FIRST, PAIR_SCALAR_SECOND, PAIR_NONE };
inline OperandPair pairOperands(const Mat& src1, const Mat& src2, int kind1, int kind2) {
  bool oneFixed = (kind1 == _InArr::MATX) != (kind2 == _InArr::MATX);
  if (!oneFixed && src1.size() == src2.size() && src1.type() == src2.type()) return PAIR_ARRAYS;
  if (isRowOrColumn(src1) && isScalarFor(src1, src2, kind1, kind2)) return PAIR_SCALAR_FIRST;
  if (isRowOrColumn(src2) && isScalarFor(src2, src1, kind2, kind1)) return PAIR_SCALAR_SECOND;
  return PAIR_NONE;
}

// The output of a blocked driver call; a block made anew gets zeros where a mask leaves it alone.
// create keeps only a block with data of the shape and type, so a header with the shape and no
// data is made anew too.
inline Mat createBlockedOutput(OutArr dst, Size sz, int type, bool haveMask) {
  bool reallocate = haveMask && (dst.empty() || dst.size() != sz || dst.type() != type);
  dst.create(sz, type);
  Mat m = dst.getMat();
  if (reallocate) m = Scalar();
  return m;
}

// Planes of a blocked driver call, walked together: src1, src2 (absent for a scalar), dst, then the
// mask when there is one; ptrs follows that order.
struct BlockedPlanes {
  BlockedPlanes(const Mat& src1, const Mat* src2, const Mat& dst, const Mat* mask) {
    int n = 0;
    arrays[n++] = &src1;
    if (src2) arrays[n++] = src2;
    arrays[n++] = &dst;
    if (mask) arrays[n++] = mask;
    it.init(arrays, nullptr, ptrs, n);
  }
  BlockedPlanes(const BlockedPlanes&) = delete;
  BlockedPlanes& operator=(const BlockedPlanes&) = delete;

  const Mat* arrays[4] = {};
  uchar* ptrs[4] = {};
  NAryMatIterator it;
};

// Elements of esz bytes in one block of about 1024 bytes.
inline size_t blockElems(size_t esz) { return (1024 + esz - 1) / esz; }

inline uchar* alignUp16(uchar* p) { return reinterpret_cast<uchar*>((uintptr_t(p) + 15) & ~uintptr_t(15)); }

// Work area of a driver call: 4104 bytes in the frame, a fastMalloc block only when more is asked.
typedef AlignedScratch<uchar, 4104> WorkBuffer;

// One kernel call over three same-size matrices: a single row when all are continuous, else row
// by row with their own steps. unit is values (or bytes) per element.
inline void runWhole(BinaryFunc func, const Mat& a, const Mat& b, const Mat& d, size_t unit, void* usrdata) {
  if (a.isContinuous() && b.isContinuous() && d.isContinuous())
    func(a.data, 0, b.data, 0, d.data, 0, Size(int(a.total() * unit), 1), usrdata);
  else
    func(a.data, a.step, b.data, b.step, d.data, d.step, Size(int(a.cols * unit), a.rows), usrdata);
}

}  // namespace qor
