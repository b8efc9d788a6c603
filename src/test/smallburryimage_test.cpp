#include "smallburryimage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qortest::matEqual;
using qortest::randomMat;

qor::Mat filled(int rows, int cols, int type, double v) {
  qor::Mat m(rows, cols, type);
  m = qor::Scalar::all(v);
  return m;
}

// The 3 x 3 mean written over its own source row by row: row y - 1 is read filtered, row y + 1
// not; row -1 stands for row 1 (not yet filtered) and row R for row R - 2 (filtered).
qor::Mat boxInPlace(const qor::Mat& src) {
  const qor::Mat orig = qortest::packedCopy(src);
  qor::Mat out = qortest::packedCopy(src);
  const int R = src.rows, C = src.cols;
  auto col = [C](int x) { return x < 0 ? 1 : x >= C ? C - 2 : x; };
  for (int y = 0; y < R; ++y) {
    const uint8_t* above = y > 0 ? out.ptr(y - 1) : orig.ptr(1);
    const uint8_t* below = y + 1 < R ? orig.ptr(y + 1) : out.ptr(R - 2);
    std::vector<uint8_t> row(orig.ptr(y), orig.ptr(y) + C);
    std::vector<uint8_t> up(above, above + C), down(below, below + C);
    for (int x = 0; x < C; ++x) {
      int s = 0;
      for (int dx = -1; dx <= 1; ++dx) s += up[col(x + dx)] + row[col(x + dx)] + down[col(x + dx)];
      out.ptr(y)[x] = uint8_t(s / 9);
    }
  }
  return out;
}

// Scharr pairs by the rule: reflect-101 rows and columns, d >> 4 as a floor, + 128, clamped.
qor::Mat sharrReference(const qor::Mat& src) {
  const int R = src.rows, C = src.cols, cn = src.channels();
  qor::Mat dst(R, C, CV_MAKE_TYPE(CV_8U, 2 * cn));
  auto reflect = [](int i, int n) { return n == 1 ? 0 : i < 0 ? 1 : i >= n ? n - 2 : i; };
  auto p = [&](int y, int x, int k) { return int(src.ptr(reflect(y, R))[reflect(x, C) * cn + k]); };
  auto byte = [](int d) { return uint8_t(std::min(std::max(int(std::floor(d / 16.0)) + 128, 0), 255)); };
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < C; ++x)
      for (int k = 0; k < cn; ++k) {
        auto s = [&](int xx) { return 3 * (p(y - 1, xx, k) + p(y + 1, xx, k)) + 10 * p(y, xx, k); };
        auto t = [&](int xx) { return p(y + 1, xx, k) - p(y - 1, xx, k); };
        dst.ptr(y)[2 * (x * cn + k)] = byte(s(x + 1) - s(x - 1));
        dst.ptr(y)[2 * (x * cn + k) + 1] = byte(3 * (t(x - 1) + t(x + 1)) + 10 * t(x));
      }
  return dst;
}

struct Sums {
  double sum = 0, sq = 0;
};

Sums sumsOf(const qor::Mat& m, const qor::Rect& r) {
  Sums s;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x * m.channels(); x < (r.x + r.width) * m.channels(); ++x) {
      const double v = m.ptr(y)[x];
      s.sum += v;
      s.sq += v * v;
    }
  return s;
}

// ---------------------------------------------------------------------------------------------
// Geometry

TEST(SbiGeometryTest, RingAndSquareTileTheThumbnail) {
  EXPECT_EQ(kst::sbiBorderRects[0], qor::Rect(0, 0, 56, 6));
  EXPECT_EQ(kst::sbiBorderRects[1], qor::Rect(0, 6, 6, 44));
  EXPECT_EQ(kst::sbiBorderRects[2], qor::Rect(50, 6, 6, 44));
  EXPECT_EQ(kst::sbiBorderRects[3], qor::Rect(0, 50, 56, 6));
  EXPECT_EQ(kst::sbiInnerRect, qor::Rect(6, 6, 44, 44));
  int cover[56][56] = {};
  int ring = 0;
  for (const qor::Rect& r : kst::sbiBorderRects) {
    ring += r.width * r.height;
    for (int y = r.y; y < r.y + r.height; ++y)
      for (int x = r.x; x < r.x + r.width; ++x) ++cover[y][x];
  }
  for (int y = 6; y < 50; ++y)
    for (int x = 6; x < 50; ++x) ++cover[y][x];
  EXPECT_EQ(ring, 1200);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) ASSERT_EQ(cover[y][x], 1) << x << "," << y;
}

