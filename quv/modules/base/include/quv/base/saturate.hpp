// The one rule for storing a value into an integer depth: round half away from zero, saturate to
// 32 bits (NaN gives 0), then clamp to the destination depth.
#pragma once

#include <climits>
#include <cstdint>

#include "quv/base/types.hpp"

namespace qor {

// x > 0: x + 0.5, else x - 0.5, in double; truncated; saturated to int; NaN gives 0.
inline int roundHalfAway(double x) {
  double t = x > 0 ? x + 0.5 : x - 0.5;
  if (t != t) return 0;
  if (t >= 2147483648.0) return INT_MAX;
  if (t <= -2147483649.0) return INT_MIN;
  return int(t);
}
inline int roundHalfAway(float x) { return roundHalfAway(double(x)); }

// The largest integer not above x, saturated to int; NaN gives 0.
inline int saturateFloor(double x) {
  if (x != x) return 0;
  if (x >= 2147483647.0) return INT_MAX;
  if (x < -2147483648.0) return INT_MIN;
  const int t = int(x);
  return t > x ? t - 1 : t;
}
inline int saturateFloor(float x) {
  if (!(x > -2147483648.f)) return x != x ? 0 : INT_MIN;
  if (x >= 2147483648.f) return INT_MAX;
  // Beyond 2^24 every float is an integer, so comparing with t converted back is exact.
  const int t = int(x);
  return t > x ? t - 1 : t;
}

template <typename T>
struct DepthLimits;
template <>
struct DepthLimits<uchar> {
  static constexpr int lo = 0, hi = 255;
};
template <>
struct DepthLimits<schar> {
  static constexpr int lo = -128, hi = 127;
};
template <>
struct DepthLimits<ushort> {
  static constexpr int lo = 0, hi = 65535;
};
template <>
struct DepthLimits<short> {
  static constexpr int lo = -32768, hi = 32767;
};

// Integer value into an integer channel type; 32S is not clamped.
template <typename T>
inline T clampToDepth(int v) {
  return T(v < DepthLimits<T>::lo ? DepthLimits<T>::lo : v > DepthLimits<T>::hi ? DepthLimits<T>::hi : v);
}
template <>
inline int clampToDepth<int>(int v) {
  return v;
}

// Integer value into an integer depth code (0 to 4); other depths are returned unchanged.
inline int clampToDepth(int v, int depth) {
  switch (depth) {
    case CV_8U: return clampToDepth<uchar>(v);
    case CV_8S: return clampToDepth<schar>(v);
    case CV_16U: return clampToDepth<ushort>(v);
    case CV_16S: return clampToDepth<short>(v);
    default: return v;
  }
}

// Any channel value into channel type T by the rule above; into float and double by IEEE rounding.
template <typename T>
struct Saturate {
  static T from(int v) { return clampToDepth<T>(v); }
  static T from(unsigned v) { return clampToDepth<T>(v > unsigned(INT_MAX) ? INT_MAX : int(v)); }
  static T from(float v) { return clampToDepth<T>(roundHalfAway(v)); }
  static T from(double v) { return clampToDepth<T>(roundHalfAway(v)); }
};
template <>
struct Saturate<float> {
  template <typename U>
  static float from(U v) {
    return float(v);
  }
};
template <>
struct Saturate<double> {
  template <typename U>
  static double from(U v) {
    return double(v);
  }
};

template <typename T, typename U>
inline T saturate_cast(U v) {
  return Saturate<T>::from(v);
}

}  // namespace qor
