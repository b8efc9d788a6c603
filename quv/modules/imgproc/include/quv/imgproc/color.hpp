// Conversions between colour layouts: channel orders, grey, HSV and CIE L*a*b*.
#pragma once

#include "quv/core/arr.hpp"

namespace qor {

enum ColorConversionCodes {
  COLOR_BGR2BGRA = 0,
  COLOR_BGRA2BGR = 1,
  COLOR_BGR2RGBA = 2,
  COLOR_RGBA2BGR = 3,
  COLOR_BGR2RGB = 4,
  COLOR_BGRA2RGBA = 5,
  COLOR_BGR2GRAY = 6,
  COLOR_RGB2GRAY = 7,
  COLOR_GRAY2BGR = 8,
  COLOR_GRAY2BGRA = 9,
  COLOR_BGRA2GRAY = 10,
  COLOR_RGBA2GRAY = 11,
  COLOR_BGR2HSV = 40,
  COLOR_RGB2HSV = 41,
  COLOR_BGR2Lab = 44,
  COLOR_RGB2Lab = 45
};

// dst gets src's size and the code's layout; src may be dst. Every code takes 8-bit sources of
// 3 or 4 channels, except GRAY2BGR(A) (1 channel; dcn 3 or 4, 0 for the code's own) and Lab (8-bit
// or float). dcn is read only by GRAY2BGR(A). An empty src gives an empty dst. Unknown codes fail
// with ERR_BAD_FLAG, wrong channel counts and depths the code's checks, before dst is touched.
void cvtColor(InArr src, OutArr dst, int code, int dcn = 0);

}  // namespace qor