TEST(SbiGeometryTest, QuadsRunTopLeftClockwise) {
  const struct {
    const qor::Quad* q;
    float lo, hi;
  } cases[] = {{&kst::sbiFullQuad, 0, 56}, {&kst::sbiInnerQuad, 6, 50}, {&kst::sbiAlignQuad, 8, 48}};
  for (const auto& c : cases) {
    EXPECT_EQ((*c.q)[0], qor::Point2f(c.lo, c.lo));
    EXPECT_EQ((*c.q)[1], qor::Point2f(c.hi, c.lo));
    EXPECT_EQ((*c.q)[2], qor::Point2f(c.hi, c.hi));
    EXPECT_EQ((*c.q)[3], qor::Point2f(c.lo, c.hi));
  }
}

TEST(SbiLifetimeTest, DestroyedThroughTheBaseType) {
  static_assert(std::has_virtual_destructor<kst::SmallBlurryImage>::value, "deleted through the base");
  std::unique_ptr<kst::SmallBlurryImage> p(new kst::BorderImageStats);
  p->makeDeriv(filled(56, 56, CV_8UC1, 3), kst::SBI_SQSUM);
  EXPECT_EQ(static_cast<kst::BorderImageStats&>(*p).borderSqSum, 1200.0 * 9);
  p.reset();  // the sanitizer build sees the derived object released whole
}

// ---------------------------------------------------------------------------------------------
// Make

TEST(SbiMakeTest, RegionOnItsOwnPlaceGivesTheFrameFilteredInPlace) {
  // The region a quarter pixel off the thumbnail's own place: every nearest sample is the frame
  // pixel under it (on the place itself, the float map's 1e-6 errors would truncate positions
  // to the pixel before). The perspective warp raises every sampled 0 to 1, the similarity warp
  // does not; the mean is the in-place one, which reads the row above already filtered.
  qor::Mat frame = randomMat(56, 56, CV_8UC1, 11);
  for (int i = 0; i < 300; ++i) frame.ptr(i * 37 % 56)[i * 11 % 56] = 0;
  qor::Mat raised = qortest::packedCopy(frame);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) raised.ptr(y)[x] = std::max<uint8_t>(raised.ptr(y)[x], 1);

  kst::SmallBlurryImage s;
  s.make(frame, qor::Quad(6.25f, 6.25f, 44.f, 44.f), 0);
  EXPECT_TRUE(matEqual(s.img, boxInPlace(raised)));
  s.make(frame, qor::Quad(8.25f, 8.25f, 40.f, 40.f), kst::SBI_SIMILARITY);
  EXPECT_TRUE(matEqual(s.img, boxInPlace(frame)));
}

TEST(SbiMakeTest, SamplesNearestNotBilinear) {
  // Columns alternate 0 and 250 and the region sits a quarter pixel off the grid: thumbnail
  // column x reads frame column x + 4 whole (a bilinear sample would mix two columns), the
  // perspective warp raising the zeros to 1.
  qor::Mat frame(80, 80, CV_8UC1);
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) frame.ptr(y)[x] = x % 2 ? 250 : 0;
  const struct {
    qor::Quad quad;
    int flags, low;
  } cases[] = {{qor::Quad(10.25f, 10.25f, 44.f, 44.f), 0, 1},
               {qor::Quad(12.25f, 12.25f, 40.f, 40.f), kst::SBI_SIMILARITY, 0}};
  for (const auto& c : cases) {
    qor::Mat nearest(56, 56, CV_8UC1);
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 56; ++x) nearest.ptr(y)[x] = uint8_t((x + 4) % 2 ? 250 : c.low);
    kst::SmallBlurryImage s;
    s.make(frame, c.quad, c.flags);
    EXPECT_TRUE(matEqual(s.img, boxInPlace(nearest))) << "flags " << c.flags;
  }
}

TEST(SbiMakeTest, OutsideTheFrameIsZero) {
  // Thumbnail column x samples frame column x - 27.25: columns up to 26 fall left of the frame
  // and take the border value 0, which the perspective warp does not raise.
  const qor::Mat frame = filled(60, 60, CV_8UC1, 200);
  qor::Mat raw(56, 56, CV_8UC1);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) raw.ptr(y)[x] = uint8_t(x < 27 ? 0 : 200);
  kst::SmallBlurryImage s;
  s.make(frame, qor::Quad(-21.25f, 8.25f, 44.f, 44.f), 0);
  EXPECT_TRUE(matEqual(s.img, boxInPlace(raw)));
}

