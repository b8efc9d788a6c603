// One-pixel rasterisers: the integer line, the 16.16 line and the anti-aliased line.
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "drawing_private.hpp"

namespace qor {

namespace {

// Walks the iterator's points setting each to the colour. The fields and the colour are copied
// into locals: element writes through a byte pointer could otherwise alias them, and they would be
// reloaded at every point.
template <size_t ESZ>
void walkSet(const LineIterator& it, const uchar* color, size_t esz) {
  uchar c[ESZ ? ESZ : 1];
  if (ESZ) std::memcpy(c, color, ESZ);
  uchar* p = it.cursor;
  int err = it.err;
  const int count = it.count, errStep = it.errStep, errCorrection = it.errCorrection;
  const int ptrStep = it.ptrStep, ptrCorrection = it.ptrCorrection;
  auto put = [&] {
    if (ESZ)
      std::memcpy(p, c, ESZ);
    else
      std::memcpy(p, color, esz);
  };
  if (count <= 0) return;
  put();
  for (int n = count - 1; n > 0; --n) {
    const int mask = -int(err < 0);
    err += errStep + (errCorrection & mask);
    p += ptrStep + (ptrCorrection & mask);
    put();
  }
}

}  // namespace

void lineByIterator(Mat& img, Point p0, Point p1, const void* color, int lineType) {
  const int connectivity = lineType == 0 ? 8 : lineType == 1 ? 4 : lineType;
  LineIterator it(img, p0, p1, connectivity, true);
  const uchar* c = static_cast<const uchar*>(color);
  switch (it.elemBytes) {
    case 1:
      return walkSet<1>(it, c, 1);
    case 3:
      return walkSet<3>(it, c, 3);
    case 4:
      return walkSet<4>(it, c, 4);
    default:
      return walkSet<0>(it, c, size_t(it.elemBytes));
  }
}

void lineFixedPoint(Mat& img, Point p0, Point p1, const void* color) {
  const int64_t cols = img.cols, rows = img.rows;
  int64_t x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
  if (!draw::clipSegment(cols << XY_SHIFT, rows << XY_SHIFT, x0, y0, x1, y1)) return;
  const uchar* c = static_cast<const uchar*>(color);
  const size_t esz = img.elemSize();
  auto put = [&](int64_t x, int64_t y) {
    if (0 <= x && x < cols && 0 <= y && y < rows) std::memcpy(img.ptr(int(y)) + size_t(x) * esz, c, esz);
  };
  const int64_t ax = std::llabs(x1 - x0), ay = std::llabs(y1 - y0);
  const bool xMajor = ax > ay;
  if (xMajor ? x1 < x0 : y1 < y0) {
    std::swap(x0, x1);
    std::swap(y0, y1);
  }
  const int64_t dx = x1 - x0, dy = y1 - y0;
  const int64_t one = int64_t(1) << XY_SHIFT, half = one >> 1;
  const int64_t xStep = xMajor ? one : dx * one / (ay | 1);
  const int64_t yStep = xMajor ? dy * one / (ax | 1) : one;
  int64_t ecount = (xMajor ? dx : dy) >> XY_SHIFT;
  x0 += half;
  y0 += half;
  put(draw::fixedToPixel(x1), draw::fixedToPixel(y1));
  if (xMajor) {
    for (int64_t x = x0 >> XY_SHIFT, y = y0; ecount >= 0; --ecount, ++x, y += yStep) put(x, y >> XY_SHIFT);
  } else {
    for (int64_t x = x0, y = y0 >> XY_SHIFT; ecount >= 0; --ecount, x += xStep, ++y) put(x >> XY_SHIFT, y);
  }
}

namespace {

// v moved toward the colour by weight a (0 to 254) of 256, applied twice.
inline uchar blend(int v, int color, int a) {
  v += ((color - v) * a + 127) >> 8;
  v += ((color - v) * a + 127) >> 8;
  return uchar(v);
}

template <int CN>
inline void blendElem(uchar* p, const uchar* color, int a) {
  for (int k = 0; k < CN; ++k) p[k] = blend(p[k], color[k], a);
}

// The walk of the anti-aliased line: ecount + 1 steps along the major axis, three elements across
// it per step, weighted by the end weights E and the filter entry of the sub-pixel position.
template <int CN>
void walkAA(uchar* base, ptrdiff_t step, bool xMajor, int64_t major, int64_t minor, int64_t minorStep,
            int64_t ecount, const int* E, const uchar* color) {
  const ptrdiff_t across = xMajor ? step : CN;
  const ptrdiff_t along = xMajor ? CN : step;
  uchar* line = base + ptrdiff_t(major) * along;
  for (int64_t scount = 0; ecount >= 0; ++scount, --ecount, line += along, minor += minorStep) {
    const int w = E[3 * std::min<int64_t>(scount, 2) + std::min<int64_t>(ecount, 2)];
    const int d = int((minor >> 11) & 31);
    uchar* centre = line + ptrdiff_t(minor >> XY_SHIFT) * across;
    blendElem<CN>(centre - across, color, (w * aaFilterWeights[d + 32]) >> 8);
    blendElem<CN>(centre, color, (w * aaFilterWeights[d]) >> 8);
    blendElem<CN>(centre + across, color, (w * aaFilterWeights[63 - d]) >> 8);
  }
}

}  // namespace

void lineAA(Mat& img, Point p0, Point p1, const void* color) {
  const int cn = img.channels();
  if (img.depth() != CV_8U || (cn != 1 && cn != 3)) {
    lineByIterator(img, draw::saturatePoint(draw::fixedToPixel(p0.x), draw::fixedToPixel(p0.y)),
                   draw::saturatePoint(draw::fixedToPixel(p1.x), draw::fixedToPixel(p1.y)), color, 8);
    return;
  }
  // Two elements of margin on every side: the three-element footprint then never leaves the image.
  const int64_t one = int64_t(1) << XY_SHIFT, margin = 2 * one;
  int64_t x0 = p0.x - margin, y0 = p0.y - margin, x1 = p1.x - margin, y1 = p1.y - margin;
  if (!draw::clipSegment((int64_t(img.cols) - 5) * one + 1, (int64_t(img.rows) - 5) * one + 1, x0, y0, x1,
                         y1))
    return;
  uchar* base = img.data + 2 * img.step + 2 * size_t(cn);
  const int64_t ax = std::llabs(x1 - x0), ay = std::llabs(y1 - y0);
  const bool xMajor = ax > ay;
  // In the major axis's terms: a runs along it, b across it.
  int64_t a0 = xMajor ? x0 : y0, b0 = xMajor ? y0 : x0, a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
  if (a1 < a0) {
    std::swap(a0, a1);
    std::swap(b0, b1);
  }
  const int64_t bStep = (b1 - b0) * one / ((xMajor ? ax : ay) | 1);
  a1 += one;
  const int64_t ecount = (a1 >> XY_SHIFT) - (a0 >> XY_SHIFT);
  const int64_t f = -(a0 & 0xFFFF);
  b0 += ((bStep * f) >> XY_SHIFT) + (one >> 1);
  int slope = int((bStep >> 11) & 63);
  if (bStep < 0) slope ^= 63;
  const int i = int((a0 >> 9) & 0x78), j = int((a1 >> 9) & 0x78);
  const int s = (slope & 32) ? 256 : aaSlopeCorrection[slope];
  const int t0 = s << 7, t1 = ((0x78 - i) | 4) * s, t2 = (j | 4) * s;
  const int e13 = ((((j - i) & 0x78) | 4) * s) >> 8;
  const int E[9] = {
      0, e13, t1 >> 8, e13, ((((j - i) + 0x80) | 4) * s) >> 8, (t1 + t0) >> 8, t2 >> 8, (t2 + t0) >> 8, s};
  const uchar* c = static_cast<const uchar*>(color);
  const ptrdiff_t step = ptrdiff_t(img.step);
  if (cn == 1)
    walkAA<1>(base, step, xMajor, a0 >> XY_SHIFT, b0, bStep, ecount, E, c);
  else
    walkAA<3>(base, step, xMajor, a0 >> XY_SHIFT, b0, bStep, ecount, E, c);
}

}  // namespace qor
