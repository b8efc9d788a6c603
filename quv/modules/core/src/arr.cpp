/*
 * Presents matrices, fixed arrays, vectors, nested vectors and matrix expressions through one
 * argument interface, for input and output. The object holds an untyped pointer plus a flags word
 * carrying the kind, element type and fixed-size and fixed-type bits; vectors add an operations
 * table and fixed arrays a size. Methods switch on the kind and cast the pointer to match, so
 * these fields must agree. An output is shaped with create first and fetched with getMat
 * afterwards, because create may replace the storage. A negative index generally addresses the
 * whole argument, a non-negative one a part of it.
 */
#include <algorithm>
#include <cstdint>

#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/matexpr.hpp"

namespace qor {

namespace {

// The caller's vector behind a vector proxy.
struct VecView {
  // Table of functions that know the real element type; obj stays untyped, so the two must belong
  // together.
  const detail::VecOps* ops;
  void* obj;
  size_t size() const { return ops->size(obj); }
  // Adds no range check of its own to the index.
  void* at(size_t i) const { return ops->at(obj, i); }
  void resize(size_t n) const { ops->resize(obj, n); }
  // Inner vector i of a vector of vectors.
  VecView inner(size_t i) const { return VecView{ops->inner, at(i)}; }
  // Matrix i of a vector of matrices.
  Mat& mat(size_t i) const { return *static_cast<Mat*>(at(i)); }
};

// Bit type0 of a 32-bit mask; a type code above 31 has no bit.
bool depthBit(int fixedDepthMask, int type0) { return type0 < 32 && ((fixedDepthMask >> type0) & 1) != 0; }

// Length of a one-dimensional shape (rows or cols is 1, or it has no elements).
size_t vectorLength(int rows, int cols) { return int64_t(rows) * cols > 0 ? size_t(int64_t(rows) + cols - 1) : 0; }

// A continuous matrix of the type that is already cols x rows satisfies a transposable request.
bool holdsTransposed(const Mat& m, int rows, int cols, int mtype) {
  // The type must match exactly here, because the fixed depth mask plays no part in this test. A 4
  // x 3 matrix satisfies a 3 x 4 request, and the data test rejects a released matrix.
  return m.isContinuous() && m.data && m.type() == mtype && m.rows == cols && m.cols == rows;
}

// The cast is unchecked: valid only once kind() has returned MAT, as exprOf is only for EXPR.
const Mat& matOf(const void* obj) { return *static_cast<const Mat*>(obj); }
const MatExpr& exprOf(const void* obj) { return *static_cast<const MatExpr*>(obj); }

// The expression evaluated into a new matrix; an expression without an operation gives an empty one.
Mat evaluate(const MatExpr& e) {
  Mat m;
  if (e.op) e.op->assign(e, m, -1);
  return m;
}

}  // namespace

int _InArr::kind() const { return flags & KIND_MASK; }

// For most kinds the result is a header over the caller's memory, so writes through it reach the
// caller; convertInto depends on this when the output is a vector. An expression is the exception,
// as it is evaluated afresh on each call.
Mat _InArr::getMat(int i) const {
  switch (kind()) {
    case MAT:
      if (i < 0) return matOf(obj);
      return matOf(obj).row(i);
    case MATX:
      QOR_Assert(i < 0);
      return Mat(sz.height, sz.width, flags & CV_MAT_TYPE_MASK, obj);
    case STD_VECTOR: {
      QOR_Assert(i < 0);
      VecView v{vec, obj};
      Size s = size(-1);
      // An empty vector still gives its element type, so that it reads as a vector of no elements.
      if (v.size() == 0) return Mat(s.height, s.width, flags & CV_MAT_TYPE_MASK);
      // One row with a column per element, pointing at the vector's own storage. Growing the
      // vector afterwards can move that storage and leave the header dangling.
      return Mat(s.height, s.width, flags & CV_MAT_TYPE_MASK, v.at(0));
    }
    case STD_VECTOR_VECTOR: {
      VecView vv{vec, obj};
      QOR_Assert(0 <= i && i < (int)vv.size());
      VecView v = vv.inner(size_t(i));
      // Unlike an empty plain vector, an empty inner vector yields a default matrix that does not
      // carry the element type.
      if (v.size() == 0) return Mat();
      Size s = size(i);
      return Mat(s.height, s.width, type(i), v.at(0));
    }
    case STD_VECTOR_MAT: {
      VecView v{vec, obj};
      QOR_Assert(0 <= i && i < (int)v.size());
      return v.mat(size_t(i));
    }
    case EXPR:
      QOR_Assert(i < 0);
      return evaluate(exprOf(obj));
    case NONE:
      return Mat();
    default:
      QOR_Error(ERR_NOT_IMPLEMENTED, "");
  }
}

void _InArr::getMatVector(qor::vector<Mat>& mv) const {
  int t = flags & CV_MAT_TYPE_MASK;
  switch (kind()) {
    case MAT: {
      const Mat& m = matOf(obj);
      mv.resize(size_t(m.rows));
      // Each row gets its own header built from ptr(r), so gaps between the rows of a
      // non-continuous matrix do no harm.
      for (int r = 0; r < m.rows; ++r) mv[r] = Mat(1, m.cols, m.type(), const_cast<uchar*>(m.ptr(r)));
      return;
    }
    case MATX: {
      // Rows of a fixed array are packed without padding: with width 3 and 8-byte elements a row
      // takes 24 bytes, so row 2 starts at byte 48.
      size_t rowBytes = size_t(sz.width) * CV_ELEM_SIZE(t);
      mv.resize(size_t(sz.height));
      for (int r = 0; r < sz.height; ++r) mv[r] = Mat(1, sz.width, t, static_cast<uchar*>(obj) + r * rowBytes);
      return;
    }
    case STD_VECTOR: {
      VecView v{vec, obj};
      size_t n = v.size();
      mv.resize(n);
      // Each element becomes a single-channel row with its channels as columns, so a vector of
      // 3-channel points gives 1 x 3 matrices.
      for (size_t j = 0; j < n; ++j) mv[j] = Mat(1, CV_GET_CN(t), CV_GET_DEPTH(t), v.at(j));
      return;
    }
    case STD_VECTOR_VECTOR: {
      VecView vv{vec, obj};
      size_t n = vv.size();
      mv.resize(n);
      for (size_t j = 0; j < n; ++j) {
        Size s = size(int(j));
        mv[j] = Mat(s.height, s.width, t, vv.inner(j).at(0));
      }
      return;
    }
    case STD_VECTOR_MAT: {
      VecView v{vec, obj};
      size_t n = v.size();
      mv.resize(n);
      for (size_t j = 0; j < n; ++j) mv[j] = v.mat(j);
      return;
    }
    case EXPR: {
      Mat m = evaluate(exprOf(obj));
      mv.resize(size_t(m.rows));
      // m is local, so the rows are taken with row() instead of being built over raw pointers,
      // which would outlive the data.
      for (int r = 0; r < m.rows; ++r) mv[r] = m.row(r);
      return;
    }
    case NONE:
      mv.clear();
      return;
    default:
      QOR_Error(ERR_NOT_IMPLEMENTED, "");
  }
}

Size _InArr::size(int i) const {
  switch (kind()) {
    case MAT:
      QOR_Assert(i < 0);
      return matOf(obj).size();
    case MATX:
      QOR_Assert(i < 0);
      return sz;
    case STD_VECTOR:
      QOR_Assert(i < 0);
      // A vector counts as one row, so its length is the width; an empty one has width 0 but
      // height 1.
      return Size(int(VecView{vec, obj}.size()), 1);
    case STD_VECTOR_VECTOR: {
      VecView vv{vec, obj};
      // The size of the outer vector: 4 inner vectors give width 4 and height 1, whatever their
      // lengths.
      if (i < 0) return vv.size() == 0 ? Size() : Size(int(vv.size()), 1);
      QOR_Assert(i < (int)vv.size());
      return Size(int(vv.inner(size_t(i)).size()), 1);
    }
    case STD_VECTOR_MAT: {
      VecView vv{vec, obj};
      if (i < 0) return vv.size() == 0 ? Size() : Size(int(vv.size()), 1);
      QOR_Assert(i < (int)vv.size());
      return vv.mat(size_t(i)).size();
    }
    case EXPR:
      QOR_Assert(i < 0);
      return exprOf(obj).size();
    default:
      return Size();
  }
}

size_t _InArr::total(int i) const {
  switch (kind()) {
    case MAT:
      QOR_Assert(i < 0);
      return matOf(obj).total();
    case STD_VECTOR_MAT: {
      VecView vv{vec, obj};
      // Counts the matrices, not the elements inside them.
      if (i < 0) return vv.size();
      QOR_Assert(i < (int)vv.size());
      return vv.mat(size_t(i)).total();
    }
    default: {
      Size s = size(i);
      // Both sides are converted before multiplying, so the product is not computed in int.
      return size_t(s.width) * size_t(s.height);
    }
  }
}

int _InArr::type(int i) const {
  switch (kind()) {
    case MAT:
      return matOf(obj).type();
    case MATX:
    case STD_VECTOR:
    case STD_VECTOR_VECTOR:
      return flags & CV_MAT_TYPE_MASK;
    case STD_VECTOR_MAT: {
      VecView vv{vec, obj};
      // A negative index reads the type of the first matrix, so an empty vector fails the
      // assertion below.
      i = std::max(i, 0);
      QOR_Assert(i < (int)vv.size());
      return vv.mat(size_t(i)).type();
    }
    case EXPR:
      return exprOf(obj).type();
    default:
      return -1;
  }
}

int _InArr::depth(int i) const { return CV_GET_DEPTH(type(i)); }

int _InArr::channels(int i) const { return CV_GET_CN(type(i)); }

bool _InArr::empty() const {
  switch (kind()) {
    case NONE:
      return true;
    case MAT:
      return matOf(obj).empty();
    case MATX:
    case EXPR:
      // Reported as non-empty without looking at the size; an expression is not evaluated to find
      // out.
      return false;
    case STD_VECTOR:
    case STD_VECTOR_VECTOR:
    case STD_VECTOR_MAT:
      return VecView{vec, obj}.size() == 0;
    default:
      return true;
  }
}

bool _OutArr::fixedSize() const { return (flags & FIXED_SIZE) != 0; }

bool _OutArr::fixedType() const { return (flags & FIXED_TYPE) != 0; }

bool _OutArr::needed() const { return kind() != NONE; }

// Hands out the caller's own Mat for modification. Without an index the argument must be a single
// matrix, with one it must be a vector of matrices.
Mat& _OutArr::getMatRef(int i) const {
  int k = kind();
  if (i < 0) {
    QOR_Assert(k == MAT);
    return *static_cast<Mat*>(obj);
  }
  QOR_Assert(k == STD_VECTOR_MAT);
  VecView v{vec, obj};
  QOR_Assert(i < (int)v.size());
  return v.mat(size_t(i));
}

void _OutArr::create(Size _sz, int mtype, int i, bool allowTransposed, int fixedDepthMask) const {
  create(_sz.height, _sz.width, mtype, i, allowTransposed, fixedDepthMask);
}

// Shapes the output or checks that it already fits. Fixed arrays are only checked, vectors are
// resized, and matrices go through Mat::create. With allowTransposed or a depth mask the result
// can differ from the request, so the caller has to read back the actual shape and type.
void _OutArr::create(int rows, int cols, int mtype, int i, bool allowTransposed, int fixedDepthMask) const {
  int k = kind();
  mtype &= CV_MAT_TYPE_MASK;
  // Shortcut for the plain single-matrix request, where neither a transposed shape nor another
  // depth is acceptable and two assertions suffice.
  if (k == MAT && i < 0 && !allowTransposed && fixedDepthMask == 0) {
    QOR_Assert(!fixedSize() || ((Mat*)obj)->size() == Size(cols, rows));
    QOR_Assert(!fixedType() || ((Mat*)obj)->type() == mtype);
    static_cast<Mat*>(obj)->create(rows, cols, mtype);
    return;
  }

  int type0 = flags & CV_MAT_TYPE_MASK;
  switch (k) {
    case MAT: {
      QOR_Assert(i < 0);
      Mat& m = *static_cast<Mat*>(obj);
      if (allowTransposed) {
        // A non-continuous matrix cannot be reused here. Releasing it leaves no data, so the
        // transposed test below fails and a new block is created.
        if (!m.isContinuous()) {
          QOR_Assert(!fixedType() && !fixedSize());
          m.release();
        }
        if (holdsTransposed(m, rows, cols, mtype)) return;
      }
      if (fixedType()) {
        // The mask lists the type codes the caller accepts in place of mtype. With mask 0x60, a
        // fixed type 5 and a requested type 6, (0x60 >> 5) & 1 is 1, so the output keeps type 5.
        if (CV_GET_CN(mtype) == m.channels() && depthBit(fixedDepthMask, type0))
          mtype = m.type();
        else
          QOR_Assert(mtype == m.type());
        QOR_Assert(m.rows == rows && m.cols == cols);
      }
      m.create(rows, cols, mtype);
      return;
    }
    // The storage belongs to the caller and cannot change, so nothing is allocated. A 2 x 3 array
    // also accepts a 3 x 2 request when allowTransposed is set.
    case MATX:
      QOR_Assert(i < 0);
      QOR_AssertText(mtype == type0 || (CV_GET_CN(mtype) == 1 && depthBit(fixedDepthMask, type0)),
                     "mtype == type0 || (CV_GET_CN(mtype) == 1 && ((1 << type0) & fixedDepthMask) != 0)");
      QOR_Assert((rows == sz.height && cols == sz.width) ||
                 (allowTransposed && rows == sz.width && cols == sz.height));
      return;
    case STD_VECTOR:
    case STD_VECTOR_VECTOR: {
      QOR_AssertText(rows == 1 || cols == 1 || int64_t(rows) * cols == 0, "rows == 1 || cols == 1 || rows*cols == 0");
      // Orientation is dropped: 1 x 5 and 5 x 1 both give 1 + 5 - 1 = 5, while 0 x 7 gives 0.
      size_t len = vectorLength(rows, cols);
      VecView v{vec, obj};
      if (k == STD_VECTOR_VECTOR) {
        VecView vv = v;
        // Only the outer vector is resized and mtype is not looked at; the inner vectors are
        // shaped by later calls with an index.
        if (i < 0) {
          QOR_Assert(!fixedSize() || len == vv.size());
          vv.resize(len);
          return;
        }
        QOR_Assert(i < (int)vv.size());
        v = vv.inner(size_t(i));
      } else {
        QOR_Assert(i < 0);
      }
      // The vector's element type is settled at compile time, so a mask can only excuse the
      // difference; mtype is not used after this check.
      QOR_AssertText(mtype == type0 || (CV_GET_CN(mtype) == CV_GET_CN(type0) && depthBit(fixedDepthMask, type0)),
                     "mtype == type0 || (CV_GET_CN(mtype) == CV_GET_CN(type0) && ((1 << type0) & fixedDepthMask) != 0)");
      int esz = CV_ELEM_SIZE(type0);
      QOR_AssertText(!fixedSize() || len == v.size(), "!fixedSize() || len == ((vector<uchar>*)v)->size() / esz");
      // Checked before the resize, so a vector with 24-byte elements, for example, is rejected
      // with its contents untouched.
      if (!(esz == 1 || esz == 2 || esz == 3 || esz == 4 || esz == 6 || esz == 8 || esz == 12 || esz == 16))
        QOR_Error(ERR_BAD_ARGUMENT, "vectors with element size %d are not supported. Please, modify OutArr::create()",
                  esz);
      v.resize(len);
      return;
    }
    case STD_VECTOR_MAT: {
      VecView v{vec, obj};
      if (i < 0) {
        QOR_AssertText(rows == 1 || cols == 1 || int64_t(rows) * cols == 0,
                       "rows == 1 || cols == 1 || rows*cols == 0");
        size_t len = vectorLength(rows, cols), len0 = v.size();
        QOR_Assert(!fixedSize() || len == len0);
        v.resize(len);
        if (fixedType()) {
          // Starts at the old length, so only newly added matrices are stamped with the fixed
          // type; when the vector shrinks the loop does not run.
          for (size_t j = len0; j < len; ++j) {
            Mat& mj = v.mat(j);
            if (mj.type() == type0) continue;
            QOR_AssertText(mj.empty(), "v[i].empty()");
            // Replaces just the type bits and keeps the other header flags. A later create for
            // this index compares the request with m.type(), which has to be the fixed type by
            // then.
            mj.flags = (mj.flags & ~CV_MAT_TYPE_MASK) | type0;
          }
        }
        return;
      }
      QOR_Assert(i < (int)v.size());
      Mat& m = v.mat(size_t(i));
      if (allowTransposed) {
        if (!m.isContinuous()) {
          QOR_Assert(!fixedType() && !fixedSize());
          m.release();
        }
        if (holdsTransposed(m, rows, cols, mtype)) return;
      }
      if (fixedType()) {
        QOR_Assert(CV_GET_CN(mtype) == m.channels() && m.rows == rows && m.cols == cols);
        if (depthBit(fixedDepthMask, type0))
          mtype = m.type();
        else
          QOR_Assert(mtype == m.type());
      }
      m.create(rows, cols, mtype);
      return;
    }
    case NONE:
      // Unlike release, which ignores a missing output, create reports an error, so callers with
      // an optional output test needed() first.
      QOR_Error(ERR_NULL_POINTER, "create() called for the missing output array");
    default:
      QOR_Error(ERR_NOT_IMPLEMENTED, "");
  }
}

void _OutArr::release() const {
  QOR_Assert(!fixedSize());
  switch (kind()) {
    case MAT:
      static_cast<Mat*>(obj)->release();
      return;
    case NONE:
      return;
    case STD_VECTOR:
      // Passes the vector's own type, so the type check in create holds and the length becomes 0.
      create(Size(0, 0), flags & CV_MAT_TYPE_MASK);
      return;
    case STD_VECTOR_VECTOR:
    case STD_VECTOR_MAT:
      // Inner vectors and matrices give their storage back themselves; the outer storage stays.
      VecView{vec, obj}.resize(0);
      return;
    default:
      QOR_Error(ERR_NOT_IMPLEMENTED, "");
  }
}

// Differs from release for a single matrix only, which is resized to zero rows; other kinds are
// passed on.
void _OutArr::clear() const {
  if (kind() == MAT) {
    QOR_Assert(!fixedSize());
    static_cast<Mat*>(obj)->resize(0);
    return;
  }
  release();
}

const _OutArr& noArray() {
  // Built on the first call and shared by all callers, so the returned reference stays valid after
  // the call.
  static const _OutArr none;
  return none;
}

}  // namespace qor
