// Inputs of the drivers: two frames per type, made on first use (inside the warm-up call, outside
// every region) so that a run filtered to one region fills only what that region reads.
#pragma once

#include <map>

#include "drv.hpp"
#include "quv/core/mat.hpp"

namespace armdrv {

// Integer frames hold random values over the whole depth; float frames random values in
// [-128, 128) on a 1/256 grid, so nothing is NaN, infinite or subnormal.
inline qor::Mat randomFrame(int rows, int cols, int type, uint64_t seed) {
  qor::Mat m(rows, cols, type);
  const size_t n = m.total() * m.channels();
  if (m.depth() == CV_32F || m.depth() == CV_64F) {
    std::vector<uint16_t> r(n);
    fillRandom(r.data(), n * sizeof(uint16_t), seed);
    for (size_t i = 0; i < n; ++i) {
      const double v = r[i] / 256.0 - 128.0;
      if (m.depth() == CV_32F)
        reinterpret_cast<float*>(m.data)[i] = float(v);
      else
        reinterpret_cast<double*>(m.data)[i] = v;
    }
  } else {
    fillRandom(m.data, n * m.elemSize1(), seed);
  }
  return m;
}

class Frames {
 public:
  Frames(int rows, int cols) : rows_(rows), cols_(cols) {}
  long pixels() const { return long(rows_) * cols_; }
  long bytes(int type) const { return pixels() * long(CV_ELEM_SIZE(type)); }
  const qor::Mat& a(int type) { return get(type, 0); }
  const qor::Mat& b(int type) { return get(type, 1); }

 private:
  const qor::Mat& get(int type, int which) {
    qor::Mat& m = frames_[type * 2 + which];
    if (m.empty()) m = randomFrame(rows_, cols_, type, uint64_t(type * 2 + which + 1));
    return m;
  }
  int rows_, cols_;
  std::map<int, qor::Mat> frames_;
};

}  // namespace armdrv
