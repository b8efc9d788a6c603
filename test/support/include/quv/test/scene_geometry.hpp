// Plane geometry of the scene generator and its metrics, in double precision: polygons, their
// areas and overlaps, and the tracker's plausibility rule for quadrilaterals written out plainly.
#pragma once

#include <array>
#include <vector>

namespace qortest {
namespace scene {

struct Point2 {
  double x = 0, y = 0;
};
inline bool operator==(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Corners 0 to 3 (for a target: top left, top right, bottom right, bottom left of its texture).
typedef std::array<Point2, 4> Corners;
typedef std::vector<Point2> Polygon;

// Signed shoelace area (positive when the corners turn clockwise in image coordinates, y down).
double signedArea(const Polygon& p);
double area(const Polygon& p);
Polygon toPolygon(const Corners& q);

// The part of subject inside the convex polygon clip (Sutherland-Hodgman; subject may be concave).
Polygon clipConvex(const Polygon& subject, const Polygon& clip);
// The axis-aligned rectangle [x0, x1] x [y0, y1] as a polygon.
Polygon rectangle(double x0, double y0, double x1, double y1);

// Intersection over union of two quadrilaterals; the second must be convex. 0 when either has no area.
double iou(const Corners& a, const Corners& b);

// The four corners in their stored order turn strictly the same way at every corner.
bool convexInOrder(const Corners& q);

// Side lengths p0p1, p1p2, p2p3, p3p0.
std::array<double, 4> sides(const Corners& q);

// The tracker's quadrilateral test: convex in order, every side longer than minSide, longest over
// shortest side below maxSideRatio, each pair of opposite sides in a ratio below maxOppositeRatio.
bool quadValid(const Corners& q, double minSide, double maxSideRatio, double maxOppositeRatio);

// The bounding-box visible fraction as the tracker's plausibility check computes it: the box
// rounded half away from zero and clipped to the frame [0, width] x [0, height], the quad's area
// as two Heron triangles (radicands below 0 count as 0).
double boxVisibleFraction(const Corners& q, int width, int height);

Point2 centre(const Corners& q);

}  // namespace scene
}  // namespace qortest
