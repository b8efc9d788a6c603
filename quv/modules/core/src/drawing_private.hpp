// Internal to the drawing sources: raw colours, 16.16 conversions in 64 bits, element and span writes.
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/core/drawing.hpp"

namespace qor {
namespace draw {

// The colour as the bytes of one element of the image's type.
struct RawColor {
  RawColor(const Scalar& color, int type) { scalarToRawData(color, buf, type, 0); }
  operator const void*() const { return buf; }
  double buf[4];
};

inline int saturateInt(int64_t v) { return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : int(v); }
inline Point saturatePoint(int64_t x, int64_t y) { return Point(saturateInt(x), saturateInt(y)); }

// v with shift fractional bits in 16.16, exact in 64 bits (a multiplication: v may be negative).
inline int64_t toFixed(int v, int shift) { return int64_t(v) * (int64_t(1) << (XY_SHIFT - shift)); }
// 16.16 to the nearest pixel, halves up.
inline int64_t fixedToPixel(int64_t v) { return (v + 32768) >> XY_SHIFT; }

// Cuts the segment to (0, 0)-(width - 1, height - 1) as clipLine does, over 64-bit coordinates,
// for frames wider than the int range (16.16 frames of wide images). The coordinates must differ
// by less than 2^32 (they are translated int points).
bool clipSegment(int64_t width, int64_t height, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2);

// n bytes of value v: 16-byte stores, the last one overlapping the ones before it. The masks'
// spans are a few hundred bytes, where this takes a fraction of the library memset's work.
inline void fillBytes(uchar* p, size_t n, uchar v) {
  if (n < 16) {
    std::memset(p, v, n);
    return;
  }
  const uint8x16_t c = vdupq_n_u8(v);
  uchar* const end = p + n;
  for (; end - p >= 32; p += 32) {
    vst1q_u8(p, c);
    vst1q_u8(p + 16, c);
  }
  if (end - p > 16) vst1q_u8(p, c);
  vst1q_u8(end - 16, c);
}

// Sets elements xa to xb (inclusive, inside the row; nothing when xa > xb) to the colour.
inline void fillSpan(uchar* row, int64_t xa, int64_t xb, const uchar* color, size_t esz) {
  if (xa > xb) return;
  uchar* p = row + size_t(xa) * esz;
  const size_t bytes = size_t(xb - xa + 1) * esz;
  if (esz == 1) {
    fillBytes(p, bytes, color[0]);
    return;
  }
  std::memcpy(p, color, esz);
  for (size_t done = esz; done < bytes;) {
    const size_t n = done < bytes - done ? done : bytes - done;
    std::memcpy(p + done, p, n);
    done += n;
  }
}

}  // namespace draw
}  // namespace qor
