// Camera frames as a host hands them in: each plane in its own buffer of exactly the bytes the
// record claims, so a read past a plane is an address-sanitizer report.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kestrune/types.h"

namespace kstest {

struct HostFrame {
  TLVLOFFSCREEN rec{};
  std::vector<std::unique_ptr<uint8_t[]>> planes;

  // A plane of rows x pitch bytes filled by fill(x, y) for each byte.
  template <typename Fill>
  uint8_t* addPlane(int index, int pitch, int rows, Fill fill) {
    planes.emplace_back(new uint8_t[size_t(pitch) * size_t(rows)]);
    uint8_t* p = planes.back().get();
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < pitch; ++x) p[size_t(y) * pitch + x] = fill(x, y);
    rec.planes[index] = p;
    rec.pitches[index] = pitch;
    return p;
  }
};

// An NV21 frame whose luma is luma(x, y) and whose chroma is neutral.
template <typename Luma>
HostFrame nv21(int width, int height, Luma luma) {
  HostFrame f;
  f.rec.format = 0x802;
  f.rec.width = width;
  f.rec.height = height;
  f.addPlane(0, width, height, luma);
  f.addPlane(1, width, height / 2, [](int, int) { return uint8_t(128); });
  return f;
}

// A grey NV21 frame with a fixed pattern.
inline HostFrame nv21(int width, int height) {
  return nv21(width, height, [](int x, int y) { return uint8_t((x * 7 + y * 13) & 255); });
}

}  // namespace kstest
