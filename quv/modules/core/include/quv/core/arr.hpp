// Array proxies: how every operation takes its inputs and outputs.
//
// A proxy wraps a caller's object without copying it: a matrix, one double or a Scalar (a small
// fixed-size array), a vector of elements, a vector of such vectors, a vector of matrices, or a
// matrix expression. Proxies are built inline at the call site and passed as InArr / OutArr.
// Headers handed out over vectors and fixed-size arrays hold no reference: they must not outlive
// the wrapped object.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/types.hpp"

namespace qor {

class Mat;
class MatExpr;

// Type code of a C++ element type; only these types can be wrapped in vector proxies.
template <typename T>
struct DataType;
template <> struct DataType<uchar> { enum { type = CV_8UC1 }; };
template <> struct DataType<schar> { enum { type = CV_8SC1 }; };
template <> struct DataType<ushort> { enum { type = CV_MAKE_TYPE(CV_16U, 1) }; };
template <> struct DataType<short> { enum { type = CV_MAKE_TYPE(CV_16S, 1) }; };
template <> struct DataType<int> { enum { type = CV_MAKE_TYPE(CV_32S, 1) }; };
template <> struct DataType<float> { enum { type = CV_32FC1 }; };
template <> struct DataType<double> { enum { type = CV_64FC1 }; };
template <> struct DataType<Point> { enum { type = CV_MAKE_TYPE(CV_32S, 2) }; };
template <> struct DataType<Point2f> { enum { type = CV_32FC2 }; };
template <> struct DataType<Point2d> { enum { type = CV_MAKE_TYPE(CV_64F, 2) }; };

namespace detail {

// Type-erased access to the caller's vector, whatever its element type and allocator.
struct VecOps {
  size_t (*size)(const void* v);
  void (*resize)(void* v, size_t n);   // new items are value-initialised (zero bytes)
  void* (*at)(const void* v, size_t i);  // address of item i
  const VecOps* inner;                 // for a vector of vectors: the inner vectors' operations
};

template <typename V>
struct VecOpsOf {
  typedef typename V::value_type Item;
  static size_t size(const void* v) { return static_cast<const V*>(v)->size(); }
  static void resize(void* v, size_t n) {
    // A standard allocator reports by exception; turn it into the library's failure.
    try {
      static_cast<V*>(v)->resize(n);
    } catch (const std::exception&) {
      QOR_Error(ERR_NO_MEMORY, "Failed to resize a vector to %zu items", n);
    }
  }
  static void* at(const void* v, size_t i) {
    return const_cast<Item*>(static_cast<const V*>(v)->data() + i);
  }
  static const VecOps table;
};

template <typename V>
struct InnerOps {
  static constexpr const VecOps* ops = nullptr;
};
template <typename T, typename A>
struct InnerOps<std::vector<T, A>> {
  static constexpr const VecOps* ops = &VecOpsOf<std::vector<T, A>>::table;
};

template <typename V>
const VecOps VecOpsOf<V>::table = {&VecOpsOf<V>::size, &VecOpsOf<V>::resize, &VecOpsOf<V>::at,
                                   InnerOps<Item>::ops};

template <typename T>
constexpr int vectorElemType() {
  static_assert(sizeof(T) == CV_ELEM_SIZE(DataType<T>::type), "element size must match its type code");
  return DataType<T>::type;
}

}  // namespace detail

class _InArr {
 public:
  enum {
    FIXED_TYPE = int(0x80000000u),
    FIXED_SIZE = 0x40000000,
    KIND_MASK = 0x3fff0000,

    NONE = 0,
    MAT = 0x10000,
    MATX = 0x20000,
    STD_VECTOR = 0x30000,
    STD_VECTOR_VECTOR = 0x40000,
    STD_VECTOR_MAT = 0x50000,
    EXPR = 0x60000
  };