TEST(SbiMakeTest, DestinationChoice) {
  const qor::Mat frame = randomMat(120, 160, CV_8UC1, 5);
  const qor::Quad quad(30.f, 20.f, 70.f, 64.f);

  // A wanted patch receives the blurred thumbnail; without the derivative flag img shares it.
  kst::SmallBlurryImage a;
  qor::Mat patch;
  a.make(frame, quad, 0, patch);
  ASSERT_EQ(patch.size(), qor::Size(56, 56));
  ASSERT_EQ(patch.type(), CV_8UC1);
  EXPECT_EQ(a.img.data, patch.data);

  // With it, img is the derivative image of that patch, and the patch stays the thumbnail.
  kst::BorderImageStats d;
  qor::Mat p2;
  d.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, p2);
  EXPECT_TRUE(matEqual(p2, patch));
  EXPECT_TRUE(matEqual(d.img, sharrReference(patch)));
  EXPECT_EQ(d.sqSum, sumsOf(d.img, kst::sbiInnerRect).sq);

  // Without a patch, a thumbnail-shaped img is written in place, so its shares see the new one.
  kst::SmallBlurryImage b;
  b.make(frame, qor::Quad(0.f, 0.f, 10.f, 10.f), 0);
  const qor::Mat before = b.img;
  b.make(frame, quad, 0);
  EXPECT_EQ(b.img.data, before.data);
  EXPECT_TRUE(matEqual(before, patch));

  // Any other img is left alone: the thumbnail goes to a buffer of its own.
  kst::SmallBlurryImage c;
  c.img = filled(56, 56, CV_8UC2, 9);
  const qor::Mat old = c.img;
  c.make(frame, quad, 0);
  EXPECT_NE(c.img.data, old.data);
  EXPECT_TRUE(matEqual(old, filled(56, 56, CV_8UC2, 9)));
  EXPECT_TRUE(matEqual(c.img, patch));

  // The derivative flag without a patch does not write into img's buffer either.
  kst::SmallBlurryImage e;
  e.make(frame, quad, 0);
  const qor::Mat thumb = e.img;
  e.make(frame, quad, kst::SBI_DERIV);
  EXPECT_TRUE(matEqual(thumb, patch));
  EXPECT_TRUE(matEqual(e.img, sharrReference(patch)));
}

TEST(SbiMakeTest, KeyframeThumbnailsShareThePatch) {
  const qor::Mat frame = randomMat(100, 100, CV_8UC1, 8);
  const qor::Quad quad(20.f, 15.f, 60.f, 66.f);
  kst::BorderImageStats deriv, blur;
  qor::Mat P;
  deriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, P);
  blur.makeDeriv(P, kst::SBI_SUM | kst::SBI_SQSUM);
  EXPECT_EQ(blur.img.data, P.data);
  const Sums in = sumsOf(P, kst::sbiInnerRect);
  EXPECT_EQ(blur.sum, in.sum);
  EXPECT_EQ(blur.sqSum, in.sq);
  Sums ring;
  for (const qor::Rect& r : kst::sbiBorderRects) {
    ring.sum += sumsOf(P, r).sum;
    ring.sq += sumsOf(deriv.img, r).sq;
  }
  EXPECT_EQ(blur.borderSum, ring.sum);
  EXPECT_EQ(deriv.borderSqSum, ring.sq);
}

TEST(SbiMakeTest, FromMatResizesWithoutBlur) {
  // A 56 x 56 image is its own thumbnail; a uniform frame stays uniform.
  const qor::Mat small = randomMat(56, 56, CV_8UC1, 2);
  kst::SmallBlurryImage s;
  s.makeFromMat(small, kst::SBI_SUM);
  EXPECT_TRUE(matEqual(s.img, small));
  EXPECT_EQ(s.sum, sumsOf(small, qor::Rect(0, 0, 56, 56)).sum);
  EXPECT_EQ(s.sqSum, 0.0);
  s.makeFromMat(filled(480, 640, CV_8UC1, 77), kst::SBI_DERIV);
  EXPECT_TRUE(matEqual(s.img, filled(56, 56, CV_8UC2, 128)));
}

// ---------------------------------------------------------------------------------------------
// makeDeriv and the statistics

TEST(SbiMakeDerivTest, WithoutFlagsSharesAndLeavesTheStatistics) {
  kst::BorderImageStats s;
  s.sum = s.sqSum = s.borderSum = s.borderSqSum = -1.0;
  const qor::Mat p = randomMat(56, 56, CV_8UC1, 3);
  s.makeDeriv(p, 0);
  EXPECT_EQ(s.img.data, p.data);
  s.makeDeriv(s.img, 0);
  EXPECT_EQ(s.img.data, p.data);
  EXPECT_EQ(s.sum, -1.0);
  EXPECT_EQ(s.sqSum, -1.0);
  EXPECT_EQ(s.borderSum, -1.0);
  EXPECT_EQ(s.borderSqSum, -1.0);
}

