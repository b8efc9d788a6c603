// Norm codes. The kind is normType & 7; NORM_RELATIVE is a flag on top of it.
#pragma once

namespace qor {

enum NormTypes {
  NORM_INF = 1,
  NORM_L1 = 2,
  NORM_L2 = 4,
  NORM_L2SQR = 5,
  NORM_HAMMING = 6,
  NORM_HAMMING2 = 7,
  NORM_RELATIVE = 8
};

}  // namespace qor
