/*
 * Checks the geometry helpers of kst, which map quadrilaterals in and out of a scaled region,
 * measure and validate them, draw them into masks and transform points by 2x2, 2x3 and 3x3
 * matrices. Many expectations are exact, so they fix the precision in which a helper calculates as
 * well as its formula. Edge inputs such as NaN, zero scales, coincident corners and corners beyond
 * the int range have expected results of their own. The tests share no changing state and can run
 * in any order.
 */
#include "utils.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "quv/test/mat_fixtures.hpp"
#include "work_scene.hpp"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

qor::Mat filled(int rows, int cols, int type, const qor::Scalar& v) {
  qor::Mat m(rows, cols, type);
  m = v;
  return m;
}

int nonZero(const qor::Mat& m) {
  int n = 0;
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) n += m.at<qor::uchar>(y, x) != 0;
  return n;
}

using kstest::quadOf;

TEST(QuadTest, RectangleRunsTopLeftTopRightBottomRightBottomLeft) {
  const qor::Quad q(1.5f, 2.f, 10.f, 4.25f);
  EXPECT_EQ(q[0], qor::Point2f(1.5f, 2.f));
  EXPECT_EQ(q[1], qor::Point2f(11.5f, 2.f));
  EXPECT_EQ(q[2], qor::Point2f(11.5f, 6.25f));
  EXPECT_EQ(q[3], qor::Point2f(1.5f, 6.25f));
}

// The y origin 16777217 is 2^24 + 1, which a float can't hold: float(o.y) becomes 16777216. A
// mapping that subtracted in double would keep the extra 1 and, after the scale of 0.3, give a y
// off by about 0.3, which the exact comparisons catch.
TEST(RoiMapTest, ToRoiIsSinglePrecision) {
  const qor::Point o(3, 16777217);
  const float scale = 0.3f;
  int differs = 0;
  for (float x : {0.1f, 1234.567f, 77.77f, 1e-3f, 5000.125f}) {
    const qor::Quad q(x, 1e7f + x, 2.f, 2.f);
    const qor::Quad r = kst::mapQuadToRoi(q, o, scale);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r[i].x, (q[i].x - 3.f) * scale);
      EXPECT_EQ(r[i].y, (q[i].y - float(o.y)) * scale);
      differs += float((double(q[i].x) - 3.0) * double(scale)) != r[i].x;
      differs += float((double(q[i].y) - double(o.y)) * double(scale)) != r[i].y;
    }
  }
  // The cases tell single precision from double.
  EXPECT_GT(differs, 0);
}

TEST(RoiMapTest, RoundTripWithinSinglePrecision) {
  const qor::Quad q = quadOf(12.25f, 7.5f, 301.f, 18.75f, 290.5f, 211.f, 3.f, 199.125f);
  const qor::Point o(8, 4);
  // The step adds up in float, so the last scale tested need not be exactly 1. The tolerance is
  // relative: 0.0301 at x = 301, but 0.0003 at x = 3.
  for (float s = 0.1f; s <= 1.f; s += 0.05f) {
    const qor::Quad r = kst::mapQuadFromRoi(kst::mapQuadToRoi(q, o, s), o, s);
    for (int i = 0; i < 4; ++i) {
      EXPECT_NEAR(r[i].x, q[i].x, 1e-4 * std::fabs(q[i].x)) << "scale " << s;
      EXPECT_NEAR(r[i].y, q[i].y, 1e-4 * std::fabs(q[i].y)) << "scale " << s;
    }
  }
}

// Scales below FLT_EPSILON, negative ones and NaN all count as FLT_EPSILON, so the inverse is 2^23
// = 8388608 and corner 0 lands at x = 5 + 8388608 = 8388613. The result stays finite where
// dividing by 0 or NaN would not.
TEST(RoiMapTest, FromRoiFloorsScaleAtFloatEpsilon) {
  const qor::Quad q(1.f, 2.f, 3.f, 4.f);
  const qor::Point o(5, -6);
  const float inv = 1.f / FLT_EPSILON;
  for (float s : {0.f, -1.f, FLT_EPSILON / 2, kNaN}) {
    const qor::Quad r = kst::mapQuadFromRoi(q, o, s);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(r[i].x, 5.f + q[i].x * inv) << s;
      EXPECT_EQ(r[i].y, -6.f + q[i].y * inv) << s;
    }
  }
  const qor::Quad r = kst::mapQuadFromRoi(q, o, 0.5f);
  EXPECT_EQ(r[2], qor::Point2f(5.f + 8.f, -6.f + 12.f));
}

