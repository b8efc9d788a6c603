// Inline members of the camera buffer; included by fourcc.hpp.
#pragma once

#include "quv/base/error.hpp"

namespace qor {

inline bool FourccUtils::isKnown(uint32_t fmt) {
  switch (fmt) {
    case RGB24_BGR: case RGB24_RGB:
    case RGB32_BGRA: case RGB32_ARGB: case RGB32_RGBA:
    case YUYV: case YVYU: case UYVY: case VYUY:
    case I420: case I422H:
    case GRAY:
    case NV12: case NV21: case LPI422H:
      return true;
    default:
      return false;
  }
}

inline int FourccUtils::planeCount(uint32_t fmt) {
  switch (fmt >> 8) {
    case 6: return 3;
    case 8: return 2;
    default: return 1;
  }
}

inline size_t FourccUtils::elemSize(Format fmt, int plane) {
  if (!isKnown(fmt))
    QOR_Error(ERR_UNSUPPORTED_FORMAT, "Can not determine element size in plane #%d for format 0x%x", plane,
              unsigned(fmt));
  switch (fmt >> 8) {
    case 2: return 3;
    case 3: return 4;
    case 5: return 2;
    default: return 1;
  }
}

inline FourccBuffer::FourccBuffer(const FourccBuffer& m, const Rect& roi)
    : fmt(m.fmt), width(roi.width), height(roi.height) {
  QOR_Assert(roi.inSize(m.size()));
  setROI(m.step, m.data, roi.x, roi.y);
}

}  // namespace qor
