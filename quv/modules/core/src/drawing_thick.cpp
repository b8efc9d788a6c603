// Thick lines (a band and two discs), the filled disc, the circle polygon and polylines.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "drawing_private.hpp"
#include "quv/base/saturate.hpp"

namespace qor {

// Draws thick lines, filled discs and polylines. The line and polylines entries convert the colour
// to raw element bytes once and pass each segment to thickLine, which works in 16.16 coordinates.
// Up to thickness 1 it picks a thin-line routine; above that it fills a four-corner band and
// rounds the ends with fillCircle or, for line types from 16 up, with a polygon from ellipse2Poly.
// Its flags choose the ends to round, so polylines fills a joint once per contour pass. The proxy
// overload only gathers contour pointers and counts, then forwards them.
void fillCircle(Mat& img, Point center, int radius, const void* color) {
  const int64_t cols = img.cols, rows = img.rows, cx = center.x, cy = center.y, r = radius;
  const uchar* c = static_cast<const uchar*>(color);
  const size_t esz = img.elemSize();
  auto span = [&](int64_t y, int64_t xa, int64_t xb) { draw::fillSpan(img.ptr(int(y)), xa, xb, c, esz); };
  // With the whole bounding box in the image, the clipping below can be skipped.
  const bool inside = cx >= r && cx < cols - r && cy >= r && cy < rows - r;
  // err stays equal to dx^2 + dy^2 - r^2, with plus = 2 dy + 1 and minus = 2 dx - 1, so dx shrinks
  // once the point leaves the circle. Radius 2 gives half-widths 2, 1, 0 for rows 0, 1, 2 away
  // from the centre.
  int64_t err = 0, dx = r, dy = 0, plus = 1, minus = 2 * r - 1;
  while (dx >= dy) {
    const int64_t y11 = cy - dy, y12 = cy + dy, y21 = cy - dx, y22 = cy + dx;
    int64_t x11 = cx - dx, x12 = cx + dx, x21 = cx - dy, x22 = cx + dy;
    if (inside) {
      span(y11, x11, x12);
      span(y12, x11, x12);
      span(y21, x21, x22);
      span(y22, x21, x22);
    } else if (x11 < cols && x12 >= 0 && y21 < rows && y22 >= 0) {
      x11 = std::max<int64_t>(x11, 0);
      x12 = std::min(x12, cols - 1);
      if (0 <= y11 && y11 < rows) span(y11, x11, x12);
      if (0 <= y12 && y12 < rows) span(y12, x11, x12);
      // The outer test covers the wider span of half-width dx; this narrower one can still miss
      // the columns.
      if (x21 < cols && x22 >= 0) {
        x21 = std::max<int64_t>(x21, 0);
        x22 = std::min(x22, cols - 1);
        if (0 <= y21 && y21 < rows) span(y21, x21, x22);
        if (0 <= y22 && y22 < rows) span(y22, x21, x22);
      }
    }
    ++dy;
    err += plus;
    plus += 2;
    if (err > 0) {
      err -= minus;
      --dx;
      minus -= 2;
    }
  }
}

namespace {

// a brought into [0, 360] as by adding or subtracting whole turns one at a time.
int64_t wrapDegrees(int64_t a) {
  // -360 gives 0 and -30 gives 330.
  if (a < 0) a = a % 360 == 0 ? 0 : a % 360 + 360;
  // A multiple of 360 stays 360 instead of becoming 0: 720 gives 360, 361 gives 1.
  if (a > 360) a = (a - 1) % 360 + 1;
  return a;
}

}  // namespace

void ellipse2Poly(Point center, Size axes, int angle, int arcStart, int arcEnd, int delta,
                  qor::vector<Point>& pts) {
  // A step of 0 or less would never reach the arc's end.
  QOR_Assert(delta > 0);
  const int64_t rot = wrapDegrees(angle);
  int64_t start = arcStart, end = arcEnd;
  if (start > end) std::swap(start, end);
  // Whole turns at once, as many as adding (or subtracting) 360 to both while needed would take.
  if (start < 0) {
    // Rounded up, so start lands in [0, 360): -30 takes one turn and becomes 330.
    const int64_t turns = (-start + 359) / 360;
    start += 360 * turns;
    end += 360 * turns;
  }
  if (end > 360) {
    // start may turn negative here: 300 to 400 becomes -60 to 40, and the loop adds 360 back to
    // the negative angles before indexing the table.
    const int64_t turns = (end - 360 + 359) / 360;
    start -= 360 * turns;
    end -= 360 * turns;
  }
  if (end - start > 360) {
    start = 0;
    end = 360;
  }
  // cos(a) is read as sin(450 - a), so angles in [0, 360] use indices up to 450.
  const double alpha = degreeSines[450 - rot], beta = degreeSines[rot];
  pts.clear();
  // Running to end + delta and clamping puts the last point exactly on end: 0 to 100 by 30 visits
  // 0, 30, 60, 90, 100.
  for (int64_t i = start; i < end + delta; i += delta) {
    int64_t a = std::min(i, end);
    if (a < 0) a += 360;
    const double x = axes.width * double(degreeSines[450 - a]), y = axes.height * double(degreeSines[a]);
    pts.push_back(Point(roundHalfAway(center.x + x * alpha - y * beta),
                        roundHalfAway(center.y + x * beta + y * alpha)));
  }
  // start == end yields one point, which is doubled so that the result has at least two.
  if (pts.size() < 2) {
    const Point first = pts[0];
    pts.push_back(first);
  }
}

// Bit 1 of flags rounds the end at p0, bit 2 the one at p1; both are ignored up to thickness 1.
// The callers here keep thickness within 0 to 255, which also keeps T inside int.
void thickLine(Mat& img, Point p0, Point p1, const void* color, int thickness, int lineType, int flags,
               int shift) {
  int64_t x0 = draw::toFixed(p0.x, shift), y0 = draw::toFixed(p0.y, shift);
  int64_t x1 = draw::toFixed(p1.x, shift), y1 = draw::toFixed(p1.y, shift);
  if (thickness <= 1) {
    if (lineType >= 16)
      lineAA(img, draw::saturatePoint(x0, y0), draw::saturatePoint(x1, y1), color);
    else if (shift == 0 || lineType == 1 || lineType == 4)
      lineByIterator(img, draw::saturatePoint(draw::fixedToPixel(x0), draw::fixedToPixel(y0)),
                     draw::saturatePoint(draw::fixedToPixel(x1), draw::fixedToPixel(y1)), color, lineType);
    else
      lineFixedPoint(img, draw::saturatePoint(x0, y0), draw::saturatePoint(x1, y1), color);
    return;
  }
  const double dx = (double(x0) - double(x1)) / 65536.0, dy = (double(y1) - double(y0)) / 65536.0;
  const double r = dx * dx + dy * dy;
  // Half the thickness in 16.16: 3 gives 98304, or 1.5 pixels.
  const int T = thickness << 15;
  // A segment of no length has no direction for a band, so only its discs are drawn.
  if (std::fabs(r) > DBL_EPSILON) {
    // (dy, dx) is perpendicular to the segment because dx is taken as x0 - x1. Odd thicknesses get
    // half a pixel more on each side: 3 offsets by 2.0 pixels, 2 by 1.0.
    const double k = (T + (thickness & 1) * 65536 * 0.5) / std::sqrt(r);
    const int64_t ox = roundHalfAway(dy * k), oy = roundHalfAway(dx * k);
    // The corners go round the band; swapping the last two would make its edges cross.
    const Point band[4] = {draw::saturatePoint(x0 + ox, y0 + oy), draw::saturatePoint(x0 - ox, y0 - oy),
                           draw::saturatePoint(x1 - ox, y1 - oy), draw::saturatePoint(x1 + ox, y1 + oy)};
    scanFillConvexPoly(img, band, 4, color, lineType, XY_SHIFT);
  }
  // Half the thickness rounded to whole pixels, halves up: 2 gives 1, 3 gives 2.
  const int R = (T + 32768) >> 16;
  const int discStep = R < 3 ? 90 : R < 10 ? 30 : R < 15 ? 18 : 5;
  // Moving on overwrites x0 and y0 with the second end, so the band has to be built before this
  // loop.
  for (int end = 0; end < 2; ++end, x0 = x1, y0 = y1) {
    if (!(flags & (end + 1))) continue;
    if (lineType >= 16) {
      qor::vector<Point> disc;
      // Centre and axes are both 16.16, hence the points are too and are filled with XY_SHIFT.
      ellipse2Poly(draw::saturatePoint(x0, y0), Size(T, T), 0, 0, 360, discStep, disc);
      scanFillConvexPoly(img, disc.data(), int(disc.size()), color, lineType, XY_SHIFT);
    } else {
      fillCircle(img, draw::saturatePoint(draw::fixedToPixel(x0), draw::fixedToPixel(y0)), R, color);
    }
  }
}

void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness, int lineType, int shift) {
  if (lineType == 16 && img.depth() != CV_8U) lineType = 8;
  QOR_Assert(0 <= thickness && thickness <= 255);
  QOR_Assert(0 <= shift && shift <= XY_SHIFT);
  const draw::RawColor raw(color, img.type());
  thickLine(img, pt1, pt2, raw, thickness, lineType, 3, shift);
}

