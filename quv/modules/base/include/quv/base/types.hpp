// Element type codes and the small value types that pass through every interface.
#pragma once

#include <climits>
#include <cstdint>

namespace qor {

typedef unsigned char uchar;
typedef signed char schar;
typedef unsigned short ushort;

}  // namespace qor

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
#define CV_MAT_TYPE_MASK 127

#define CV_GET_DEPTH(type) ((type) & CV_MAT_DEPTH_MASK)
#define CV_GET_CN(type) ((((type) >> CV_CN_SHIFT) & 15) + 1)
#define CV_MAKE_TYPE(depth, cn) ((depth) | (((cn) - 1) << CV_CN_SHIFT))

#define CV_8UC1 CV_MAKE_TYPE(CV_8U, 1)
#define CV_8SC1 CV_MAKE_TYPE(CV_8S, 1)
#define CV_32FC1 CV_MAKE_TYPE(CV_32F, 1)
#define CV_64FC1 CV_MAKE_TYPE(CV_64F, 1)
#define CV_32FC2 CV_MAKE_TYPE(CV_32F, 2)

// Bytes per channel and per element, from packed constants (depth 7 counts 4 bytes).
#define CV_ELEM_SIZE1(type) ((0x48442211 >> (CV_GET_DEPTH(type) * 4)) & 15)
#define CV_ELEM_SIZE(type) (CV_GET_CN(type) << ((0xBA50 >> (CV_GET_DEPTH(type) * 2)) & 3))

namespace qor {

struct Size {
  int width = 0;
  int height = 0;
  Size() = default;
  Size(int w, int h) : width(w), height(h) {}
  int area() const { return width * height; }
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
  bool operator!=(const Size& o) const { return !(*this == o); }
};

template <typename T>
struct Point_ {
  T x = 0;
  T y = 0;
  Point_() = default;
  Point_(T x_, T y_) : x(x_), y(y_) {}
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
    return x >= 0 && int64_t(x) + width <= cols && y >= 0 && int64_t(y) + height <= rows;
  }
  bool inSize(const Size& sz) const { return inSize(sz.width, sz.height); }
  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

struct Range {
  int start = 0;
  int end = 0;
  Range() = default;
  Range(int s, int e) : start(s), end(e) {}
  int size() const { return end - start; }
  bool empty() const { return start == end; }
  static Range all() { return Range(INT_MIN, INT_MAX); }
  bool operator==(const Range& o) const { return start == o.start && end == o.end; }
  bool operator!=(const Range& o) const { return !(*this == o); }
};

struct Scalar {
  double val[4] = {0, 0, 0, 0};
  Scalar() = default;
  Scalar(double v0, double v1 = 0, double v2 = 0, double v3 = 0) : val{v0, v1, v2, v3} {}
  static Scalar all(double v) { return Scalar(v, v, v, v); }
  double& operator[](int i) { return val[i]; }
  double operator[](int i) const { return val[i]; }
  bool operator==(const Scalar& o) const {
    return val[0] == o.val[0] && val[1] == o.val[1] && val[2] == o.val[2] && val[3] == o.val[3];
  }
};

}  // namespace qor
