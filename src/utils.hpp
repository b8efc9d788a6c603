// Quadrilateral geometry of the tracker: moving a quadrilateral into and out of a region of
// interest, its side lengths, the plausibility of its shape, its mask, and point transforms by
// 2x2, 2x3 and 3x3 matrices. Pure functions, safe on any thread.
#pragma once

#include <cstdint>

#include "quad.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"

namespace kst {

// Each corner p becomes (p - offset) * scale, in single precision.
qor::Quad mapQuadToRoi(const qor::Quad& quad, const qor::Point& offset, float scale);
// Each corner p becomes offset + p * (1 / scale), the scale raised to FLT_EPSILON when it is
// smaller or not a number; single precision.
qor::Quad mapQuadFromRoi(const qor::Quad& quad, const qor::Point& offset, float scale);

// The smallest and largest squared side length; a side that is not a number is skipped, and the
// smallest is at least DBL_EPSILON.
void quadSideRange(const qor::Quad& quad, double& minSq, double& maxSq);

// Convex in the stored order, every side strictly longer than minSide, the longest side under
// maxSideRatio times the shortest and each side under maxOppositeRatio times its opposite side.
// Any comparison with a value that is not a number fails.
bool isQuadValid(const qor::Quad& quad, double minSide, double maxSideRatio, double maxOppositeRatio);

// Every coordinate times s in double, stored as float.
qor::Quad scaledQuad(const qor::Quad& quad, double s);

// |a - b| in double from the single-precision differences.
double distance(const qor::Point2f& a, const qor::Point2f& b);
// Heron's area in double; a radicand that rounding makes negative counts as 0.
double triangleArea(const qor::Point2f& a, const qor::Point2f& b, const qor::Point2f& c);
// The areas of the triangles (p0, p1, p2) and (p0, p2, p3) summed.
double quadArea(const qor::Quad& quad);
// The mean of the four side lengths (sides 0 to 3 summed in double).
double meanSide(const qor::Quad& quad);
// The mean of the four corners in single precision, summed in corner order.
qor::Point2f cornerMean(const qor::Quad& quad);
// The same summed as (p0 + p2) + (p1 + p3).
qor::Point2f quadCentre(const qor::Quad& quad);
// p with each coordinate rounded half away from zero (saturated).
inline qor::Point roundPoint(qor::Point2f p) { return qor::Point(qor::roundHalfAway(p.x), qor::roundHalfAway(p.y)); }

// Bounding box of q: the smallest x and y and the extents in single precision, each rounded half
// away from zero (saturated).
qor::Rect quadBox(const qor::Quad& q);

// An 8-bit mask of size holding 255 inside the quadrilateral grown by grow pixels along each
// corner's ray from the centre, 0 elsewhere.
void makeQuadMask(qor::OutArr mask, qor::Size size, const qor::Quad& quad, float grow);

// m: a continuous CV_32F matrix of 2x2, 2x3 or 3x3 (anything else stops the process). With 3x3,
// a point whose w is below FLT_EPSILON in magnitude or not a number maps to (0, 0).
qor::Point2f transformPoint(qor::Point2f p, const qor::Mat& m);
// dst[i] = transformPoint(src[i], m) for i < n; n below 1 does nothing.
void transformPoints(const qor::Point2f* src, qor::Point2f* dst, int n, const qor::Mat& m);
// The same over a continuous vector of CV_32FC2 points; dst gets src's size and type.
void transformPoints(qor::InArr src, qor::OutArr dst, const qor::Mat& m);

}  // namespace kst