void polylines(Mat& img, const Point** pts, const int* npts, int ncontours, bool isClosed,
               const Scalar& color, int thickness, int lineType, int shift) {
  if (lineType == 16 && img.depth() != CV_8U) lineType = 8;
  QOR_Assert(pts && npts && ncontours >= 0 && 0 <= thickness && thickness <= 255 && 0 <= shift &&
             shift <= XY_SHIFT);
  const draw::RawColor raw(color, img.type());
  for (int i = 0; i < ncontours; ++i) {
    const Point* v = pts[i];
    const int n = npts[i];
    if (!v || n <= 0) continue;
    // A closed contour starts with the edge from its last vertex to v[0], and each edge rounds
    // only its far end. An open one also rounds its very first point; with a single vertex it
    // draws nothing.
    int flags = isClosed ? 2 : 3;
    Point prev = v[isClosed ? n - 1 : 0];
    for (int j = isClosed ? 0 : 1; j < n; ++j, flags = 2) {
      thickLine(img, prev, v[j], raw, thickness, lineType, flags, shift);
      prev = v[j];
    }
  }
}

namespace {

// Point arrays and counts of the contours of a proxy: in the frame for up to 1032 contours.
class ContourArrays {
 public:
  explicit ContourArrays(size_t n) {
    if (n <= kFixed) return;
    if (n > SIZE_MAX / (sizeof(const Point*) + sizeof(int)))
      QOR_Error(ERR_NO_MEMORY, "Failed to allocate %zu contour entries", n);
    // One block holds the pointers first and the ints after them, which keeps both aligned.
    heap_ = static_cast<uchar*>(fastMalloc(n * (sizeof(const Point*) + sizeof(int))));
    pts_ = reinterpret_cast<const Point**>(heap_);
    counts_ = reinterpret_cast<int*>(heap_ + n * sizeof(const Point*));
  }
  ~ContourArrays() { fastFree(heap_); }
  // A copy would keep pts_ and counts_ aimed at the other object's arrays or heap block.
  ContourArrays(const ContourArrays&) = delete;
  ContourArrays& operator=(const ContourArrays&) = delete;
  const Point** pts() { return pts_; }
  int* counts() { return counts_; }

