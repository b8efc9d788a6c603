// Resize front ends: the size-or-factors form and the rectangle operation that picks the method.
#include "quv/imgproc/resize.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "quv/base/saturate.hpp"
#include "quv/imgproc/resize_private.hpp"

namespace qor {

// Both overloads end in one dispatch. The first turns a size or a pair of factors into a source
// rectangle and a destination size, then calls the second. That one checks the rectangle, creates
// the destination and copies when nothing is scaled; otherwise it derives the scales and picks the
// nearest, linear, integer-cell or general area routine.
void resize(InArr _src, OutArr _dst, Size dsize, double inv_scale_x, double inv_scale_y, int interpolation) {
  Mat src = _src.getMat();
  const Size ssize = src.size();
  QOR_Assert(ssize.area() > 0);
  if (dsize.area() > 0) {
    inv_scale_x = double(dsize.width) / ssize.width;
    inv_scale_y = double(dsize.height) / ssize.height;
  } else {
    QOR_Assert(dsize.area() > 0 || (inv_scale_x > 0 && inv_scale_y > 0));
    dsize = Size(roundHalfAway(ssize.width * inv_scale_x), roundHalfAway(ssize.height * inv_scale_y));
    // Rounding can leave nothing: 4 columns at factor 0.1 give 0.4, hence 0, and fail here.
    QOR_Assert(dsize.area() > 0);
  }
  // Rounding up can ask for more than the source has: 5 columns at 0.5 give 3, and 3 / 0.5 = 6 is
  // cut back to 5.
  const Rect4d srect(0, 0, std::min(dsize.width / std::max(inv_scale_x, DBL_EPSILON), double(ssize.width)),
                     std::min(dsize.height / std::max(inv_scale_y, DBL_EPSILON), double(ssize.height)));
  resize(src, _dst, srect, dsize, interpolation);
}

void resize(InArr _src, OutArr _dst, Rect4d srect, Size dsize, int interpolation) {
  Mat src = _src.getMat();
  const Size ssize = src.size();
  const int depth = src.depth();
  QOR_Assert(depth < CV_32F);
  QOR_Assert(ssize.area() > 0 && dsize.area() > 0);
  // Negative extents have a positive area and pass inSize, yet sample outside the source.
  QOR_AssertText(srect.width > 0 && srect.height > 0 && srect.area() > 0 && srect.inSize(ssize.cast<double>()),
                 "srect.area() > 0 && srect.inSize(ssize.cast<double>())");

  _dst.create(dsize, src.type());
  Mat dst = _dst.getMat();
  // Recomputed from the rectangle, so a clamped one changes the factor: 3 columns from 5 give 0.6,
  // not the 0.5 asked for.
  const double inv_scale_x = dsize.width / srect.width, inv_scale_y = dsize.height / srect.height;
  const Point isoffset(roundHalfAway(srect.x), roundHalfAway(srect.y));
  const bool is_int_offset =
      std::fabs(isoffset.x - srect.x) < DBL_EPSILON && std::fabs(isoffset.y - srect.y) < DBL_EPSILON;

  // This exit comes before the switch, so an unscaled request never has its interpolation checked.
  if (is_int_offset && std::fabs(srect.width - dsize.width) < DBL_EPSILON &&
      std::fabs(srect.height - dsize.height) < DBL_EPSILON) {
    Mat(src, Rect(isoffset.x, isoffset.y, dsize.width, dsize.height)).copyTo(dst);
    return;
  }

  const double scale_x = 1 / inv_scale_x, scale_y = 1 / inv_scale_y;
  const int iscale_x = roundHalfAway(scale_x), iscale_y = roundHalfAway(scale_y);
  // Source pixels per destination pixel must be whole on both axes: 1920 to 640 gives 3, while 5
  // to 3 gives 1.67 and fails.
  const bool is_area_fast = is_int_offset && std::fabs(scale_x - iscale_x) < DBL_EPSILON &&
                            std::fabs(scale_y - iscale_y) < DBL_EPSILON;
  const Point2d ofs(srect.x, srect.y);

  switch (interpolation) {
    case INTER_LINEAR:
      // Bilinear samples at exactly half the rate would land on every second pixel with weight 0.
      if (is_area_fast && iscale_x == 2 && iscale_y == 2)
        resizeAreaFast(Mat(src, Rect(isoffset.x, isoffset.y, 2 * dsize.width, 2 * dsize.height)), dst, 2, 2);
      else
        resizeLinear(src, dst, inv_scale_x, inv_scale_y, ofs);
      return;
    case INTER_NEAREST:
      resizeNN(src, dst, inv_scale_x, inv_scale_y, ofs);
      return;
    case INTER_AREA:
      // Enlarging on either axis leaves cells narrower than a source pixel, so both axes go
      // linear.
      if (scale_x < 1 || scale_y < 1) {
        resizeLinear(src, dst, inv_scale_x, inv_scale_y, ofs);
      } else if (is_area_fast) {
        resizeAreaFast(Mat(src, Rect(isoffset.x, isoffset.y, iscale_x * dsize.width, iscale_y * dsize.height)), dst,
                       iscale_x, iscale_y);
      } else {
        // resizeArea takes no offset and its tables start at source pixel 0, so the rectangle must
        // too.
        QOR_Assert(is_int_offset && isoffset == Point(0, 0));
        resizeArea(src, dst, scale_x, scale_y);
      }
      return;
    default:
      QOR_Error(ERR_BAD_ARGUMENT, "Unknown interpolation method");
  }
}

}  // namespace qor
