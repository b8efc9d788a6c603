// Codes shared by the image operations: how pixels outside an image are made up, and how a
// resampling operation interpolates.
#pragma once

namespace qor {

// The library's own numbering: 0 is REPLICATE and 1 is CONSTANT. BORDER_ISOLATED is a flag added to
// a type: pixels of a parent image outside the region of interest are not used.
enum BorderTypes {
  BORDER_REPLICATE = 0,    // a a a | a b c d e f g h | h h h
  BORDER_CONSTANT = 1,     // a given value
  BORDER_REFLECT = 2,      // c b a | a b c d e f g h | h g f
  BORDER_WRAP = 3,         // f g h | a b c d e f g h | a b c
  BORDER_REFLECT_101 = 4,  // d c b | a b c d e f g h | g f e
  BORDER_TRANSPARENT = 5,  // the destination pixel is left as it is (warps only)
  BORDER_ISOLATED = 16
};

enum InterpolationFlags { INTER_NEAREST = 0, INTER_LINEAR = 1, INTER_AREA = 2 };

}  // namespace qor
