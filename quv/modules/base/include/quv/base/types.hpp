// Element type codes and the small value types that pass through every interface.
#pragma once

#include <climits>
#include <cstdint>
#include <type_traits>

namespace qor {

typedef unsigned char uchar;
// Signedness is spelled out because that of plain char varies by platform, while clampToDepth
// needs -128 to 127 here.
typedef signed char schar;
typedef unsigned short ushort;

}  // namespace qor

// The values are positions as well as names: the element size macros shift their packed constants
// by the depth code, so renumbering a depth changes its size.
#define CV_8U 0
#define CV_8S 1
#define CV_16U 2
#define CV_16S 3
#define CV_32S 4
#define CV_32F 5
#define CV_64F 6

#define CV_CN_MAX 16
#define CV_CN_SHIFT 3
#define CV_DEPTH_MAX 8
#define CV_MAT_DEPTH_MASK 7
// Three depth bits plus four channel bits: 7 + (15 << 3) = 127.
#define CV_MAT_TYPE_MASK 127

#define CV_GET_DEPTH(type) ((type) & CV_MAT_DEPTH_MASK)
#define CV_GET_CN(type) ((((type) >> CV_CN_SHIFT) & 15) + 1)
// The channel count is stored less one, so four bits hold 1 to 16: CV_32FC3 is 5 | (2 << 3) = 21.
// Neither argument is checked; 17 channels would set bit 7, and CV_GET_CN would read back 1.
#define CV_MAKE_TYPE(depth, cn) ((depth) | (((cn) - 1) << CV_CN_SHIFT))

#define CV_8UC1 CV_MAKE_TYPE(CV_8U, 1)
#define CV_8UC2 CV_MAKE_TYPE(CV_8U, 2)
#define CV_8UC3 CV_MAKE_TYPE(CV_8U, 3)
#define CV_8UC4 CV_MAKE_TYPE(CV_8U, 4)
#define CV_8UC(n) CV_MAKE_TYPE(CV_8U, (n))
#define CV_8SC1 CV_MAKE_TYPE(CV_8S, 1)
#define CV_8SC2 CV_MAKE_TYPE(CV_8S, 2)
#define CV_8SC3 CV_MAKE_TYPE(CV_8S, 3)
#define CV_8SC4 CV_MAKE_TYPE(CV_8S, 4)
#define CV_8SC(n) CV_MAKE_TYPE(CV_8S, (n))
#define CV_16UC1 CV_MAKE_TYPE(CV_16U, 1)
#define CV_16UC2 CV_MAKE_TYPE(CV_16U, 2)
#define CV_16UC3 CV_MAKE_TYPE(CV_16U, 3)
#define CV_16UC4 CV_MAKE_TYPE(CV_16U, 4)
#define CV_16UC(n) CV_MAKE_TYPE(CV_16U, (n))
#define CV_16SC1 CV_MAKE_TYPE(CV_16S, 1)
#define CV_16SC2 CV_MAKE_TYPE(CV_16S, 2)
#define CV_16SC3 CV_MAKE_TYPE(CV_16S, 3)
#define CV_16SC4 CV_MAKE_TYPE(CV_16S, 4)
#define CV_16SC(n) CV_MAKE_TYPE(CV_16S, (n))
#define CV_32SC1 CV_MAKE_TYPE(CV_32S, 1)
#define CV_32SC2 CV_MAKE_TYPE(CV_32S, 2)
#define CV_32SC3 CV_MAKE_TYPE(CV_32S, 3)
#define CV_32SC4 CV_MAKE_TYPE(CV_32S, 4)
#define CV_32SC(n) CV_MAKE_TYPE(CV_32S, (n))
#define CV_32FC1 CV_MAKE_TYPE(CV_32F, 1)
#define CV_32FC2 CV_MAKE_TYPE(CV_32F, 2)
#define CV_32FC3 CV_MAKE_TYPE(CV_32F, 3)
#define CV_32FC4 CV_MAKE_TYPE(CV_32F, 4)
#define CV_32FC(n) CV_MAKE_TYPE(CV_32F, (n))
#define CV_64FC1 CV_MAKE_TYPE(CV_64F, 1)
#define CV_64FC2 CV_MAKE_TYPE(CV_64F, 2)
#define CV_64FC3 CV_MAKE_TYPE(CV_64F, 3)
#define CV_64FC4 CV_MAKE_TYPE(CV_64F, 4)
#define CV_64FC(n) CV_MAKE_TYPE(CV_64F, (n))

