#include "corner_filter.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quv/test/alloc_spy.hpp"

namespace {

qor::Quad square(float x, float y, float side) {
  qor::Quad q;
  q[0] = qor::Point2f(x, y);
  q[1] = qor::Point2f(x + side, y);
  q[2] = qor::Point2f(x + side, y + side);
  q[3] = qor::Point2f(x, y + side);
  return q;
}

qor::Quad moved(const qor::Quad& q, float dx, float dy) {
  qor::Quad r = q;
  for (int i = 0; i < 4; ++i) r[i] = qor::Point2f(q[i].x + dx, q[i].y + dy);
  return r;
}

}  // namespace

TEST(CornerFilter, AtRestAfterInit) {
  kst::QuadKalman k;
  const qor::Quad q = square(10, 20, 30);
  k.init(q);
  for (double scale : {1.0, 0.5, 1e-3, 0.0}) EXPECT_EQ(k.motion(scale), 0.0) << scale;
  const qor::Quad& p = k.predict();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i], q[i]) << i;
}

// The first two steps worked by hand from the model: after init P = 0, so P' = Q; the first
// gain on x is 5 / (5 + 5), the second 8.5 / 13.5 on x and 1 / 13.5 on vx.
TEST(CornerFilter, FirstStepsOfTheModel) {
  kst::QuadKalman k;
  const qor::Quad q = square(0, 0, 10);
  k.init(q);
  k.predict();
  const qor::Quad z1 = moved(q, 2, -4);
  const qor::Quad& r1 = k.correct(z1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r1[i].x, q[i].x + 1.f, 1e-5) << i;
    EXPECT_NEAR(r1[i].y, q[i].y - 2.f, 1e-5) << i;
  }
  EXPECT_NEAR(k.motion(1), 0.0, 1e-6);
  const qor::Quad x1 = r1;
  const qor::Quad& p2 = k.predict();
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(p2[i].x, x1[i].x, 1e-5) << i;
  const qor::Quad z2 = moved(q, 4, 3);
  const qor::Quad& r2 = k.correct(z2);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r2[i].x, x1[i].x + 8.5 / 13.5 * (z2[i].x - x1[i].x), 1e-4) << i;
    EXPECT_NEAR(r2[i].y, x1[i].y + 8.5 / 13.5 * (z2[i].y - x1[i].y), 1e-4) << i;
  }
  const double vx = (z2[0].x - x1[0].x) / 13.5, vy = (z2[0].y - x1[0].y) / 13.5;
  EXPECT_NEAR(k.motion(1), std::sqrt(vx * vx + vy * vy), 1e-5);
  EXPECT_NEAR(k.motion(4), std::sqrt(vx * vx + vy * vy) / 4, 1e-5);
}

TEST(CornerFilter, ConvergesOnAStillMeasurementAndFollowsSteadyMotion) {
  kst::QuadKalman k;
  const qor::Quad start = square(50, 60, 40), still = moved(start, 6, -3);
  k.init(start);
  qor::Quad r;
  for (int f = 0; f < 300; ++f) {
    k.predict();
    r = k.correct(still);
  }
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(r[i].x, still[i].x, 1e-3) << i;
    EXPECT_NEAR(r[i].y, still[i].y, 1e-3) << i;
  }
  EXPECT_LT(k.motion(1), 1e-3);

  // Steady motion of (1, 0.5) px per frame: the motion measure tends to its speed.
  k.init(start);
  for (int f = 1; f <= 300; ++f) {
    k.predict();
    k.correct(moved(start, float(f), 0.5f * f));
  }
  EXPECT_NEAR(k.motion(1), std::sqrt(1.25), 1e-2);
  const qor::Quad& p = k.predict();
  EXPECT_NEAR(p[0].x, start[0].x + 301.f, 0.1f);
}

TEST(CornerFilter, ScalesBelowEpsilonDivideByEpsilon) {
  kst::QuadKalman k;
  const qor::Quad q = square(0, 0, 10);
  k.init(q);
  k.predict();
  k.correct(moved(q, 3, 1));
  k.predict();
  k.correct(moved(q, 6, 2));
  const double m = k.motion(1);
  ASSERT_GT(m, 0);
  const double eps = 2.220446049250313e-16;
  for (double scale : {0.0, -2.0, 1e-17, std::nan("")}) EXPECT_DOUBLE_EQ(k.motion(scale), m / eps) << scale;
  EXPECT_DOUBLE_EQ(k.motion(eps), m / eps);
}

TEST(CornerFilter, NoAllocationPerFrame) {
  kst::QuadKalman k;
  const qor::Quad q = square(5, 5, 20);
  k.init(q);
  qortest::AllocSpy spy;
  for (int f = 0; f < 10; ++f) {
    k.predict();
    k.correct(moved(q, 0.5f * f, 0.25f * f));
  }
  EXPECT_EQ(spy.allocations(), 0);
}
