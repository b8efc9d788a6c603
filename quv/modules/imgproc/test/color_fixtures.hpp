// Images for the colour conversion tests: views with guard bytes around them, per-pixel
// references, the widths where a row kernel's vector stretch and its tail meet.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace colortest {

// Row widths around every multiple of the 8- and 16-pixel vector steps up to 50.
inline const std::vector<int>& rowWidths() {
  static const std::vector<int> w = {1, 2, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49, 50};
  return w;
}

// A rows x cols view of type inside a larger matrix filled with a guard byte, so that a write
// outside the view, or a read of a gap byte taken for a pixel, shows.
struct GuardedMat {
  static constexpr qor::uchar kGuard = 0xA5;
  GuardedMat(int rows, int cols, int type) : whole(rows + 2, cols + 3, type) {
    std::memset(whole.data, kGuard, whole.step * whole.rows);
    view = whole(qor::Rect(1, 1, cols, rows));
  }
  bool outsideIntact() const {
    const size_t esz = whole.elemSize();
    for (int y = 0; y < whole.rows; ++y)
      for (size_t k = 0; k < whole.step; ++k) {
        const bool inside = y >= 1 && y <= view.rows && k >= esz && k < esz * (1 + view.cols);
        if (!inside && whole.ptr(y)[k] != kGuard) return false;
      }
    return true;
  }
  qor::Mat whole, view;
};

// A random view of type with guard bytes between its rows.
inline GuardedMat randomView(int rows, int cols, int type, uint64_t seed) {
  GuardedMat g(rows, cols, type);
  qortest::fillRandom(g.view, seed);
  return g;
}

// The destination pixel of each source pixel, computed by ref(source pixel, destination pixel).
template <typename S, typename D>
qor::Mat perPixel(const qor::Mat& src, int dtype, const std::function<void(const S*, D*)>& ref) {
  qor::Mat d(src.rows, src.cols, dtype);
  const int scn = src.channels(), dcn = d.channels();
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) ref(src.ptr<S>(y) + x * scn, d.ptr<D>(y) + x * dcn);
  return d;
}

// A continuous copy, made without the code under test.
inline qor::Mat packed(const qor::Mat& m) {
  qor::Mat p(m.rows, m.cols, m.type());
  for (int y = 0; y < m.rows; ++y) std::memcpy(p.ptr(y), m.ptr(y), m.cols * m.elemSize());
  return p;
}

}  // namespace colortest
