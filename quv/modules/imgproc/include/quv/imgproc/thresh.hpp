// Fixed-level thresholds of 8-bit, 32-bit integer and float images, and Otsu's threshold.
#pragma once

#include "quv/core/arr.hpp"

namespace qor {

// The rule is type & 7; THRESH_OTSU may be added to it.
enum ThresholdTypes {
  THRESH_BINARY = 0,      // s > t ? maxval : 0
  THRESH_BINARY_INV = 1,  // s > t ? 0 : maxval
  THRESH_TRUNC = 2,       // s > t ? t : s
  THRESH_TOZERO = 3,      // s > t ? s : 0
  THRESH_TOZERO_INV = 4,  // s > t ? 0 : s
  THRESH_OTSU = 8         // t chosen from the image (8-bit one channel)
};

// dst gets src's size and type (src may be dst); every channel value is thresholded alike.
// 8-bit: t = floor(thresh), maxval rounded and saturated; returns t (Otsu's when asked).
// 32S: t and maxval truncated to int; 32F: in single precision; returns thresh. Float
// comparisons are ordered: NaN is never above t. An empty src gives an empty dst.
double threshold(InArr src, OutArr dst, double thresh, double maxval, int type);

}  // namespace qor
