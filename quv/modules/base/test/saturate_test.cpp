/*
 * Checks the conversions from floating point and wide integers to narrower types where they are
 * hardest: ties, signed zero, values outside the target range, infinities and NaN. The two
 * rounding tables pair an input with its expected result. Out-of-range values are expected to stop
 * at the nearer limit of the target type, and NaN to become 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "quv/base/saturate.hpp"

TEST(Saturate, RoundHalfAway) {
  // Ties go away from zero: 2.5 gives 3 and -2.5 gives -3. For 0.49999999999999994, the largest
  // double below 0.5, adding 0.5 in double precision already rounds to 1.0, so 1 is expected. The
  // smallest int is written as -2147483647 - 1 because the literal 2147483648 does not fit in int.
  struct Case {
    double x;
    int r;
  } cases[] = {{0.5, 1},
               {-0.5, -1},
               {2.5, 3},
               {-2.5, -3},
               {0.49, 0},
               {0.49999999999999994, 1},
               {-0.49999999999999994, -1},
               {0.0, 0},
               {-0.0, 0},
               {3e9, 2147483647},
               {-3e9, -2147483647 - 1},
               {2147483646.5, 2147483647},
               {-2147483648.4, -2147483647 - 1},
               {std::numeric_limits<double>::infinity(), 2147483647},
               {-std::numeric_limits<double>::infinity(), -2147483647 - 1},
               {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(qor::roundHalfAway(c.x), c.r) << c.x;
  EXPECT_EQ(qor::roundHalfAway(2.5f), 3);
}

TEST(Saturate, SaturateFloor) {
  // Negative fractions tell flooring from truncation: -0.000001 gives -1, where truncation would
  // give 0.
  struct Case {
    double x;
    int r;
  } cases[] = {{0.0, 0},
               {-0.0, 0},
               {0.999999, 0},
               {-0.000001, -1},
               {-1.0, -1},
               {-1.5, -2},
               {2.5, 2},
               {2147483646.9, 2147483646},
               {2147483647.0, 2147483647},
               {3e9, 2147483647},
               {-2147483648.0, -2147483647 - 1},
               {-2147483648.5, -2147483647 - 1},
               {-3e9, -2147483647 - 1},
               {std::numeric_limits<double>::infinity(), 2147483647},
               {-std::numeric_limits<double>::infinity(), -2147483647 - 1},
               {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(qor::saturateFloor(c.x), c.r) << c.x;
  // The value is narrowed first on both sides, since narrowing can change the answer:
  // float(2147483646.9) is 2147483648 and saturates to 2147483647.
  for (const Case& c : cases) EXPECT_EQ(qor::saturateFloor(float(c.x)), qor::saturateFloor(double(float(c.x)))) << c.x;
  EXPECT_EQ(qor::saturateFloor(-0.25f), -1);
  // 2147483520 is 2^31 - 128, the largest float below 2^31, so neither sign may saturate.
  EXPECT_EQ(qor::saturateFloor(-2147483520.f), -2147483520);
  EXPECT_EQ(qor::saturateFloor(2147483520.f), 2147483520);
  EXPECT_EQ(qor::saturateFloor(-16777215.5f), -16777216);
  EXPECT_EQ(qor::saturateFloor(16777216.f), 16777216);
  EXPECT_EQ(qor::saturateFloor(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Saturate, ClampToDepth) {
  EXPECT_EQ(qor::clampToDepth<qor::uchar>(300), 255);
  EXPECT_EQ(qor::clampToDepth<qor::ushort>(300), 300);
  EXPECT_EQ(qor::clampToDepth<qor::uchar>(-5), 0);
  EXPECT_EQ(qor::clampToDepth<qor::ushort>(-5), 0);
  EXPECT_EQ(qor::clampToDepth<qor::uchar>(-2147483647 - 1), 0);
  EXPECT_EQ(qor::clampToDepth<qor::schar>(200), 127);
  EXPECT_EQ(qor::clampToDepth<short>(-40000), -32768);
  EXPECT_EQ(qor::clampToDepth<int>(-40000), -40000);
  // Here the depth is a run-time argument instead of a template parameter, with the same limits
  // expected.
  EXPECT_EQ(qor::clampToDepth(70000, CV_16U), 65535);
  EXPECT_EQ(qor::clampToDepth(70000, CV_32S), 70000);
}

TEST(Saturate, Cast) {
  EXPECT_EQ(qor::saturate_cast<qor::uchar>(3e9), 255);
  EXPECT_EQ(qor::saturate_cast<qor::uchar>(-3e9), 0);
  EXPECT_EQ(qor::saturate_cast<qor::schar>(-1.5f), -2);
  EXPECT_EQ(qor::saturate_cast<qor::uchar>(std::nanf("")), 0);
  // Going through int first would turn 4000000000 into -294967296 and clamp it to 0 instead of
  // 65535.
  EXPECT_EQ(qor::saturate_cast<qor::ushort>(4000000000u), 65535);
  EXPECT_EQ(qor::saturate_cast<float>(0.1), 0.1f);
}
