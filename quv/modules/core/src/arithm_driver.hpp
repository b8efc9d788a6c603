// The two block drivers behind the public element-wise operations, and what they share with
// compare. Private to the core module.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/alloc.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/core/arr.hpp"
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

// Elements of esz bytes in one block of about 1024 bytes.
inline size_t blockElems(size_t esz) { return (1024 + esz - 1) / esz; }

inline uchar* alignUp16(uchar* p) { return reinterpret_cast<uchar*>((uintptr_t(p) + 15) & ~uintptr_t(15)); }

// Work area of a driver call: 4104 bytes in the frame, a fastMalloc block only when more is asked.
class WorkBuffer {
 public:
  explicit WorkBuffer(size_t size) : ptr_(size <= sizeof(local_) ? local_ : static_cast<uchar*>(fastMalloc(size))) {}
  ~WorkBuffer() {
    if (ptr_ != local_) fastFree(ptr_);
  }
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  uchar* data() { return ptr_; }

 private:
  alignas(16) uchar local_[4104];
  uchar* ptr_;
};

// One kernel call over three same-size matrices: a single row when all are continuous, else row
// by row with their own steps. unit is values (or bytes) per element.
inline void runWhole(BinaryFunc func, const Mat& a, const Mat& b, const Mat& d, size_t unit, void* usrdata) {
  if (a.isContinuous() && b.isContinuous() && d.isContinuous())
    func(a.data, 0, b.data, 0, d.data, 0, Size(int(a.total() * unit), 1), usrdata);
  else
    func(a.data, a.step, b.data, b.step, d.data, d.step, Size(int(a.cols * unit), a.rows), usrdata);
}

}  // namespace qor
