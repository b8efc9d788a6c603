// An 8-bit grey frame of fixed pseudo-random bytes, the input of the image benchmarks (the ARM
// drivers' frames of the same seed hold the same bytes).
#pragma once

#include <cstdint>

#include "quv/core/mat.hpp"
#include "random_bytes.hpp"

namespace benchdata {

inline qor::Mat randomFrame(int rows, int cols, uint64_t seed) {
  qor::Mat m(rows, cols, CV_8UC1);
  fillRandom(m.data, m.total(), seed);
  return m;
}

}  // namespace benchdata