// Bytes per channel and per element, from packed constants (depth 7 counts 4 bytes).
#define CV_ELEM_SIZE1(type) ((0x48442211 >> (CV_GET_DEPTH(type) * 4)) & 15)
// 0xBA50 holds the base-2 logarithm of the channel size, two bits per depth. For CV_32FC3 the
// shift by 10 leaves 2 in the low bits, so 3 << 2 = 12 bytes. The argument is evaluated twice.
#define CV_ELEM_SIZE(type) (CV_GET_CN(type) << ((0xBA50 >> (CV_GET_DEPTH(type) * 2)) & 3))

namespace qor {

template <typename T>
struct Size_ {
  // Integer areas are taken in 64 bits, so no int size overflows them.
  typedef typename std::conditional<std::is_integral<T>::value, int64_t, T>::type area_type;

  T width = 0;
  T height = 0;
  Size_() = default;
  Size_(T w, T h) : width(w), height(h) {}
  // Each side is widened before the product: 65536 x 65536 gives 4294967296. Two negative sides
  // give a positive area.
  area_type area() const { return area_type(width) * area_type(height); }
  template <typename U>
  Size_<U> cast() const {
    // Plain conversion, not the saturate_cast rule: 2.7 becomes 2 in an int size.
    return Size_<U>(U(width), U(height));
  }
  bool operator==(const Size_& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size_& o) const { return !(*this == o); }
};
typedef Size_<int> Size;
typedef Size_<float> Size2f;
typedef Size_<double> Size2d;

template <typename T>
struct Point_ {
  T x = 0;
  T y = 0;
  Point_() = default;
  Point_(T x_, T y_) : x(x_), y(y_) {}
  // Exact comparison, also for floating types, so a point with a NaN coordinate differs from
  // itself.
  bool operator==(const Point_& o) const { return x == o.x && y == o.y; }
  bool operator!=(const Point_& o) const { return !(*this == o); }
};
typedef Point_<int> Point;
typedef Point_<float> Point2f;
typedef Point_<double> Point2d;

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  Rect() = default;
  Rect(int x_, int y_, int w, int h) : x(x_), y(y_), width(w), height(h) {}
  bool empty() const { return width == 0 || height == 0; }
  // Width and height themselves are not tested: a negative extent passes.
  bool inSize(int cols, int rows) const {
    // The sums are taken in 64 bits so that x near INT_MAX cannot wrap and pass. Touching the far
    // edge is allowed: x 600 with width 40 fits 640 columns.
    return x >= 0 && int64_t(x) + width <= cols && y >= 0 && int64_t(y) + height <= rows;
  }
  bool inSize(const Size& sz) const { return inSize(sz.width, sz.height); }
  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

// Half-open interval: end is excluded, so adjoining stripes share a boundary value without sharing
// an index.
struct Range {
  int start = 0;
  int end = 0;
  Range() = default;
  Range(int s, int e) : start(s), end(e) {}
  // The subtraction is in int, so the span must fit one; that of all() does not. parallel_for
  // widens to 64 bits first.
  int size() const { return end - start; }
  // A reversed range is not empty; its size is negative.
  bool empty() const { return start == end; }
  static Range all() { return Range(INT_MIN, INT_MAX); }
  bool operator==(const Range& o) const { return start == o.start && end == o.end; }
  bool operator!=(const Range& o) const { return !(*this == o); }
};

struct Scalar {
  double val[4] = {0, 0, 0, 0};
  Scalar() = default;
  // Converts implicitly from one number, which fills only the first value: 5 gives {5, 0, 0, 0},
  // whereas all(5) fills the four.
  Scalar(double v0, double v1 = 0, double v2 = 0, double v3 = 0) : val{v0, v1, v2, v3} {}
  static Scalar all(double v) { return Scalar(v, v, v, v); }
  // The index is not checked and must be 0 to 3.
  double& operator[](int i) { return val[i]; }
  double operator[](int i) const { return val[i]; }
  bool operator==(const Scalar& o) const {
    return val[0] == o.val[0] && val[1] == o.val[1] && val[2] == o.val[2] && val[3] == o.val[3];
  }
};

}  // namespace qor
