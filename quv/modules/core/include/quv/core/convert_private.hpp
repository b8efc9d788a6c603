// Internal: plain conversion between any two of the seven depths, for the library's own drivers
// (scalars and operands of the element-wise operations, compare, setTo). Not part of the public
// headers: the public table keeps its gaps.
#pragma once

#include "quv/core/convert.hpp"

namespace qor {

// Kernel converting sdepth & 7 into ddepth & 7 by the saturating rule (round half away from zero,
// NaN gives 0, clamped to the destination range; nearest float into 32F); same depths copy.
// Null only for depth code 7.
ConvertFunc getConvertFuncAll(int sdepth, int ddepth);

}  // namespace qor