TEST(QuadSideRangeTest, SquaresInDoubleFromFloatDifferences) {
  // 4097² is not a float: the square is taken in double.
  const qor::Quad q(0.f, 0.f, 4097.f, 3.f);
  double lo, hi;
  kst::quadSideRange(q, lo, hi);
  EXPECT_EQ(hi, 16785409.0);
  EXPECT_EQ(lo, 9.0);
  // The difference itself is a float one: 1e8 + 1 - 1e8 is 0 in single precision.
  const qor::Quad thin = quadOf(1e8f, 0.f, 1e8f + 1.f, 0.f, 1e8f + 1.f, 5.f, 1e8f, 5.f);
  kst::quadSideRange(thin, lo, hi);
  EXPECT_EQ(lo, DBL_EPSILON);
  EXPECT_EQ(hi, 25.0);
}

TEST(QuadSideRangeTest, SkipsNaNAndFloorsTheMinimum) {
  double lo, hi;
  kst::quadSideRange(quadOf(0, 0, 3, 4, kNaN, 4, 0, 4), lo, hi);
  // Sides 1 and 2 are not numbers; side 0 is 25, side 3 is 16.
  EXPECT_EQ(hi, 25.0);
  EXPECT_EQ(lo, 16.0);
  // With no readable side neither bound is updated: hi keeps 0 and lo keeps DBL_MAX, so a caller
  // can meet lo > hi.
  kst::quadSideRange(quadOf(kNaN, 0, kNaN, 0, kNaN, 0, kNaN, 0), lo, hi);
  EXPECT_EQ(hi, 0.0);
  EXPECT_EQ(lo, DBL_MAX);
  kst::quadSideRange(qor::Quad(7.f, 7.f, 0.f, 0.f), lo, hi);
  EXPECT_EQ(hi, 0.0);
  EXPECT_EQ(lo, DBL_EPSILON);
}

// One row of the table. The limits are plain lengths and ratios, while the side ratios in the row
// names are squared: 130 / 20 = 6.5 gives 42.25, against 6 * 6 = 36.
struct ValidCase {
  const char* name;
  qor::Quad q;
  double minSide, sideRatio, oppositeRatio;
  bool valid;
};

// The limits are strict: a side of exactly 45 or a ratio of exactly 6 is refused. The crossed
// order has sides of about 141 and 100, which meet all three limits, so only its shape can refuse
// it. With every corner NaN, quadSideRange gives lo = DBL_MAX and hi = 0, which a minimum or ratio
// test alone would let through. NaN limits must refuse too.
TEST(IsQuadValidTest, Table) {
  const ValidCase cases[] = {
      {"square 100", qor::Quad(10, 10, 100, 100), 45, 6, 2, true},
      {"square 40", qor::Quad(10, 10, 40, 40), 45, 6, 2, false},
      {"square 45 (strict)", qor::Quad(10, 10, 45, 45), 45, 6, 2, false},
      {"square 45.001", qor::Quad(10, 10, 45.001f, 45.001f), 45, 6, 2, true},
      {"100x20 at 45", qor::Quad(0, 0, 100, 20), 45, 6, 2, false},
      {"100x20 at 12", qor::Quad(0, 0, 100, 20), 12, 6, 2, true},
      {"130x20 side ratio 42.25", qor::Quad(0, 0, 130, 20), 12, 6, 2, false},
      {"120x20 side ratio 36 (strict)", qor::Quad(0, 0, 120, 20), 12, 6, 2, false},
      {"119x20", qor::Quad(0, 0, 119, 20), 12, 6, 2, true},
      // Sides 0 and 2 in 2:1, both ways round; then sides 1 and 3, both ways round.
      {"top half of bottom", quadOf(50, 0, 150, 0, 200, 100, 0, 100), 12, 6, 2, false},
      {"bottom half of top", quadOf(0, 0, 200, 0, 150, 100, 50, 100), 12, 6, 2, false},
      {"left half of right", quadOf(0, 50, 100, 0, 100, 200, 0, 150), 12, 6, 2, false},
      {"right half of left", quadOf(0, 0, 100, 50, 100, 150, 0, 200), 12, 6, 2, false},
      {"trapezoid 1.9:1", quadOf(47.5f, 0, 152.5f, 0, 200, 100, 0, 100), 12, 6, 2, true},
      {"crossed order", quadOf(0, 0, 100, 100, 100, 0, 0, 100), 12, 6, 2, false},
      {"clockwise square", quadOf(0, 0, 0, 100, 100, 100, 100, 0), 45, 6, 2, true},
      {"concave", quadOf(0, 0, 100, 0, 30, 30, 0, 100), 12, 6, 2, false},
      {"NaN corner", quadOf(0, 0, 100, 0, kNaN, 100, 0, 100), 12, 6, 2, false},
      {"NaN everywhere", quadOf(kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN), -1, 6, 2, false},
      {"infinite corner", quadOf(0, 0, 100, 0, INFINITY, 100, 0, 100), 12, 6, 2, false},
      {"NaN minSide", qor::Quad(0, 0, 100, 100), double(kNaN), 6, 2, false},
      {"NaN side ratio", qor::Quad(0, 0, 100, 100), 12, double(kNaN), 2, false},
      {"NaN opposite ratio", qor::Quad(0, 0, 100, 100), 12, 6, double(kNaN), false},
  };
  for (const ValidCase& c : cases)
    EXPECT_EQ(kst::isQuadValid(c.q, c.minSide, c.sideRatio, c.oppositeRatio), c.valid) << c.name;
}

