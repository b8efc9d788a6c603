// Geometric tests on point lists: the enclosing integer rectangle and strict convexity.
#pragma once

#include "quv/core/core.hpp"

namespace qor {

// The integer rectangle of a CV_32FC2 point list (continuous): x, y are the floors of the smallest
// coordinates, width and height the ceilings of the differences of the float extremes, so
// (0.5, 0.5) and (2.5, 2.5) give (0, 0, 2, 2). Coordinates that are not numbers are skipped; a list
// without points (or without a number in one coordinate) gives 0 for that position and extent.
// Values beyond the int range saturate.
Rect boundingRect(InArr points);

// True when the polygon of the CV_32FC2 or two-channel CV_32S points (continuous), in their order
// and of either winding, turns the same way at every vertex and has no two consecutive parallel
// edges or repeated points. Fewer than three points are never convex, nor is a polygon with a
// coordinate that is not a number. Float points are tested in single precision; integer points
// exactly.
bool isContourConvex(InArr contour);
// The same test on n float points held by the caller, without a matrix around them.
bool isContourConvex(const Point2f* points, int n);

}  // namespace qor
