// Inputs of the tracker interface's benchmark and ARM driver: host frames of any layout filled
// with fixed pseudo-random bytes, and an engine with a started target on them.
#pragma once

#include <cstdint>
#include <vector>

#include "kestrune/types.h"
#include "random_bytes.hpp"

namespace hostframes {

inline int bytesPerPixel(uint32_t fmt) {
  switch (fmt >> 8) {
    case 2: return 3;
    case 3: return 4;
    case 5: return 2;
    default: return 1;
  }
}

// A frame of the layout with packed rows: plane 0 and, for the YUV layouts, its chroma planes.
struct HostFrame {
  std::vector<uint8_t> bytes[3];
  TLVLOFFSCREEN rec{};

  HostFrame(uint32_t fmt, int w, int h, uint64_t seed = 7) {
    rec.format = fmt;
    rec.width = w;
    rec.height = h;
    const int family = int(fmt >> 8);
    const int planes = family == 6 ? 3 : family == 8 ? 2 : 1;
    const bool is420 = fmt == 0x601 || fmt == 0x801 || fmt == 0x802;
    for (int p = 0; p < planes; ++p) {
      const int pitch = p == 0 ? w * bytesPerPixel(fmt) : family == 6 ? w / 2 : w;
      const int rows = p > 0 && is420 ? h / 2 : h;
      bytes[p].resize(size_t(pitch) * rows);
      benchdata::fillRandom(bytes[p].data(), bytes[p].size(), seed + p);
      rec.planes[p] = bytes[p].data();
      rec.pitches[p] = pitch;
    }
  }
};

inline MQUAD centredSquare(int w, int h) {
  const int s = (w < h ? w : h) / 2, x = (w - s) / 2, y = (h - s) / 2;
  return MQUAD{x, y, x + s, y, x + s, y + s, x, y + s};
}

}  // namespace hostframes
