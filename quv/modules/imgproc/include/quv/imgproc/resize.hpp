// Resize: a whole image to a size or by factors, or a sub-pixel rectangle of it to a size.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// A rectangle of doubles: top-left corner (x, y), width and height.
struct Rect4d {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  Rect4d() = default;
  Rect4d(double x_, double y_, double w, double h) : x(x_), y(y_), width(w), height(h) {}
  double area() const { return width * height; }
  bool inSize(const Size2d& s) const { return x >= 0 && y >= 0 && x + width <= s.width && y + height <= s.height; }
};

// Resizes src into dst of size dsize or, when dsize has no area, of the size the factors give
// (round(cols * inv_scale_x), round(rows * inv_scale_y)). The source part used is the one that maps
// onto whole destination pixels at those factors, never larger than src.
void resize(InArr src, OutArr dst, Size dsize, double inv_scale_x = 0, double inv_scale_y = 0,
            int interpolation = INTER_LINEAR);

// Resizes the rectangle srect of src into dst, created as dsize of src's type. Destination pixel
// (dx, dy) samples the source at (srect.x + dx * srect.width / dsize.width, srect.y + ...): the
// first pixel sits on the corner, with no half-pixel offset. Depths 8U to 32S, any channel count
// (bilinear: element sizes 1, 2, 3, 4, 6 and 8 bytes). A same-size request at an integer origin is
// a copy whatever the code; an exact halving with INTER_LINEAR from an integer origin averages 2 x 2
// blocks (8U, 16U and 16S only). Every channel is interpolated on its own in its own type.
void resize(InArr src, OutArr dst, Rect4d srect, Size dsize, int interpolation = INTER_LINEAR);

}  // namespace qor