  _InArr() {}
  _InArr(const Mat& m) : flags(MAT), obj(const_cast<Mat*>(&m)) {}
  _InArr(const double& v) : flags(FIXED_TYPE | FIXED_SIZE | MATX | CV_64F), obj(const_cast<double*>(&v)), sz(1, 1) {}
  _InArr(const Scalar& s) : flags(FIXED_TYPE | FIXED_SIZE | MATX | CV_64F), obj(const_cast<Scalar*>(&s)), sz(1, 4) {}
  _InArr(const MatExpr& e) : flags(EXPR), obj(const_cast<MatExpr*>(&e)) {}
  template <typename T, typename A>
  _InArr(const std::vector<T, A>& v) : flags(FIXED_TYPE | STD_VECTOR | detail::vectorElemType<T>()),
                                       obj(const_cast<std::vector<T, A>*>(&v)),
                                       vec(&detail::VecOpsOf<std::vector<T, A>>::table) {}
  template <typename T, typename A1, typename A2>
  _InArr(const std::vector<std::vector<T, A1>, A2>& v)
      : flags(FIXED_TYPE | STD_VECTOR_VECTOR | detail::vectorElemType<T>()),
        obj(const_cast<std::vector<std::vector<T, A1>, A2>*>(&v)),
        vec(&detail::VecOpsOf<std::vector<std::vector<T, A1>, A2>>::table) {}
  template <typename A>
  _InArr(const std::vector<Mat, A>& v)
      : flags(STD_VECTOR_MAT), obj(const_cast<std::vector<Mat, A>*>(&v)), vec(&detail::VecOpsOf<std::vector<Mat, A>>::table) {}
  virtual ~_InArr() {}

  virtual Mat getMat(int i = -1) const;
  virtual void getMatVector(qor::vector<Mat>& mv) const;
  virtual int kind() const;
  virtual Size size(int i = -1) const;
  virtual size_t total(int i = -1) const;
  virtual int type(int i = -1) const;
  virtual int depth(int i = -1) const;
  virtual int channels(int i = -1) const;
  virtual bool empty() const;

  // bits 0-6: element type (fixed-size and vector kinds); bits 16-29: kind; bits 30, 31: fixed size, type.
  int flags = NONE;
  void* obj = nullptr;
  // Rows and columns of a fixed-size array; (0, 0) for the other kinds.
  Size sz;
  // How to reach the wrapped vector (vector kinds only).
  const detail::VecOps* vec = nullptr;
};

class _OutArr : public _InArr {
 public:
  _OutArr() {}
  _OutArr(Mat& m) : _InArr(m) {}
  // A temporary header, such as a sub-matrix written in place.
  _OutArr(Mat&& m) : _InArr(m) {}
  _OutArr(double& v) : _InArr(v) {}
  _OutArr(Scalar& s) : _InArr(s) {}
  template <typename T, typename A>
  _OutArr(std::vector<T, A>& v) : _InArr(v) {}
  template <typename T, typename A1, typename A2>
  _OutArr(std::vector<std::vector<T, A1>, A2>& v) : _InArr(v) {}
  template <typename A>
  _OutArr(std::vector<Mat, A>& v) : _InArr(v) {}

  virtual bool fixedSize() const;
  virtual bool fixedType() const;
  virtual bool needed() const;
  virtual Mat& getMatRef(int i = -1) const;
  virtual void create(Size sz, int type, int i = -1, bool allowTransposed = false, int fixedDepthMask = 0) const;
  virtual void create(int rows, int cols, int type, int i = -1, bool allowTransposed = false,
                      int fixedDepthMask = 0) const;
  virtual void release() const;
  virtual void clear() const;
};

typedef const _InArr& InArr;
typedef const _OutArr& OutArr;
typedef const _OutArr& InOutArr;
typedef InArr InArrOfArr;
typedef OutArr OutArrOfArr;

// The one absent array: kind NONE, built on first use.
const _OutArr& noArray();

}  // namespace qor

#include "quv/core/mat.hpp"
