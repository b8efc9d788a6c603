// Line walking, clipping and drawing: one-pixel, anti-aliased and thick lines, polylines, convex and
// general polygon fills.
//
// Points carry `shift` fractional bits (0 to XY_SHIFT); internally drawing works in 16.16 fixed
// point, where integer pixel coordinates are element centres. Line types: 8 (8-connected), 4
// (4-connected), 16 (anti-aliased, 8-bit images of one or three channels); the one-pixel integer
// line also takes 0 as 8 and 1 as 4. Colours are converted once per call into the bytes of one
// element (the raw colour, up to 32 bytes). Pixel coordinates are meant to stay within -32768 to
// 32767 once in 16.16; beyond that what is drawn is not specified, but nothing is written outside
// the image and the work stays bounded by the image size and the point count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

enum { XY_SHIFT = 16 };

// Outcode bits of a point against a clipping rectangle.
enum { CLIP_LEFT = 1, CLIP_RIGHT = 2, CLIP_TOP = 4, CLIP_BOTTOM = 8 };

// Cuts the segment to (0, 0)-(width - 1, height - 1) (Cohen-Sutherland, 64-bit arithmetic,
// divisions truncating toward zero, horizontal edges first). True when part of it lies inside;
// the points are then the clipped ones. On false the points are untouched when the size is empty
// or both ends lie beyond one edge, and otherwise hold the points of the horizontal pass.
bool clipLine(Size imgSize, Point& pt1, Point& pt2);
// The same for (x, y)-(x + width - 1, y + height - 1); the points come back in the caller's frame
// whatever the result.
bool clipLine(Rect imgRect, Point& pt1, Point& pt2);

// Walks the elements of an image that a segment crosses, 4- or 8-connected, after clipping it to
// the image: read *it, then alternate ++it and reading, count points in all. Holds no reference on
// the image, which must outlive the walk and stay where it is.
class LineIterator {
 public:
  // leftToRight walks from the end with the smaller x (from pt1 on equal x); otherwise from pt1.
  // connectivity must be 4 or 8.
  LineIterator(const Mat& img, Point pt1, Point pt2, int connectivity, bool leftToRight);

  uchar* operator*() const { return cursor; }
  // Branch-free step: the sign of err before the step selects both corrections.
  LineIterator& operator++() {
    const int mask = -int(err < 0);
    err += errStep + (errCorrection & mask);
    cursor += ptrStep + (ptrCorrection & mask);
    return *this;
  }
  // The current element as (column, row); (0, 0) on an empty line.
  Point position() const;

  uchar* cursor;
  uchar* origin;
  int rowStep;
  int elemBytes;
  int err;
  // Points of the line; 0 for an empty one.
  int count;
  int errStep;
  int errCorrection;
  int ptrStep;
  int ptrCorrection;
};

// Walks a segment by whole steps along one axis, the other coordinate by proportion (truncated);
// reaches the points of index 0 to count - 1, never p1 itself. Touches no image.
struct LineStepper {
  // mode 0 steps along x, 1 along y, anything else along the longer axis (x on a tie).
  LineStepper(Point p0, Point p1, int mode);
  // n >= 0 steps; once index reaches count the position stays where it was.
  LineStepper& advance(int n);

  uchar yMajor;
  int count;
  int index;
  int dir;
  int dx;
  int dy;
  int x0;
  int y0;
  int x;
  int y;
};

#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(LineIterator) == 40, "the line iterator is ten 32-bit words");
static_assert(sizeof(LineStepper) == 40, "the line stepper is a byte and nine 32-bit words");
#endif

// Constant tables of the anti-aliased line and of the circle polygons.
extern const uchar aaSlopeCorrection[32];
extern const int aaFilterWeights[64];
// sin(i degrees) rounded to seven decimals, i = 0 to 450; cos(a) is entry 450 - a.
extern const float degreeSines[451];

// One-pixel rasterisers; color is the raw colour of the image's type.
// Integer line, line type 0, 1, 4 or 8, walked from its left end.
void lineByIterator(Mat& img, Point p0, Point p1, const void* color, int lineType);
// 8-connected line between 16.16 points, every element tested against the image.
void lineFixedPoint(Mat& img, Point p0, Point p1, const void* color);
// Anti-aliased line between 16.16 points on CV_8UC1 and CV_8UC3 images; other images get the
// integer 8-connected line between the rounded points.
void lineAA(Mat& img, Point p0, Point p1, const void* color);

// Draws the segment; thickness 0 and 1 give the one-pixel line, more a band of half width
// ceil(thickness / 2) with a disc at both ends. Preconditions 0 <= thickness <= 255, 0 <= shift <= 16.
void line(Mat& img, Point pt1, Point pt2, const Scalar& color, int thickness, int lineType, int shift);

// Each of ncontours point arrays (null or empty ones skipped) as a chain of segments, closed from
// the last point to the first when isClosed.
void polylines(Mat& img, const Point** pts, const int* npts, int ncontours, bool isClosed,
               const Scalar& color, int thickness, int lineType, int shift);
// The same for one contour, or a vector of contours, of two-channel CV_32S points.
void polylines(InOutArr img, InArrOfArr pts, bool isClosed, const Scalar& color, int thickness, int lineType,
               int shift);

// Fills a convex polygon with its outline (a polygon that is not convex is filled between the two
// chains walked down from its top vertex).
void fillConvexPoly(Mat& img, const Point* pts, int npts, const Scalar& color, int lineType, int shift);
void fillConvexPoly(InOutArr img, InArr points, const Scalar& color, int lineType, int shift);

// One segment between points with shift fractional bits; flags 1 puts a disc at p0 when thick,
// 2 one at p1, 3 both.
void thickLine(Mat& img, Point p0, Point p1, const void* color, int thickness, int lineType, int flags,
               int shift);
// Outlines and fills the convex polygon v[0 .. n-1] (n >= 1) with shift fractional bits.
void scanFillConvexPoly(Mat& img, const Point* v, int n, const void* color, int lineType, int shift);
// The polygon of an elliptic arc, angles in degrees, one point per delta degrees (delta > 0, else
// the check "delta > 0" fails); pts is emptied first.
void ellipse2Poly(Point center, Size axes, int angle, int arcStart, int arcEnd, int delta,
                  qor::vector<Point>& pts);
// Filled disc of radius pixels around center (pixels), row by row.
void fillCircle(Mat& img, Point center, int radius, const void* color);

// One non-horizontal side of a polygon: rows y0 to y1 - 1, x in 16.16 at the current row. x and
// dx are 64-bit: a side one row tall may span more than 2^31 units.
struct PolygonEdge {
  int y0;
  int y1;
  int64_t x;
  int64_t dx;
  PolygonEdge* next;
};

// Fills the polygons by the even-odd rule over all contours together, each outlined too; offset
// is added to every point (in the points' units).
void fillPoly(Mat& img, const Point** pts, const int* npts, int ncontours, const Scalar& color, int lineType,
              int shift, Point offset);
// Outlines one contour and appends its edges.
void collectPolyEdges(Mat& img, const Point* v, int npts, qor::vector<PolygonEdge>& edges, const void* color,
                      int lineType, int shift, Point offset);
// Fills between pairs of edges, row by row; sorts the edges and appends a sentinel.
void fillEdgeCollection(Mat& img, qor::vector<PolygonEdge>& edges, const void* color);
// Ascending by y0, then x, then dx.
void sortEdges(PolygonEdge* edges, size_t count);

}  // namespace qor
