// The input of the camera-frame benchmark and its ARM driver: an NV21 1280x720 frame, smooth with
// some texture, and its image record.
#pragma once

#include <cstddef>
#include <vector>

#include "quv/fourcc/fourcc.hpp"

namespace nv21frame {

const int kW = 1280, kH = 720;

// Luma and interleaved V, U bytes.
struct Nv21Frame {
  std::vector<unsigned char> y, vu;
  TLVLOFFSCREEN rec;
  Nv21Frame() : y(size_t(kW) * kH), vu(size_t(kW) * kH / 2), rec() {
    for (int r = 0; r < kH; ++r)
      for (int c = 0; c < kW; ++c)
        y[size_t(r) * kW + c] = static_cast<unsigned char>((r * 3 + c * 5 + (c * r) % 7) & 255);
    for (size_t i = 0; i < vu.size(); ++i) vu[i] = static_cast<unsigned char>(64 + (i * 13) % 128);
    rec.format = qor::FourccBuffer::NV21;
    rec.width = kW;
    rec.height = kH;
    rec.planes[0] = y.data();
    rec.planes[1] = vu.data();
    rec.pitches[0] = rec.pitches[1] = kW;
  }
};

}  // namespace nv21frame