TEST(SbiMakeDerivTest, DerivativeOfItsOwnImage) {
  kst::SmallBlurryImage s;
  s.img = randomMat(56, 56, CV_8UC1, 4);
  const qor::Mat want = sharrReference(s.img);
  s.makeDeriv(s.img, kst::SBI_DERIV | kst::SBI_SUM);
  EXPECT_TRUE(matEqual(s.img, want));
  EXPECT_EQ(s.sum, sumsOf(want, qor::Rect(0, 0, 56, 56)).sum);
  EXPECT_EQ(s.sqSum, 0.0);
}

TEST(SbiComputeTest, UniformThumbnails) {
  for (int v : {0, 1, 77, 128, 255}) {
    const qor::Mat p = filled(56, 56, CV_8UC1, v);
    kst::SmallBlurryImage whole;
    kst::BorderImageStats split;
    kst::SmallBlurryImage& viaBase = split;  // compute is reached through the base type
    whole.makeDeriv(p, kst::SBI_SUM | kst::SBI_SQSUM);
    viaBase.makeDeriv(p, kst::SBI_SUM | kst::SBI_SQSUM);
    EXPECT_EQ(whole.sum, 3136.0 * v);
    EXPECT_EQ(whole.sqSum, 3136.0 * v * v);
    EXPECT_EQ(split.sum, 1936.0 * v);
    EXPECT_EQ(split.sqSum, 1936.0 * v * v);
    EXPECT_EQ(split.borderSum, 1200.0 * v);
    EXPECT_EQ(split.borderSqSum, 1200.0 * v * v);
    split.makeDeriv(p, kst::SBI_SUM);
    EXPECT_EQ(split.sqSum, 0.0);
    EXPECT_EQ(split.borderSqSum, 0.0);
  }
}

TEST(SbiComputeTest, MatchesTheByteSumsAtEveryWidth) {
  // Rows of every length around the 16-byte stretch, continuous and as parts of a wider matrix,
  // with all-255 rows long enough to overflow a 16-bit lane that is never emptied.
  std::vector<int> widths = qortest::kernelWidths();
  widths.push_back(4111);
  for (int w : widths)
    for (int cn : {1, 2}) {
      qor::Mat wide = randomMat(3, w + 5, CV_MAKE_TYPE(CV_8U, cn), uint64_t(w * 3 + cn));
      if (w == 4111) wide = filled(3, w + 5, CV_MAKE_TYPE(CV_8U, cn), 255);
      for (const qor::Mat& m : {qortest::packedCopy(wide(qor::Rect(2, 0, w, 3))), wide(qor::Rect(2, 0, w, 3))}) {
        kst::SmallBlurryImage s;
        s.makeDeriv(m, kst::SBI_SQSUM);
        const Sums want = sumsOf(m, qor::Rect(0, 0, w, 3));
        ASSERT_EQ(s.sum, want.sum) << w << " x" << cn;
        ASSERT_EQ(s.sqSum, want.sq) << w << " x" << cn;
      }
    }
  kst::SmallBlurryImage e;
  e.makeDeriv(qor::Mat(), kst::SBI_SQSUM);
  EXPECT_EQ(e.sum, 0.0);
  EXPECT_EQ(e.sqSum, 0.0);
}

TEST(SbiComputeTest, BorderStatisticsOfADerivativeImage) {
  kst::BorderImageStats s;
  s.make(randomMat(90, 90, CV_8UC1, 6), qor::Quad(12.f, 9.f, 61.f, 70.f), kst::SBI_DERIV | kst::SBI_SQSUM);
  ASSERT_EQ(s.img.type(), CV_8UC2);
  Sums ring;
  for (const qor::Rect& r : kst::sbiBorderRects) {
    ring.sum += sumsOf(s.img, r).sum;
    ring.sq += sumsOf(s.img, r).sq;
  }
  EXPECT_EQ(s.borderSum, ring.sum);
  EXPECT_EQ(s.borderSqSum, ring.sq);
  EXPECT_EQ(s.sum, sumsOf(s.img, kst::sbiInnerRect).sum);
  EXPECT_EQ(s.sqSum, sumsOf(s.img, kst::sbiInnerRect).sq);
}

// ---------------------------------------------------------------------------------------------
// The derivative image

