/*
 * Checks the thumbnail similarity kernels and the region scores built on them against slow
 * per-byte reference sums written here from the rules. Kernel tests call the raw totals on random,
 * partial, extreme and mismatched matrices. Score tests then build statistics for pairs of 56 x 56
 * thumbnails and compare the normalised scores of the inner square (region 0), the ring around it
 * (region 1) and the outline. Lower region scores mean more alike, while the raw edge total grows
 * with agreement. The last test runs rendered views through the whole chain, from frame and quad
 * to nine scores.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "quv/base/numeric.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"
#include "smallburryimage.hpp"

namespace {

using qortest::randomMat;

qor::Mat filled(int rows, int cols, int type, double v) {
  qor::Mat m(rows, cols, type);
  m = qor::Scalar::all(v);
  return m;
}

// Totals over the bytes of two matrices of one shape, by the rules.
double byteTotal(const qor::Mat& a, const qor::Mat& b, const std::function<int64_t(int, int)>& f) {
  // Terms may be negative, since the mean difference is summed here too, so the total is signed
  // and 64 bits wide. Rows are reached through ptr(y), which keeps the sum right for parts of
  // wider matrices.
  int64_t t = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols * a.channels(); ++x) t += f(a.ptr(y)[x], b.ptr(y)[x]);
  return double(t);
}
double sadRef(const qor::Mat& a, const qor::Mat& b) {
  return byteTotal(a, b, [](int p, int q) { return std::abs(p - q); });
}
double zmsadRef(const qor::Mat& a, const qor::Mat& b, int o) {
  // Clamping comes before any subtraction, so even INT_MIN cannot overflow p - q - o. With bytes
  // 140 and 100, an offset of 40 becomes 30 and leaves 10.
  o = std::min(std::max(o, -30), 30);
  return byteTotal(a, b, [o](int p, int q) { return std::abs(p - q - o); });
}
double crossRef(const qor::Mat& a, const qor::Mat& b) {
  return byteTotal(a, b, [](int p, int q) { return p * q; });
}

// The agreement of one pixel pair in 16.16 fixed point.
uint32_t agreementRef(const uint8_t* a, const uint8_t* b) {
  // Derivative bytes are biased by 128, so each component lies in -128..127 and a squared length
  // is at most 32768. The product r1 * r2 is then at most 2^30, and the shifted dot product at
  // most 2^31, so both fit in uint32_t.
  const int ax = a[0] - 128, ay = a[1] - 128, bx = b[0] - 128, by = b[1] - 128;
  const uint32_t r1 = uint32_t(ax * ax + ay * ay), r2 = uint32_t(bx * bx + by * by);
  if (r1 < 16 && r2 < 16) return 65536;
  // Past this line both squared lengths are at least 16, so the root below is at least 16 and
  // never a zero divisor.
  if (r1 < 16 || r2 < 16) return 0;
  // The absolute value makes opposite gradients agree as fully as parallel ones. The dot product
  // is an integer no larger than the true root, so it cannot exceed the truncated root either, and
  // the result stays within 65536.
  return (uint32_t(std::abs(ax * bx + ay * by)) << 16) / qor::isqrt(r1 * r2);
}
double edgeRef(const qor::Mat& a, const qor::Mat& b) {
  // A fully agreeing pixel adds 65536, so 32 bits hold up to 65535 such pixels. The longest row
  // used here, 5003 pixels, reaches 327876608.
  uint32_t t = 0;
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols; ++x) t += agreementRef(a.ptr(y) + 2 * x, b.ptr(y) + 2 * x);
  return t / 65536.0;
}

// Random derivative bytes with many gradients near the flatness limit.
qor::Mat derivBytes(int rows, int cols, uint64_t seed) {
  qortest::Rng rng(seed);
  qor::Mat m(rows, cols, CV_8UC2);
  // Two bytes in three fall in 124..132, which is -4..4 after the bias. Their squared lengths run
  // from 0 to 32 and so land on both sides of the limit of 16.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < 2 * cols; ++x)
      m.ptr(y)[x] = uint8_t(rng.below(3) ? 124 + int(rng.below(9)) : int(rng.below(256)));
  return m;
}

// A thumbnail pair as the keyframe keeps it: the blurred patch with its sums, the derivative
// image with its square sums.
struct Thumbs {
  kst::BorderImageStats blur, deriv;
  Thumbs() = default;
  Thumbs(const qor::Mat& frame, const qor::Quad& quad) {
    qor::Mat p;
    // This call has to come first: it fills p with the patch sampled from the frame, and the blur
    // statistics are then made from that same patch.
    deriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, p);
    blur.makeDeriv(p, kst::SBI_SUM | kst::SBI_SQSUM);
  }
  // Starts from a finished patch instead of a frame and a quad, so a test knows the exact pixels
  // behind both members.
  static Thumbs of(const qor::Mat& patch) {
    Thumbs t;
    t.blur.makeDeriv(patch, kst::SBI_SUM | kst::SBI_SQSUM);
    t.deriv.makeDeriv(patch, kst::SBI_DERIV | kst::SBI_SQSUM);
    return t;
  }
};

// The nine scores of a reference a and a candidate b, in the map's order.
std::vector<double> nineScores(const Thumbs& a, const Thumbs& b) {
  std::vector<double> s;
  // Entries 0 to 3 belong to the inner square, 4 to 7 to the ring, and entry 8 is the outline.
  // Only the zero-mean score reads the blurred patch; the others read the derivative image.
  for (int g = 0; g < 2; ++g) {
    s.push_back(kst::calcBorderSum_<kst::ZMSADOp>(a.blur, b.blur, g));
    s.push_back(kst::calcBorderSAD(a.deriv, b.deriv, g));
    s.push_back(kst::calcBorderCrossSum(a.deriv, b.deriv, g));
    s.push_back(kst::calcBorderEdgeScore(a.deriv, b.deriv, g));
  }
  s.push_back(kst::calcBorderScore(a.deriv.img, b.deriv.img));
  return s;
}

// ---------------------------------------------------------------------------------------------
// Plain kernels

TEST(SbiKernelTest, MatchTheRulesAtEveryLength) {
  std::vector<int> widths = qortest::kernelWidths();
  for (int w : {100, 903, 904, 911, 2055, 2056, 2063, 3136, 5003}) widths.push_back(w);
  for (int w : widths)
    for (int cn : {1, 2}) {
      const int type = CV_MAKE_TYPE(CV_8U, cn);
      // The seeds keep a and b different and do not repeat between channel counts: width 100 gives
      // 401 and 403 for one channel, 402 and 404 for two.
      const qor::Mat a = randomMat(1, w, type, uint64_t(w * 4 + cn)),
                     b = randomMat(1, w, type, uint64_t(w * 4 + cn + 2));
      // Exact comparison is sound because the totals are whole numbers, or whole multiples of
      // 1/65536 for the edge score, and small enough for a double to hold without rounding.
      ASSERT_EQ(kst::calcSAD(a, b), sadRef(a, b)) << w << " x" << cn;
      ASSERT_EQ(kst::calcCrossSum(a, b), crossRef(a, b)) << w << " x" << cn;
      for (int o : {-30, -7, 0, 13, 30}) ASSERT_EQ(kst::calcZMSAD(a, b, o), zmsadRef(a, b, o)) << w << " " << o;
      if (cn == 2) {
        ASSERT_EQ(kst::calcEdgeScore(a, b), edgeRef(a, b)) << w;
      }
    }
}

TEST(SbiKernelTest, PartsOfWiderMatricesWalkTheirRows) {
  const qor::Mat wa = randomMat(56, 56, CV_8UC2, 1), wb = derivBytes(56, 56, 2);
  for (const qor::Rect& r :
       {kst::sbiInnerRect, kst::sbiBorderRects[1], kst::sbiBorderRects[3], qor::Rect(3, 5, 19, 7)}) {
    // These parts keep the row step of their 56-pixel parents, so a kernel that ran on past the
    // end of a row would read pixels outside the rectangle. The 19-pixel width also leaves a
    // remainder after blocks of eight.
    const qor::Mat a = wa(r), b = wb(r);
    EXPECT_EQ(kst::calcSAD(a, b), sadRef(a, b));
    EXPECT_EQ(kst::calcZMSAD(a, b, -11), zmsadRef(a, b, -11));
    EXPECT_EQ(kst::calcCrossSum(a, b), crossRef(a, b));
    EXPECT_EQ(kst::calcEdgeScore(a, b), edgeRef(a, b));
  }
  // Continuous matrices of one element count but other shapes are walked as one row each.
  const qor::Mat row = qortest::packedCopy(wa(kst::sbiInnerRect)).reshape(2, 1);
  // Both copies are packed, so 1 x 1936 and 44 x 44 pixels hold the same sequence of bytes and
  // equal totals are enough to compare them.
  const qor::Mat square = qortest::packedCopy(wb(kst::sbiInnerRect));
  EXPECT_EQ(kst::calcSAD(row, square), sadRef(wa(kst::sbiInnerRect), wb(kst::sbiInnerRect)));
  EXPECT_EQ(kst::calcEdgeScore(row, square), edgeRef(wa(kst::sbiInnerRect), wb(kst::sbiInnerRect)));
}

TEST(SbiKernelTest, ExtremeBytesOverLongRows) {
  // The largest terms over rows long enough to overflow any 16-bit lane that is never emptied.
  const int n = 16 * 600 + 9;
  const qor::Mat hi = filled(1, n, CV_8UC1, 255), lo = filled(1, n, CV_8UC1, 0);
  EXPECT_EQ(kst::calcSAD(hi, lo), 255.0 * n);
  // With the offset at its limit a term is 255 + 30 = 285, which no longer fits in a byte. The
  // next check reaches the same size from the negative side, 0 - 255 - 30.
  EXPECT_EQ(kst::calcZMSAD(hi, lo, -30), 285.0 * n);
  EXPECT_EQ(kst::calcZMSAD(lo, hi, 30), 285.0 * n);
  // Each product is 65025, so adding just two of them already exceeds 16 bits.
  EXPECT_EQ(kst::calcCrossSum(hi, hi), 65025.0 * n);
}

TEST(SbiKernelTest, ZeroMeanOffsetIsClamped) {
  const qor::Mat a = filled(4, 4, CV_8UC1, 140), b = filled(4, 4, CV_8UC1, 100);
  const struct {
    int offset;
    double perByte;
  } cases[] = {{40, 10}, {31, 10}, {30, 10}, {29, 11}, {0, 40}, {-30, 70}, {-31, 70}, {INT_MAX, 10}, {INT_MIN, 70}};
  // The bytes differ by 40 throughout, so each of the 16 adds |40 - offset| after the clamp: 29
  // gives 11, while 30, 31 and INT_MAX all give 10.
  for (const auto& c : cases) EXPECT_EQ(kst::calcZMSAD(a, b, c.offset), 16 * c.perByte) << c.offset;
}

TEST(SbiKernelTest, EdgeAgreementCases) {
  // (first pixel, second pixel, agreement): flat means a squared length below 16.
  const struct {
    int a[2], b[2];
    uint32_t want;
  } cases[] = {
      {{128, 128}, {128, 128}, 65536},  // both flat
      {{131, 130}, {125, 126}, 65536},  // both flat: 9 + 4 = 13 twice
      {{132, 128}, {128, 128}, 0},      // 16 is not flat, the other is
      {{131, 131}, {128, 131}, 0},      // 18 is not flat, 9 is
      {{160, 128}, {100, 128}, 65536},  // opposite
      {{160, 140}, {224, 164}, 65536},  // parallel: (32, 12) and (96, 36)
      {{160, 128}, {128, 90}, 0},       // perpendicular
      {{0, 128}, {128, 0}, 0},          // perpendicular, longest
      {{0, 0}, {255, 255}, 65536},      // the longest gradients, opposite: r1 r2 = 32512^2
      {{0, 0}, {0, 255}, 257},          // 128 * 2^16 / isqrt(32768 * 32513) = 8388608 / 32640
      {{200, 100}, {110, 170}, 45893},  // 2472 * 2^16 / 3530
  };
  for (const auto& c : cases) {
    uint8_t a[2] = {uint8_t(c.a[0]), uint8_t(c.a[1])}, b[2] = {uint8_t(c.b[0]), uint8_t(c.b[1])};
    const qor::Mat ma(1, 1, CV_8UC2, a), mb(1, 1, CV_8UC2, b);
    // The reference is held to the hand-worked value first, so that an error in it cannot hide the
    // same error in the kernel. The swapped call below shows that the order of the images does not
    // matter.
    EXPECT_EQ(agreementRef(a, b), c.want);
    EXPECT_EQ(kst::calcEdgeScore(ma, mb), c.want / 65536.0)
        << c.a[0] << "," << c.a[1] << " " << c.b[0] << "," << c.b[1];
    EXPECT_EQ(kst::calcEdgeScore(mb, ma), c.want / 65536.0);
  }
}

TEST(SbiKernelDeathTest, MismatchedSizesOrTypesStop) {
  const qor::Mat a(56, 56, CV_8UC1), b(56, 55, CV_8UC1), c(56, 56, CV_8UC2), d(28, 56, CV_8UC2);
  // The expected text is a regular expression matched against the failure output, hence the
  // escaped parentheses.
  const char* pair = "img1.total\\(\\) == img2.total\\(\\) && img1.type\\(\\) == img2.type\\(\\)";
  EXPECT_DEATH(kst::calcSAD(a, b), pair);
  EXPECT_DEATH(kst::calcZMSAD(a, c, 0), pair);
  EXPECT_DEATH(kst::calcCrossSum(c, d), pair);
  EXPECT_DEATH(kst::calcEdgeScore(a, a), "img1.channels\\(\\) == 2");
  EXPECT_DEATH(kst::calcEdgeScore(c, d), "img1.total");
  EXPECT_DEATH(kst::calcBorderScore(a, a), "img1.channels\\(\\) == 2");
  EXPECT_DEATH(kst::calcBorderScore(c, qor::Mat(56, 56, CV_8UC4)), "img1.type\\(\\) == img2.type\\(\\)");
  // Equal counts of another shape, not both continuous, would be walked out of bounds.
  const qor::Mat wide(56, 60, CV_8UC1), part = wide(qor::Rect(0, 0, 49, 56));
  // Both sides have 2744 elements of one type, 56 x 49 against 49 x 56, so the check on totals
  // passes and only the one on sizes can stop the call.
  EXPECT_DEATH(kst::calcSAD(part, qor::Mat(49, 56, CV_8UC1)), "img1.size\\(\\) == img2.size\\(\\)");
  // The outline reads rows and columns up to 50 of both images.
  EXPECT_DEATH(kst::calcBorderScore(d, d), "SBI_SIZE");
}

TEST(SbiKernelDeathTest, RingScoresNeedOneShape) {
  kst::BorderImageStats a, b;
  a.img = qor::Mat(56, 56, CV_8UC2);
  b.img = qor::Mat(56, 56, CV_8UC1);
  EXPECT_DEATH(kst::calcBorderSAD(a, b, 1), "img1.type\\(\\) == img2.type\\(\\)");
  b.img = qor::Mat(60, 60, CV_8UC2);
  EXPECT_DEATH(kst::calcBorderEdgeScore(a, b, 1), "img1.total\\(\\) == img2.total\\(\\)");
  EXPECT_DEATH(kst::calcBorderSum_<kst::ZMSADOp>(a, b, 7), "img1.total");
}

// ---------------------------------------------------------------------------------------------
// Region scores

TEST(SbiScoresTest, IdenticalViewsScoreZero) {
  const qor::Mat frame = randomMat(120, 120, CV_8UC1, 21);
  // The thumbnails are built separately, so the zeros also require that building one twice from
  // the same input gives identical results.
  const Thumbs a(frame, qor::Quad(20.f, 25.f, 70.f, 62.f)), b(frame, qor::Quad(20.f, 25.f, 70.f, 62.f));
  // Exact zero is reachable for the edge scores too: a textured pixel against itself gives r *
  // 65536 / r, a flat pair gives 65536 by rule, and the score is one minus the mean agreement.
  for (double s : nineScores(a, b)) EXPECT_EQ(s, 0.0);
  EXPECT_EQ(kst::sbiSAD(a.blur, b.blur), 0.0);
}

TEST(SbiScoresTest, BrightnessShiftTable) {
  // A thumbnail brightened everywhere without saturating: the plain difference is the shift,
  // the zero-mean one removes it up to the clamp of 30, the square one is its square.
  const qor::Mat base = randomMat(56, 56, CV_8UC1, 31);
  qor::Mat low(56, 56, CV_8UC1);
  // Values are reduced to 0..179 so that no shift wraps a byte: the reference lies in 30..209, and
  // the moved image goes no lower than 5 (shift -25) and no higher than 249 (shift 40).
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) low.ptr(y)[x] = uint8_t(base.ptr(y)[x] % 180);
  const struct {
    int shift;
    double zmsad;
  } cases[] = {{0, 0}, {20, 0}, {30, 0}, {40, 10}, {-25, 0}};
  for (const auto& c : cases) {
    qor::Mat moved(56, 56, CV_8UC1);
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 56; ++x) moved.ptr(y)[x] = uint8_t(low.ptr(y)[x] + 30 + c.shift);
    kst::BorderImageStats a, b;
    qor::Mat ref(56, 56, CV_8UC1);
    for (int y = 0; y < 56; ++y)
      for (int x = 0; x < 56; ++x) ref.ptr(y)[x] = uint8_t(low.ptr(y)[x] + 30);
    a.makeDeriv(ref, kst::SBI_SUM | kst::SBI_SQSUM);
    b.makeDeriv(moved, kst::SBI_SUM | kst::SBI_SQSUM);
    for (int g : {0, 1}) {
      EXPECT_DOUBLE_EQ(kst::calcBorderSAD(a, b, g), std::abs(c.shift)) << c.shift << " region " << g;
      EXPECT_DOUBLE_EQ(kst::calcBorderSum_<kst::ZMSADOp>(a, b, g), c.zmsad) << c.shift << " region " << g;
      EXPECT_DOUBLE_EQ(kst::calcBorderCrossSum(a, b, g), double(c.shift) * c.shift) << c.shift;
    }
    EXPECT_DOUBLE_EQ(kst::sbiSAD(a, b), std::abs(c.shift));
  }
}

TEST(SbiScoresTest, ZeroMeanOffsetComesFromTheStoredSums) {
  // The offset is taken from the statistics, rounded half away from zero: ring sums 600 apart
  // give 0.5, which rounds to 1.
  kst::BorderImageStats a, b;
  // The images are equal, so every pixel difference is zero and the score is just the size of the
  // offset. An offset measured from the pixels would give 0 instead of the expected values.
  a.img = b.img = filled(56, 56, CV_8UC1, 50);
  a.sum = a.borderSum = 0;
  b.sum = 1936 * 2.5;
  b.borderSum = 600;
  EXPECT_EQ(kst::calcBorderSum_<kst::ZMSADOp>(a, b, 0), 3.0);  // offset round(2.5) = 3
  EXPECT_EQ(kst::calcBorderSum_<kst::ZMSADOp>(a, b, 1), 1.0);
  // The negative half must also round outwards, -2.5 to -3. Rounding halves to even, or adding 0.5
  // and taking the floor, would give -2 and a score of 2.
  b.sum = -1936 * 2.5;
  EXPECT_EQ(kst::calcBorderSum_<kst::ZMSADOp>(a, b, 0), 3.0);  // offset -3
}

TEST(SbiScoresTest, RegionScoresMatchTheirPixels) {
  const qor::Mat pa = randomMat(56, 56, CV_8UC1, 41), pb = randomMat(56, 56, CV_8UC1, 42);
  const Thumbs a = Thumbs::of(pa), b = Thumbs::of(pb);
  // Gives a total over one region: a single rectangle for the inner square, or the sum over the
  // border rectangles for the ring.
  auto over = [](int g, const std::function<double(const qor::Rect&)>& f) {
    if (g == 0) return f(kst::sbiInnerRect);
    double t = 0;
    for (const qor::Rect& r : kst::sbiBorderRects) t += f(r);
    return t;
  };
  for (int g : {0, 1}) {
    // These are pixel counts, 44 x 44 inside and 3136 - 1936 in the ring. A two-channel image is
    // still divided by pixels, so both of its byte differences count towards one pixel.
    const double n = g == 0 ? 1936 : 1200;
    const double meanDiff =
        over(g, [&](const qor::Rect& r) { return byteTotal(pb(r), pa(r), [](int p, int q) { return p - q; }); }) / n;
    // The cast truncates towards zero, so moving by 0.5 away from zero first rounds to nearest
    // with halves outwards: -2.4 becomes -2.9 and then -2.
    const int o = int(meanDiff >= 0 ? meanDiff + 0.5 : meanDiff - 0.5);
    // The offset was taken as b minus a, so b must stay the first argument here. Swapping the
    // images without negating o would add the mean difference instead of removing it.
    const double zm = over(g, [&](const qor::Rect& r) { return zmsadRef(pb(r), pa(r), o); });
    const qor::Mat& da = a.deriv.img;
    const qor::Mat& db = b.deriv.img;
    const double sad = over(g, [&](const qor::Rect& r) { return sadRef(db(r), da(r)); });
    const double sq = over(
        g, [&](const qor::Rect& r) { return byteTotal(db(r), da(r), [](int p, int q) { return (p - q) * (p - q); }); });
    const double edge = over(g, [&](const qor::Rect& r) { return edgeRef(db(r), da(r)); });
    EXPECT_NEAR(kst::calcBorderSum_<kst::ZMSADOp>(a.blur, b.blur, g), zm / n, 1e-12);
    EXPECT_NEAR(kst::calcBorderSAD(a.deriv, b.deriv, g), sad / n, 1e-12);
    EXPECT_NEAR(kst::calcBorderCrossSum(a.deriv, b.deriv, g), sq / n, 1e-9);
    EXPECT_NEAR(kst::calcBorderEdgeScore(a.deriv, b.deriv, g), 1 - edge / n, 1e-12);
  }
  EXPECT_DOUBLE_EQ(kst::sbiSAD(a.blur, b.blur), sadRef(pa, pb) / 3136);
  EXPECT_EQ(kst::sbiSAD(a.blur, b.blur), kst::sbiSAD(b.blur, a.blur));
}

TEST(SbiScoresTest, EdgeScoresOfUnrelatedGradients) {
  // Perpendicular everywhere, or flat against textured: no agreement, score 1.
  qor::Mat g(56, 56, CV_8UC2), perp(56, 56, CV_8UC2);
  qortest::Rng rng(5);
  for (int y = 0; y < 56; ++y)
    for (int x = 0; x < 56; ++x) {
      // gx is at least 8, so every squared length is at least 64 and no pixel counts as flat. The
      // second image holds (-gy, gx), whose dot product with (gx, gy) is zero: (10, 20) pairs with
      // (-20, 10).
      const int gx = 8 + int(rng.below(100)), gy = int(rng.below(120)) - 60;
      g.ptr(y)[2 * x] = uint8_t(128 + gx);
      g.ptr(y)[2 * x + 1] = uint8_t(128 + gy);
      perp.ptr(y)[2 * x] = uint8_t(128 - gy);
      perp.ptr(y)[2 * x + 1] = uint8_t(128 + gx);
    }
  kst::BorderImageStats a, b, flat;
  a.img = g;
  b.img = perp;
  flat.img = filled(56, 56, CV_8UC2, 128);
  for (int region : {0, 1}) {
    EXPECT_EQ(kst::calcBorderEdgeScore(a, b, region), 1.0);
    EXPECT_EQ(kst::calcBorderEdgeScore(flat, b, region), 1.0);
    EXPECT_EQ(kst::calcBorderEdgeScore(flat, flat, region), 0.0);
  }
  EXPECT_EQ(kst::calcBorderScore(g, perp), 1.0);
  EXPECT_EQ(kst::calcBorderScore(perp, flat.img), 1.0);
  // The raw kernel returns summed agreement, not a distance, so no agreement is 0 here where the
  // region score is 1, and a flat pair yields 1 for each of the 3136 pixels.
  EXPECT_EQ(kst::calcEdgeScore(flat.img, g), 0.0);
  EXPECT_EQ(kst::calcEdgeScore(flat.img, flat.img), 3136.0);
}

TEST(SbiScoresTest, OutlineCountsTheFirstCornerTwiceAndTheLastNever) {
  // Everything perpendicular except one pixel that agrees fully.
  const struct {
    int x, y, count;
  } cases[] = {{6, 6, 2}, {50, 50, 0}, {50, 6, 1}, {6, 50, 1}, {27, 6, 1}, {50, 33, 1}, {27, 27, 0}, {51, 6, 0}};
  for (const auto& c : cases) {
    qor::Mat a(56, 56, CV_8UC2), b(56, 56, CV_8UC2);
    a = qor::Scalar(0, 128);  // (-128, 0)
    b = qor::Scalar(128, 0);  // (0, -128)
    // This turns one pixel of b into (-128, 0), the same gradient as in a. Its agreement is 16384
    // * 65536 / 16384 = 65536, while all others stay at 0.
    b.ptr(c.y)[2 * c.x] = 0;
    b.ptr(c.y)[2 * c.x + 1] = 128;
    // One visit to the agreeing pixel lowers the score by about 0.00568, so corner (6, 6), counted
    // twice, gives about 0.98864 and a pixel off the outline leaves exactly 1.
    EXPECT_EQ(kst::calcBorderScore(a, b), 1.0 - c.count * 65536 * 8.669766512784091e-8) << c.x << "," << c.y;
  }
}

// ---------------------------------------------------------------------------------------------
// Rendered views

TEST(SbiScoresTest, RenderedViewsScoreLowerForTheRightRegion) {
  using namespace qortest::scene;
  TextureOptions to;
  to.width = 240;
  to.height = 180;
  const Texture target = makeTexture(9, to);
  TextureOptions bo = to;
  bo.width = 320;
  bo.height = 240;
  bo.frameWidth = 0;
  const Texture background = makeTexture(10, bo);
  Pose pose;
  pose.distance = 1.8;
  pose.yaw = 0.15;
  const Homography H = cameraHomography(pose, to.width, to.height, 320, 240);
  RenderOptions ro;
  ro.background = &background;
  const qor::Mat first = toMat(render(target, H, 320, 240, ro));
  // The options are changed only after the first view is rendered, so the reference stays free of
  // the added brightness and noise while the pose is the same in both.
  ro.offset = 12;
  ro.noiseSigma = 2;
  const qor::Mat brighter = toMat(render(target, H, 320, 240, ro));

  qor::Quad quad, shifted;
  // Pixel centres sit at whole coordinates, so the outer edges of the texture lie half a pixel
  // beyond the first and last centres.
  const double cx[4] = {-0.5, to.width - 0.5, to.width - 0.5, -0.5},
               cy[4] = {-0.5, -0.5, to.height - 0.5, to.height - 0.5};
  for (int i = 0; i < 4; ++i) {
    double x, y;
    H.map(cx[i], cy[i], x, y);
    quad[i] = qor::Point2f(float(x), float(y));
    shifted[i] = qor::Point2f(float(x + 6), float(y + 4));
  }
  // Both candidates come from the same brighter frame and differ only in their quad, moved by 6
  // and 4 pixels, so a gap in the scores is due to the region alone.
  const Thumbs ref(first, quad), same(brighter, quad), off(brighter, shifted);
  const std::vector<double> good = nineScores(ref, same), bad = nineScores(ref, off);
  EXPECT_LT(good[0], 3.0);  // the offset is taken out
  // The plain difference keeps the brightness step of 12, which confirms that the low zero-mean
  // score above comes from removing the offset and not from equal images.
  EXPECT_NEAR(kst::calcBorderSAD(ref.blur, same.blur, 0), 12.0, 2.0);
  for (size_t i = 0; i < good.size(); ++i) EXPECT_LT(good[i], bad[i]) << "score " << i;
}

}  // namespace