TEST(MakeQuadMaskTest, RectangleGrowsAlongItsDiagonals) {
  // Starts with the wrong size and a value of 9, so the test fails unless the mask is reallocated
  // and its outside cleared to 0.
  qor::Mat mask(3, 3, CV_8UC1);
  mask = qor::Scalar(9);
  kst::makeQuadMask(mask, qor::Size(64, 40), qor::Quad(10, 10, 40, 20), 2.f);
  ASSERT_EQ(mask.type(), CV_8UC1);
  ASSERT_EQ(mask.size(), qor::Size(64, 40));
  // Centre (30, 20): (10, 10) moves by 2 along (-20, -10) to (8.21, 9.11), rounded (8, 9).
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 8 && x <= 52 && y >= 9 && y <= 31;
      ASSERT_EQ(mask.at<qor::uchar>(y, x), inside ? 255 : 0) << x << "," << y;
    }
}

TEST(MakeQuadMaskTest, SmallQuadMovesByGrowAndFarCornersSaturate) {
  qor::Mat mask;
  // All corners within a pixel of the centre: d is raised to 1, so they move by less than grow.
  kst::makeQuadMask(mask, qor::Size(20, 20), qor::Quad(10.f, 10.f, 0.5f, 0.5f), 3.f);
  // The corners lie 0.35 from the centre (10.25, 10.25), so each moves by 3 * 0.25 / 1 = 0.75 per
  // axis, to 9.25 and 11.25, rounded 9 and 11: three pixels each way. Dividing by the real
  // distance would move them 2.12 and fill 6 x 6.
  EXPECT_EQ(nonZero(mask), 3 * 3);
  // Corners far beyond the int range are saturated before the fill.
  kst::makeQuadMask(mask, qor::Size(16, 8), quadOf(-1e30f, -1e30f, 1e30f, -1e30f, 1e30f, 1e30f, -1e30f, 1e30f),
                    2.f);
  EXPECT_EQ(mask.size(), qor::Size(16, 8));
}

// The formulas in single precision, one point at a time.
qor::Point2f scalarAffine(const qor::Mat& m, qor::Point2f p) {
  // Reads both rows through the pointer to row 0, so the matrix must be stored without gaps
  // between rows.
  const float* e = m.ptr<float>();
  if (m.cols == 2) return qor::Point2f(e[0] * p.x + e[1] * p.y, e[2] * p.x + e[3] * p.y);
  return qor::Point2f(e[0] * p.x + e[1] * p.y + e[2], e[3] * p.x + e[4] * p.y + e[5]);
}

TEST(TransformPointsTest, VectorStretchAndTailMatchTheFormulas) {
  const qor::Mat m22 = qortest::matOf<float>(2, 2, {0.93f, -0.37f, 0.41f, 1.07f});
  const qor::Mat m23 = qortest::matOf<float>(2, 3, {1.1f, 0.2f, -13.7f, -0.3f, 0.9f, 211.3f});
  for (const qor::Mat* m : {&m22, &m23}) {
    // The lengths cover vector blocks followed by tails of different sizes. The comparison is
    // exact, so both must round as the scalar formula does; a fused multiply-add in one of them
    // could change the last bit.
    for (int n = 0; n <= 37; ++n) {
      qor::Mat pts(1, 40, CV_32FC2);
      qortest::fillRandom(pts, uint64_t(n + 1));
      const qor::Point2f* src = pts.ptr<qor::Point2f>();
      qor::Point2f dst[40];
      // The marker values reveal a write past n; for n = 0 all 40 must survive.
      for (qor::Point2f& d : dst) d = qor::Point2f(-7.f, -7.f);
      kst::transformPoints(src, dst, n, *m);
      for (int i = 0; i < n; ++i) {
        const qor::Point2f e = scalarAffine(*m, src[i]);
        ASSERT_EQ(dst[i], e) << "cols " << m->cols << " n " << n << " i " << i;
        ASSERT_EQ(kst::transformPoint(src[i], *m), e);
      }
      for (int i = n; i < 40; ++i) ASSERT_EQ(dst[i], qor::Point2f(-7.f, -7.f)) << "written past n " << n;
    }
  }
}

