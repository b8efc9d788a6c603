// Where the references of the 3x3 filters read one row or column beyond an image edge.
#pragma once

#include "quv/imgproc/codes.hpp"

namespace filtertest {

// Where row or column p (-1 or len) reads from; -1 for the zeros of the constant border.
inline int outsidePos(int p, int len, int border) {
  if (p >= 0 && p < len) return p;
  const bool before = p < 0;
  switch (border) {
    case qor::BORDER_REPLICATE:
    case qor::BORDER_REFLECT: return before ? 0 : len - 1;
    case qor::BORDER_WRAP: return before ? len - 1 : 0;
    case qor::BORDER_REFLECT_101: return len == 1 ? 0 : before ? 1 : len - 2;
    default: return -1;
  }
}

}  // namespace filtertest
