// Images for the colour conversion tests: views with guard bytes around them, per-pixel
// references, the widths where a row kernel's vector stretch and its tail meet.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/test/kernel_fixtures.hpp"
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

// Random 8-bit channels, half of them from a few values (0, 1, 127, 128, 254, 255) so that equal
// channels, greys and extremes are frequent. Float channels mostly in [-0.125, 1.125), a quarter
// of them from values at and outside the ends (NaN among them).
inline void fillColours(qor::Mat& m, uint64_t seed) {
  qortest::fillRandom(m, seed);
  qortest::Rng rng(seed);
  const int n = m.cols * m.channels();
  if (m.depth() == CV_8U) {
    static const qor::uchar few[] = {0, 1, 127, 128, 254, 255};
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < n; ++x)
        if (rng.below(2)) m.ptr(y)[x] = few[rng.below(6)];
  } else if (m.depth() == CV_32F) {
    static const float few[] = {0.f, -0.f, 1.f, 0.04045f, 0.008856f, -3.f, 7.f, std::nanf(""), 1e-40f};
    for (int y = 0; y < m.rows; ++y)
      for (int x = 0; x < n; ++x)
        m.ptr<float>(y)[x] = rng.below(4) == 0 ? few[rng.below(9)] : float(rng.next()) * 0x1p-32f * 1.25f - 0.125f;
  }
}

// A random view of type with guard bytes between its rows.
inline GuardedMat randomView(int rows, int cols, int type, uint64_t seed) {
  GuardedMat g(rows, cols, type);
  fillColours(g.view, seed);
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

// Checks cvtColor(code, dcn) against ref on three rows of every row width: into a new matrix,
// into a view of the right size and type (written where it is, nothing around it), and with the
// source as destination (in place when the type is kept, re-created otherwise). The source is
// never written.
inline void expectConversion(int code, int dcn, int stype, int dtype, const std::function<qor::Mat(const qor::Mat&)>& ref,
                             uint64_t seed) {
  for (int w : rowWidths()) {
    SCOPED_TRACE(testing::Message() << "code " << code << " source type " << stype << " width " << w);
    GuardedMat src = randomView(3, w, stype, seed++);
    const qor::Mat before = qortest::packedCopy(src.view);
    const qor::Mat want = ref(before);
    ASSERT_EQ(want.type(), dtype);

    qor::Mat fresh;
    qor::cvtColor(src.view, fresh, code, dcn);
    EXPECT_TRUE(qortest::matEqual(fresh, want));
    EXPECT_TRUE(qortest::matEqual(src.view, before)) << "the source was written";
    EXPECT_TRUE(src.outsideIntact());

    GuardedMat dst(3, w, dtype);
    const qor::uchar* at = dst.view.data;
    qor::cvtColor(src.view, dst.view, code, dcn);
    EXPECT_EQ(dst.view.data, at);
    EXPECT_TRUE(qortest::matEqual(dst.view, want));
    EXPECT_TRUE(dst.outsideIntact());

    qor::Mat same = qortest::packedCopy(src.view);
    const qor::uchar* own = same.data;
    qor::cvtColor(same, same, code, dcn);
    EXPECT_TRUE(qortest::matEqual(same, want)) << "source as destination";
    if (stype == dtype) {
      EXPECT_EQ(same.data, own);
      // In place over a view: only the view changes.
      qor::cvtColor(src.view, src.view, code, dcn);
      EXPECT_TRUE(qortest::matEqual(src.view, want)) << "in place over a view";
      EXPECT_TRUE(src.outsideIntact());
    }
  }
}

}  // namespace colortest