 private:
  enum { kFixed = 1032 };
  const Point* fixedPts_[kFixed];
  int fixedCounts_[kFixed];
  uchar* heap_ = nullptr;
  const Point** pts_ = fixedPts_;
  int* counts_ = fixedCounts_;
};

}  // namespace

void polylines(InOutArr img, InArrOfArr pts, bool isClosed, const Scalar& color, int thickness, int lineType,
               int shift) {
  Mat m = img.getMat();
  const int kind = pts.kind();
  const bool many = kind == _InArr::STD_VECTOR_VECTOR || kind == _InArr::STD_VECTOR_MAT;
  const size_t total = many ? pts.total() : 1;
  if (total == 0) return;
  if (total > size_t(INT_MAX)) QOR_Error(ERR_OUT_OF_RANGE, "Too many contours (%zu)", total);
  ContourArrays arrays(total);
  // A single contour may be an expression evaluated into a matrix of its own: it lives here.
  Mat single;
  for (size_t i = 0; i < total; ++i) {
    Mat p = many ? pts.getMat(int(i)) : (single = pts.getMat());
    arrays.pts()[i] = nullptr;
    // An empty contour keeps a null pointer and count 0, which the raw overload skips.
    arrays.counts()[i] = 0;
    if (p.empty()) continue;
    QOR_AssertText(p.checkVector(2, CV_32S, true) >= 0, "p.checkVector(2, CV_32S) >= 0");
    arrays.pts()[i] = reinterpret_cast<const Point*>(p.data);
    // Two ints make a point: N x 1 with two channels and N x 2 with one channel both give N.
    arrays.counts()[i] = p.rows * p.cols * p.channels() / 2;
  }
  polylines(m, arrays.pts(), arrays.counts(), int(total), isClosed, color, thickness, lineType, shift);
}

}  // namespace qor
