// Conversions between colour layouts of 8-bit images.
#pragma once

#include "quv/core/arr.hpp"

namespace qor {

enum ColorConversionCodes {
  COLOR_BGR2GRAY = 6,
  COLOR_RGB2GRAY = 7,
  COLOR_BGRA2GRAY = 10,
  COLOR_RGBA2GRAY = 11
};

// dst gets src's size and the code's layout; src may be dst. An empty src gives an empty dst.
// Unknown codes fail with ERR_BAD_FLAG, wrong channel counts or depths the code's checks, before
// dst is touched.
void cvtColor(InArr src, OutArr dst, int code, int dcn = 0);

}  // namespace qor