TEST(SbiSharrDerivTest, MatchesTheRule) {
  std::vector<qor::Size> sizes = {{1, 1}, {17, 1}, {1, 17}, {2, 2}, {3, 2}};
  for (int w : qortest::kernelWidths())
    if (w > 0) sizes.push_back(qor::Size(w, 4));
  for (const qor::Size& sz : sizes)
    for (int cn : {1, 2, 3}) {
      const qor::Mat wide =
          randomMat(sz.height + 2, sz.width + 3, CV_MAKE_TYPE(CV_8U, cn), uint64_t(sz.width * 7 + cn));
      const qor::Mat src = wide(qor::Rect(1, 1, sz.width, sz.height));
      qor::Mat dst;
      kst::calcSharrDeriv(src, dst);
      ASSERT_TRUE(matEqual(dst, sharrReference(src))) << sz.width << "x" << sz.height << " x" << cn;
    }
}

TEST(SbiSharrDerivTest, StepEdgesSaturate) {
  // A vertical step 0 -> 255 gives dx = 4080, stored 255; 255 -> 0 gives -4080, stored 0; flat
  // areas read (128, 128). Transposed, the same holds of dy.
  const struct { int left, right, dx; } cases[] = {{0, 255, 255}, {255, 0, 0}, {100, 100, 128}};
  for (const auto& c : cases) {
    qor::Mat v(8, 8, CV_8UC1), h(8, 8, CV_8UC1);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        v.ptr(y)[x] = uint8_t(x < 4 ? c.left : c.right);
        h.ptr(x)[y] = uint8_t(x < 4 ? c.left : c.right);
      }
    qor::Mat dv, dh;
    kst::calcSharrDeriv(v, dv);
    kst::calcSharrDeriv(h, dh);
    for (int y = 0; y < 8; ++y) {
      EXPECT_EQ(dv.ptr(y)[2 * 3], c.dx);
      EXPECT_EQ(dv.ptr(y)[2 * 4], c.dx);
      EXPECT_EQ(dv.ptr(y)[2 * 3 + 1], 128);
      EXPECT_EQ(dv.ptr(y)[2 * 1], 128);
      EXPECT_EQ(dh.ptr(3)[2 * y + 1], c.dx);
      EXPECT_EQ(dh.ptr(4)[2 * y], 128);
    }
  }
}

TEST(SbiSharrDerivDeathTest, OnlyEightBitSources) {
  const qor::Mat src(8, 8, CV_16UC1);
  qor::Mat dst;
  EXPECT_DEATH(kst::calcSharrDeriv(src, dst), "depth == CV_8U");
}

// ---------------------------------------------------------------------------------------------
// Footprint

TEST(SbiAlignScoreTest, FractionInsideTheFrame) {
  // A 44-pixel region maps the thumbnail onto 56 pixels around it (6 on each side).
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    qor::Quad quad;
    double want, tol;
  } cases[] = {
      {qor::Quad(100.f, 80.f, 44.f, 44.f), 1.0, 1e-12},
      {qor::Quad(6.f, 6.f, 44.f, 44.f), 1.0, 1e-12},  // the footprint touches every edge
      {qor::Quad(400.f, 80.f, 44.f, 44.f), 0.0, 0.0},
      {qor::Quad(-200.f, -200.f, 44.f, 44.f), 0.0, 0.0},
      {qor::Quad(298.f, 80.f, 44.f, 44.f), 0.5, 1e-12},  // footprint x 292..348, frame 320 wide
      {qor::Quad(100.f, -22.f, 44.f, 44.f), 0.5, 1e-12},
      {qor::Quad(100.f, 80.f, 0.f, 0.f), 0.0, 0.0},
      {qor::Quad(nan, 80.f, 44.f, 44.f), 0.0, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(kst::SmallBlurryImage::alignScore(c.quad, qor::Size(320, 240)), c.want, c.tol)
        << c.quad[0].x << "," << c.quad[0].y;
}

TEST(SbiAlignScoreTest, RotatedRegionUsesItsBoundingBox) {
  // A square turned by 45 degrees: its footprint is a diamond whose bounding box lies inside.
  const float c = 160.f, r = 31.112698f;  // 44 / sqrt(2)
  qor::Quad q;
  q[0] = qor::Point2f(c, c - r);
  q[1] = qor::Point2f(c + r, c);
  q[2] = qor::Point2f(c, c + r);
  q[3] = qor::Point2f(c - r, c);
  EXPECT_NEAR(kst::SmallBlurryImage::alignScore(q, qor::Size(320, 320)), 1.0, 1e-6);
  // Cut at x = c: half the box is left.
  EXPECT_NEAR(kst::SmallBlurryImage::alignScore(q, qor::Size(160, 320)), 0.5, 0.02);
}

}  // namespace
