// Border extrapolation: where a position outside an extent reads from, and padding an image.
#pragma once

#include "quv/core/arr.hpp"
#include "quv/imgproc/codes.hpp"

namespace qor {

// The position inside [0, len) whose pixel stands for p, for BORDER_REFLECT, BORDER_WRAP and
// BORDER_REFLECT_101 (without the flag); any int p is reduced in constant time. A p inside comes
// back unchanged; outside, other types fail with ERR_BAD_ARGUMENT. len below 1 fails the check
// "len > 0".
int borderInterpolate_(int p, int len, int borderType);

// As borderInterpolate_, and BORDER_REPLICATE clamps to the nearest end.
inline int borderInterpolate(int p, int len, int borderType) {
  if (unsigned(p) < unsigned(len)) return p;
  if (borderType == BORDER_REPLICATE) return p < 0 ? 0 : len - 1;
  return borderInterpolate_(p, len, borderType);
}

// dst = src with top rows above, bottom rows below, left and right columns beside it, made up by
// borderType (value fills BORDER_CONSTANT; with more than four channels its components must be
// equal). A sub-matrix uses the real pixels of its parent as far as the parent reaches unless
// BORDER_ISOLATED is given. When src is the interior of dst, only the margins are written. Any
// element type. An empty src with a margin, or a result beyond the int range, is refused.
void copyMakeBorder(InArr src, OutArr dst, int top, int bottom, int left, int right, int borderType,
                    const Scalar& value = Scalar());

}  // namespace qor
