// The matrix header: a two-dimensional array of one element type over a shared, counted block.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"

namespace qor {

// A header owns one reference to a block made by create (the int count sits in the block after
// the rows), views caller memory (no count, never freed), or is empty. Copies share the block;
// the last release frees it. Counts change atomically, so headers of one block may be copied and
// released on different threads; one header must not be changed by two threads at once.
//
// Sizes: rows, cols >= 0, and a matrix spans at most 2^31 - 8 bytes; larger or negative sizes are
// refused with ERR_BAD_SIZE.
class Mat {
 public:
  enum { CONTINUOUS_FLAG = 0x4000, SUBMATRIX_FLAG = 0x8000 };

  Mat() {}
  Mat(int rows, int cols, int type) { create(rows, cols, type); }
  Mat(Size size, int type) { create(size.height, size.width, type); }
  // Views caller memory; step 0 means packed rows. The memory must outlive every header over it.
  Mat(int rows, int cols, int type, void* data, size_t step = 0);
  Mat(const Mat& m);
  // Sub-matrix of a row range and a column range (Range::all for a whole extent).
  Mat(const Mat& m, const Range& rowRange, const Range& colRange = Range::all());
  Mat(const Mat& m, const Rect& roi);
  // The value of an expression (an empty matrix for a record without an operation).
  Mat(const MatExpr& e);
  ~Mat() { release(); }

  Mat& operator=(const Mat& m);
  // Evaluates e into this matrix: an identity record shares its operand's block, every other kind
  // writes through create, in place when the size and type already match. An empty record releases.
  Mat& operator=(const MatExpr& e);
  void release();
  void create(int rows, int cols, int type);
  void create(Size size, int type) { create(size.height, size.width, type); }

  Mat row(int y) const { return Mat(*this, Range(y, nextIndex(y)), Range::all()); }
  Mat col(int x) const { return Mat(*this, Range::all(), Range(x, nextIndex(x))); }
  Mat rowRange(int startrow, int endrow) const { return Mat(*this, Range(startrow, endrow), Range::all()); }
  Mat rowRange(const Range& r) const { return Mat(*this, r, Range::all()); }
  Mat colRange(int startcol, int endcol) const { return Mat(*this, Range::all(), Range(startcol, endcol)); }
  Mat colRange(const Range& r) const { return Mat(*this, Range::all(), r); }
  Mat operator()(const Range& rowRange, const Range& colRange) const { return Mat(*this, rowRange, colRange); }
  Mat operator()(const Rect& roi) const { return Mat(*this, roi); }

  // Header of the d-th diagonal (d > 0 above the main one) as one column; empty when d is outside.
  Mat diag(int d = 0) const;
  // Room for nelems rows; moves the rows to a new block when they do not fit (always for a sub-matrix).
  void reserve(size_t nelems);
  // Row count; new rows are not initialised, shrinking keeps the block.
  void resize(size_t nelems);
  void locateROI(Size& wholeSize, Point& ofs) const;
  // Moves the borders of a sub-matrix within its parent, clamped to the parent.
  Mat& adjustROI(int dtop, int dbottom, int dleft, int dright);
  // Another channel count (0: the same) and/or row count (0: the same) over the same data.
  Mat reshape(int cn, int rows = 0) const;
  // Element count when the matrix reads as a vector of elemChannels-channel elements, else -1.
  int checkVector(int elemChannels, int depth = -1, bool requireContinuous = false) const;

  void copyTo(OutArr dst) const;
  void copyTo(OutArr dst, InArr mask) const;
  void convertTo(OutArr dst, int rtype, double alpha = 1, double beta = 0) const;
  Mat& setTo(InArr value, InArr mask = noArray());
  Mat& operator=(const Scalar& s);
  // Sum of the products of all elements and channels with those of m (same size and type, CV_32F or
  // CV_64F), in double: groups of four products, and row results added when either is not continuous.
  double dot(InArr m) const;

  // Expressions: the transpose, and matrices of zeros, ones (channel 0) and the identity (channel 0
  // of the diagonal), written straight into the destination when assigned.
  MatExpr t() const;
  static MatExpr zeros(int rows, int cols, int type);
  static MatExpr zeros(Size size, int type);
  static MatExpr ones(Size size, int type);
  static MatExpr eye(int rows, int cols, int type);

