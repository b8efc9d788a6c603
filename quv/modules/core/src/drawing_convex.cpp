// Convex polygons: the scan-line fill with its outline, and the public fills.
#include <algorithm>

#include "drawing_private.hpp"

namespace qor {

namespace {

// One chain of the polygon walked down from its top vertex, one edge at a time.
struct EdgeWalker {
  int index;
  bool forward;
  int64_t x, dx;  // 16.16 at the current row, per row
  int64_t ye;     // row at which the next edge is needed
};

}  // namespace

void scanFillConvexPoly(Mat& img, const Point* v, int n, const void* color, int lineType, int shift) {
  const int64_t delta = shift ? int64_t(1) << (shift - 1) : 0;
  const int64_t delta1 = lineType < 16 ? 32768 : 65535, delta2 = lineType < 16 ? 32768 : 0;
  const int64_t cols = img.cols, rows = img.rows;
  auto fixed = [shift](Point p) {
    return draw::saturatePoint(draw::toFixed(p.x, shift), draw::toFixed(p.y, shift));
  };

  int64_t xmin = v[0].x, xmax = xmin, ymin = v[0].y, ymax = ymin;
  int imin = 0;
  Point p0 = v[n - 1];
  for (int i = 0; i < n; ++i) {
    const Point p = v[i];
    if (p.y < ymin) {
      ymin = p.y;
      imin = i;
    }
    ymax = std::max<int64_t>(ymax, p.y);
    xmin = std::min<int64_t>(xmin, p.x);
    xmax = std::max<int64_t>(xmax, p.x);
    // With shift 0 the integer line takes the points as they are (their 16.16 form shifted back).
    if (lineType <= 8) {
      if (shift == 0)
        lineByIterator(img, p0, p, color, lineType);
      else
        lineFixedPoint(img, fixed(p0), fixed(p), color);
    } else {
      lineAA(img, fixed(p0), fixed(p), color);
    }
    p0 = p;
  }
  xmin = (xmin + delta) >> shift;
  xmax = (xmax + delta) >> shift;
  ymin = (ymin + delta) >> shift;
  ymax = (ymax + delta) >> shift;
  if (n < 3 || xmax < 0 || ymax < 0 || xmin >= cols || ymin >= rows) return;

  ymax = std::min(ymax, rows - 1);
  EdgeWalker w[2] = {{imin, true, 0, 0, ymin}, {imin, false, 0, 0, ymin}};
  int budget = n;
  const uchar* c = static_cast<const uchar*>(color);
  const size_t esz = img.elemSize();
  for (int64_t y = ymin; y <= ymax;) {
    if (lineType < 16 || y < ymax || y == ymin) {
      for (EdgeWalker& e : w) {
        if (e.ye > y) continue;
        // ty is the row of the vertex at the index, read again after every move (0 when no move is
        // left on entry).
        auto row = [&](int i) { return (int64_t(v[i].y) + delta) >> shift; };
        int64_t xs = 0, ty = budget > 0 ? row(e.index) : 0;
        while (budget > 0 && ty <= y) {
          xs = v[e.index].x;
          e.index = e.forward ? (e.index + 1 == n ? 0 : e.index + 1) : (e.index == 0 ? n - 1 : e.index - 1);
          --budget;
          ty = row(e.index);
        }
        e.ye = ty;
        if (y >= e.ye) return;
        xs = draw::toFixed(int(xs), shift);
        const int64_t xe = draw::toFixed(v[e.index].x, shift);
        e.x = xs;
        e.dx = ((xe - xs) * 2 + (e.ye - y)) / (2 * (e.ye - y));
      }
    }
    // Up to the next row where a walker needs an edge the rows differ only in x: above the image
    // the walkers just move, inside it each row is filled.
    const int64_t end = std::max(std::min(std::min(w[0].ye, w[1].ye), ymax + 1), y + 1);
    if (y < 0) {
      const int64_t k = std::min(end, int64_t(0)) - y;
      for (EdgeWalker& e : w) e.x += e.dx * k;
      y += k;
    }
    int64_t xa = w[0].x, xb = w[1].x;
    const int64_t da = w[0].dx, db = w[1].dx;
    uchar* row = img.data + img.step * size_t(y < end ? y : 0);
    for (; y < end; ++y, row += img.step, xa += da, xb += db) {
      const int64_t x1 = (std::min(xa, xb) + delta1) >> XY_SHIFT,
                    x2 = (std::max(xa, xb) + delta2) >> XY_SHIFT;
      if (x2 >= 0 && x1 < cols) draw::fillSpan(row, std::max<int64_t>(x1, 0), std::min(x2, cols - 1), c, esz);
    }
    w[0].x = xa;
    w[1].x = xb;
  }
}

void fillConvexPoly(Mat& img, const Point* pts, int npts, const Scalar& color, int lineType, int shift) {
  if (!pts || npts <= 0) return;
  if (lineType == 16 && img.depth() != CV_8U) lineType = 8;
  QOR_Assert(0 <= shift && shift <= XY_SHIFT);
  const draw::RawColor raw(color, img.type());
  scanFillConvexPoly(img, pts, npts, raw, lineType, shift);
}

void fillConvexPoly(InOutArr img, InArr points, const Scalar& color, int lineType, int shift) {
  Mat m = img.getMat(), p = points.getMat();
  // An empty vector of points comes as a header without a type: nothing to fill either way.
  if (p.empty()) return;
  QOR_AssertText(p.checkVector(2, CV_32S, true) >= 0, "points.checkVector(2, CV_32S) >= 0");
  const int n = p.rows * p.cols * p.channels() / 2;
  if (!p.data || n <= 0) return;
  fillConvexPoly(m, reinterpret_cast<const Point*>(p.data), n, color, lineType, shift);
}

}  // namespace qor