TEST(TransformPointsTest, PerspectiveAndItsGuard) {
  const qor::Mat h = qortest::matOf<float>(3, 3, {1.2f, 0.1f, 5.f, -0.2f, 0.9f, 7.f, 0.001f, 0.002f, 1.f});
  const qor::Point2f p(30.f, 40.f);
  // w = 0.03 + 0.08 + 1 = 1.11, so the point is about (45 / 1.11, 37 / 1.11) = (40.54, 33.33). The
  // expected value multiplies by 1 / w, because a direct division can round differently and the
  // comparison is exact.
  const float w = 0.001f * 30.f + 0.002f * 40.f + 1.f, inv = 1.f / w;
  const qor::Point2f e((1.2f * 30.f + 0.1f * 40.f + 5.f) * inv, (-0.2f * 30.f + 0.9f * 40.f + 7.f) * inv);
  EXPECT_EQ(kst::transformPoint(p, h), e);
  qor::Point2f d;
  kst::transformPoints(&p, &d, 1, h);
  EXPECT_EQ(d, e);

  // A zero bottom row, or one that gives w below FLT_EPSILON or not a number: (0, 0) in both forms.
  const qor::Mat zero = qortest::matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 0});
  const qor::Mat tiny = qortest::matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, FLT_EPSILON / 2});
  const qor::Mat nan = qortest::matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, kNaN});
  for (const qor::Mat* m : {&zero, &tiny, &nan}) {
    const qor::Point2f src[5] = {{1, 2}, {3, 4}, {-5, 6}, {0, 0}, {1e6f, -1e6f}};
    qor::Point2f dst[5];
    kst::transformPoints(src, dst, 5, *m);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(dst[i], qor::Point2f(0.f, 0.f));
      EXPECT_EQ(kst::transformPoint(src[i], *m), qor::Point2f(0.f, 0.f));
    }
  }
  // A w equal to FLT_EPSILON still passes the guard, so the point is scaled by 2^23 and not set to
  // (0, 0).
  const qor::Mat exact = qortest::matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, FLT_EPSILON});
  EXPECT_EQ(kst::transformPoint(qor::Point2f(1.f, 1.f), exact), qor::Point2f(1.f / FLT_EPSILON, 1.f / FLT_EPSILON));
}

TEST(TransformPointsTest, ArrayFormWritesSourceShapedPoints) {
  const qor::Mat m = qortest::matOf<float>(2, 3, {0.5f, 0.f, 1.f, 0.f, 2.f, -1.f});
  qor::Quad q(2, 4, 6, 8);
  const qor::Mat src(4, 1, CV_32FC2, q.p);
  qor::Mat dst;
  kst::transformPoints(src, dst, m);
  ASSERT_EQ(dst.type(), CV_32FC2);
  ASSERT_EQ(dst.size(), qor::Size(1, 4));
  EXPECT_EQ(dst.at<qor::Point2f>(2, 0), qor::Point2f(0.5f * 8 + 1, 2.f * 12 - 1));
  // Sources that are not single-precision point vectors are not read.
  const qor::Mat bytes = filled(1, 4, CV_8UC2, qor::Scalar(1, 2));
  qor::Mat out;
  kst::transformPoints(bytes, out, m);
  EXPECT_EQ(out.type(), CV_8UC2);
  EXPECT_EQ(out.size(), qor::Size(4, 1));
  kst::transformPoints(qor::Mat(3, 3, CV_32FC1), out, m);
  EXPECT_EQ(out.size(), qor::Size(3, 3));
}

TEST(TransformPointsDeathTest, ShapesOtherThan2x2_2x3_3x3Stop) {
  const qor::Point2f p(1.f, 1.f);
  // The text of the failed check, with brackets and bars escaped for the regular expression. The 2
  // x 3 double matrix below has an allowed shape, so it must stop on its type instead.
  const char* text = "\\(\\(m.rows == 2\\) && \\(m.cols == 2 \\|\\| m.cols == 3\\)\\) \\|\\| \\(m.rows == 3 && m.cols == 3\\)";
  EXPECT_DEATH(kst::transformPoint(p, filled(3, 2, CV_32FC1, qor::Scalar(1))), text);
  EXPECT_DEATH(kst::transformPoint(p, filled(1, 3, CV_32FC1, qor::Scalar(1))), text);
  qor::Point2f d;
  EXPECT_DEATH(kst::transformPoints(&p, &d, 1, filled(3, 2, CV_32FC1, qor::Scalar(1))), text);
  EXPECT_DEATH(kst::transformPoint(p, filled(2, 3, CV_64FC1, qor::Scalar(1))), "CV_32FC1");
}

}  // namespace