  int type() const { return flags & CV_MAT_TYPE_MASK; }
  int depth() const { return CV_GET_DEPTH(flags); }
  int channels() const { return CV_GET_CN(flags); }
  size_t elemSize() const { return CV_ELEM_SIZE(flags); }
  size_t elemSize1() const { return CV_ELEM_SIZE1(flags); }
  bool isContinuous() const { return (flags & CONTINUOUS_FLAG) != 0; }
  bool isSubmatrix() const { return (flags & SUBMATRIX_FLAG) != 0; }
  // No data or no elements: a header over caller memory with 0 rows or columns is empty too.
  bool empty() const { return data == nullptr || rows == 0 || cols == 0; }
  size_t total() const { return size_t(rows) * size_t(cols); }
  Size size() const { return Size(cols, rows); }

  // Unchecked row and element access. A row above a submatrix (y < 0) lies in its parent: the
  // offset is signed.
  uchar* ptr(int y = 0) { return data + ptrdiff_t(step) * y; }
  const uchar* ptr(int y = 0) const { return data + ptrdiff_t(step) * y; }
  template <typename T>
  T* ptr(int y = 0) {
    return reinterpret_cast<T*>(data + ptrdiff_t(step) * y);
  }
  template <typename T>
  const T* ptr(int y = 0) const {
    return reinterpret_cast<const T*>(data + ptrdiff_t(step) * y);
  }
  template <typename T>
  T& at(int y, int x) {
    return ptr<T>(y)[x];
  }
  template <typename T>
  const T& at(int y, int x) const {
    return ptr<T>(y)[x];
  }

  // bits 0-6: type; CONTINUOUS_FLAG; SUBMATRIX_FLAG; all other bits 0.
  int flags = 0;
  int rows = 0;
  int cols = 0;
  size_t step = 0;
  uchar* data = nullptr;
  // The shared count inside the block; null for caller memory and empty headers.
  int* refcount = nullptr;
  uchar* datastart = nullptr;
  uchar* dataend = nullptr;
  uchar* datalimit = nullptr;

 private:
  // i + 1; past INT_MAX it wraps to INT_MIN, which the range checks refuse as past the end.
  static int nextIndex(int i) { return i == INT_MAX ? INT_MIN : i + 1; }
  void addref() const {
    if (refcount) __atomic_fetch_add(refcount, 1, __ATOMIC_SEQ_CST);
  }
  // Drops the reference (freeing the block on the last one) without clearing the fields.
  void dropRef() {
    if (refcount && __atomic_fetch_sub(refcount, 1, __ATOMIC_SEQ_CST) == 1) fastFree(datastart);
  }
  // The nine fields, no count change.
  void copyFields(const Mat& m) {
    flags = m.flags;
    rows = m.rows;
    cols = m.cols;
    step = m.step;
    data = m.data;
    refcount = m.refcount;
    datastart = m.datastart;
    dataend = m.dataend;
    datalimit = m.datalimit;
  }
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(Mat) == 36, "the matrix header is nine 32-bit words");
#endif

inline Mat::Mat(const Mat& m) {
  copyFields(m);
  addref();
}

inline Mat& Mat::operator=(const Mat& m) {
  if (this == &m) return *this;
  m.addref();
  dropRef();
  copyFields(m);
  return *this;
}

inline void Mat::release() {
  dropRef();
  flags = rows = cols = 0;
  step = 0;
  data = datastart = dataend = datalimit = nullptr;
  refcount = nullptr;
}

// Exchanges two headers; no count changes.
inline void swap(Mat& a, Mat& b) {
  std::swap(a.flags, b.flags);
  std::swap(a.rows, b.rows);
  std::swap(a.cols, b.cols);
  std::swap(a.step, b.step);
  std::swap(a.data, b.data);
  std::swap(a.refcount, b.refcount);
  std::swap(a.datastart, b.datastart);
  std::swap(a.dataend, b.dataend);
  std::swap(a.datalimit, b.datalimit);
}

// Writes s as channel values of type's depth into buf (integers rounded half away from zero and
// saturated). Writes max(channels, unroll_to) values, repeating the element: buf must hold that many
// (up to 12 x 8 bytes for unroll_to 12). At most 4 channels.
void scalarToRawData(const Scalar& s, void* buf, int type, int unroll_to = 0);

}  // namespace qor

#include "quv/core/matexpr.hpp"
