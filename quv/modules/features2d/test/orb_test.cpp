#include "quv/features2d/orb.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using qortest::outcomeOf;

namespace {

struct Orb : qortest::NoPendingError {};

qor::vector<int> umaxOf(int hp) {
  qor::vector<int> u;
  ORB::computeUmax(u, hp);
  return u;
}

// The moments by their definition: row 0 weighted by the column offset, rows +-v over the
// half-widths of the table.
void refMoments(const Mat& img, int hp, Point pt, const qor::vector<int>& umax, int& m10, int& m01) {
  m10 = m01 = 0;
  for (int u = -hp; u <= hp; ++u) m10 += u * img.at<uchar>(pt.y, pt.x + u);
  for (int v = 1; v <= hp; ++v) {
    int vsum = 0;
    for (int u = -umax[v]; u <= umax[v]; ++u) {
      const int p = img.at<uchar>(pt.y + v, pt.x + u), q = img.at<uchar>(pt.y - v, pt.x + u);
      vsum += p - q;
      m10 += u * (p + q);
    }
    m01 += v * vsum;
  }
}

// The angle of the moments: f32 then double, a polynomial arctangent of the smaller over the
// larger magnitude, then the quadrant.
double refAngle(int m10, int m01) {
  const double X = double(float(m10)), Y = double(float(m01)), ax = std::fabs(X), ay = std::fabs(Y);
  auto P = [](double c) {
    return c * (57.283625191454284 +
                c * c * (-18.66744658658928 + c * c * (8.91400048483454 + c * c * (-2.539724520929436))));
  };
  double a = ax >= ay ? P(ay / (ax + DBL_EPSILON)) : 90 - P(ax / (ay + DBL_EPSILON));
  if (X < 0) a = 180 - a;
  if (Y < 0) a = 360 - a;
  return a;
}

TEST_F(Orb, DiscTables) {
  const struct {
    int hp;
    std::vector<int> umax;
  } cases[] = {
      {13, {13, 12, 12, 12, 12, 12, 11, 10, 10, 9, 8, 6, 5, 0, 0}},
      {15, {15, 14, 14, 14, 14, 14, 13, 13, 12, 12, 11, 10, 9, 7, 5, 0, 0}},
      {9, {9, 8, 8, 8, 8, 7, 6, 5, 4, 0, 0}},
      {0, {0, 0}},
      {1, {1, 0, 0}},
      {2, {2, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    qor::vector<int> u = umaxOf(c.hp);
    EXPECT_EQ(std::vector<int>(u.begin(), u.end()), c.umax) << c.hp;
  }
  // The last row is always the centre column alone.
  for (int hp = 1; hp <= 128; ++hp) EXPECT_EQ(umaxOf(hp)[size_t(hp)], 0) << hp;
}

TEST_F(Orb, DiscTableRefusesRadiiOutside0To128) {
  for (int hp : {-1, -100, 129, 1000}) {
    qor::vector<int> u;
    EXPECT_EQ(outcomeOf([&] { ORB::computeUmax(u, hp); }).code, ERR_BAD_ARGUMENT) << hp;
  }
  EXPECT_EQ(umaxOf(128).size(), 130u);
}

// Discs of random pixels on a bordered level (the header is a sub-matrix, the disc reaches into
// the border), at radii whose rows have 16-pixel blocks and tails of every length.
TEST_F(Orb, AngleEqualsTheMomentsRule) {
  const Mat whole = qortest::randomMat(300, 300, CV_8UC1, 21);
  const Mat level = whole(Rect(20, 20, 260, 260));
  qortest::Rng rng(4);
  for (int hp : {0, 1, 9, 13, 15, 20, 31, 40, 128}) {
    const qor::vector<int> umax = umaxOf(hp);
    for (int trial = 0; trial < 12; ++trial) {
      // Centres whose disc stays inside the 20-pixel border around the level.
      const int lo = hp - 20, span = 279 - hp - lo + 1;
      const Point pt(lo + int(rng.below(uint32_t(span))), lo + int(rng.below(uint32_t(span))));
      int m10, m01;
      refMoments(level, hp, pt, umax, m10, m01);
      EXPECT_EQ(icAngle(level, hp, pt, umax), refAngle(m10, m01)) << hp << " at " << pt.x << ", " << pt.y;
    }
  }
}

TEST_F(Orb, PureAsymmetriesGiveExactQuadrantAngles) {
  const int hp = 13;
  const qor::vector<int> umax = umaxOf(hp);
  const Point c(20, 20);
  Mat img(41, 41, CV_8UC1);
  img = Scalar::all(50);
  EXPECT_EQ(icAngle(img, hp, c, umax), 0.0);

  // One brighter pixel on each axis of the disc: only m10 or only m01 is non-zero.
  const struct {
    int dx, dy;
    double angle;
  } cases[] = {{5, 0, 0.0}, {0, 5, 90.0}, {-5, 0, 180.0}, {0, -5, 270.0}};
  for (const auto& k : cases) {
    img = Scalar::all(50);
    img.at<uchar>(c.y + k.dy, c.x + k.dx) = 200;
    EXPECT_EQ(icAngle(img, hp, c, umax), k.angle) << k.dx << ", " << k.dy;
  }
  img = Scalar::all(50);
  img.at<uchar>(c.y + 6, c.x + 6) = 200;
  EXPECT_NEAR(icAngle(img, hp, c, umax), 45.0, 0.01);
}

// Each reach of the disc is checked against the whole buffer the header lies in.
TEST_F(Orb, AngleRefusesDiscsOutsideTheBuffer) {
  const int hp = 9;
  const qor::vector<int> umax = umaxOf(hp);
  const Mat whole = qortest::randomMat(40, 50, CV_8UC1, 2);
  const Mat level = whole(Rect(10, 10, 30, 20));
  // Inside the border: allowed.
  for (Point p :
       {Point(-1, -1), Point(30, 20), Point(0, 9), Point(-10 + hp, -10 + hp), Point(39 - hp, 29 - hp)})
    EXPECT_EQ(outcomeOf([&] { icAngle(level, hp, p, umax); }).code, 0) << p.x << ", " << p.y;
  for (Point p : {Point(-11 + hp, 5), Point(5, -11 + hp), Point(40 - hp, 5), Point(5, 30 - hp),
                  Point(INT_MAX, 0), Point(0, INT_MIN)}) {
    qortest::Outcome o = outcomeOf([&] { icAngle(level, hp, p, umax); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << p.x << ", " << p.y;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT);
  }
  // A table wider than the radius widens the reach; a short table and radii above 128 fail.
  qor::vector<int> wide = umax;
  wide[3] = 25;
  EXPECT_EQ(outcomeOf([&] { icAngle(level, hp, Point(15, 10), wide); }).code, ERR_BAD_ARGUMENT);
  const qor::vector<int> shortTable(5, 3);
  EXPECT_EQ(outcomeOf([&] { icAngle(level, hp, Point(15, 10), shortTable); }).code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(outcomeOf([&] { icAngle(level, 129, Point(15, 10), umaxOf(128)); }).code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(outcomeOf([&] { icAngle(Mat(), 0, Point(0, 0), umax); }).code, ERR_BAD_ARGUMENT);
}

// A negative radius sums no pixel, so both moments are 0 and the angle is 0, wherever the point.
TEST_F(Orb, NegativeRadiusGivesAngleZero) {
  const Mat img = qortest::randomMat(20, 20, CV_8UC1, 3);
  const qor::vector<int> none;
  for (Point p : {Point(10, 10), Point(-500, 3), Point(INT_MAX, INT_MIN)}) {
    double angle = -1;
    EXPECT_EQ(outcomeOf([&] { angle = icAngle(img, -1, p, none); }).code, 0) << p.x << ", " << p.y;
    EXPECT_EQ(angle, 0.0) << p.x << ", " << p.y;
  }
}

// The Harris measure by its definition: Sobel pairs over the window of rnd(pt - 3), double sums,
// scale 1 / 7140, and k as the float 0.04 widened.
float refHarris(const Mat& img, Point2f pt, int blockSize, float k) {
  const int r = blockSize / 2;
  const int x0 = roundHalfAway(double(pt.x - float(r))), y0 = roundHalfAway(double(pt.y - float(r)));
  auto I = [&](int x, int y) { return int(img.at<uchar>(y, x)); };
  double a = 0, b = 0, c = 0;
  for (int i = 0; i < blockSize; ++i) {
    for (int j = 0; j < blockSize; ++j) {
      const int x = x0 + j, y = y0 + i;
      const int ix = 2 * (I(x + 1, y) - I(x - 1, y)) + (I(x + 1, y - 1) - I(x - 1, y - 1)) +
                     (I(x + 1, y + 1) - I(x - 1, y + 1));
      const int iy = 2 * (I(x, y + 1) - I(x, y - 1)) + (I(x - 1, y + 1) - I(x - 1, y - 1)) +
                     (I(x + 1, y + 1) - I(x + 1, y - 1));
      a += double(ix * ix);
      b += double(iy * iy);
      c += double(ix * iy);
    }
  }
  const double scale = 1.0 / (4.0 * blockSize * 255.0), A = a * scale, B = b * scale, C = c * scale,
               kd = double(k);
  return float(A * B - C * C - kd * ((A + B) * (A + B)));
}

KeyPointList pointsAt(const std::vector<Point2f>& pts) {
  KeyPointList kps;
  for (Point2f p : pts) kps.push_back(KeyPoint(p, 7.f, -1, 123.f));
  return kps;
}

TEST_F(Orb, HarrisEqualsItsDefinition) {
  const Mat img = qortest::randomMat(40, 50, CV_8UC1, 8);
  qortest::Rng rng(2);
  std::vector<Point2f> pts;
  for (int i = 0; i < 60; ++i)
    pts.push_back(Point2f(4.5f + float(rng.below(4000)) / 100.f, 4.5f + float(rng.below(3000)) / 100.f));
  KeyPointList kps = pointsAt(pts);
  calcHarrisScore(img, kps, 7, 0.04f);
  for (size_t i = 0; i < pts.size(); ++i)
    EXPECT_TRUE(qortest::sameValue(kps[i].response, refHarris(img, pts[i], 7, 0.04f))) << i;
}

TEST_F(Orb, HarrisOfEveryBlockSizeUpToTheBufferEdge) {
  // Windows whose last block of 8 columns would pass the buffer's right edge are summed apart.
  Mat whole = qortest::randomMat(70, 70, CV_8UC1, 9);
  const Mat img(whole, Rect(1, 1, 68, 68));
  qortest::Rng rng(4);
  for (int bs : {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 31, 45}) {
    const int r = bs / 2;
    std::vector<Point2f> pts = {Point2f(float(r), float(r)),
                                Point2f(float(67 - bs + 1 + r), float(67 - bs + 1 + r))};
    for (int i = 0; i < 10; ++i)
      pts.push_back(Point2f(float(r + int(rng.below(uint32_t(68 - bs + 1)))) + 0.25f,
                            float(r + int(rng.below(uint32_t(68 - bs + 1)))) - 0.25f));
    KeyPointList kps = pointsAt(pts);
    calcHarrisScore(img, kps, bs, 0.04f);
    for (size_t i = 0; i < pts.size(); ++i)
      EXPECT_TRUE(qortest::sameValue(kps[i].response, refHarris(img, pts[i], bs, 0.04f))) << bs << " " << i;
  }
}

TEST_F(Orb, HarrisOfFlatAreasAndEdges) {
  Mat img(21, 21, CV_8UC1);
  img = Scalar::all(90);
  KeyPointList kps = pointsAt({{10, 10}});
  calcHarrisScore(img, kps, 7, 0.04f);
  EXPECT_EQ(kps[0].response, 0.f);

  // A vertical edge: Iy = 0 throughout, so the measure is -k A^2.
  img(Rect(11, 0, 10, 21)) = Scalar::all(170);
  kps = pointsAt({{10, 10}});
  calcHarrisScore(img, kps, 7, 0.04f);
  // The window's columns 10 and 11 see the step: Ix = 4 * 80 in each of its 7 rows.
  const double A = (14.0 * 320 * 320) * (1.0 / 7140.0);
  EXPECT_EQ(kps[0].response, float(-double(0.04f) * (A * A)));
  EXPECT_LT(kps[0].response, 0.f);
}

// The window starts at rnd(x - 3), halves away from zero: (10, 10) reads columns and rows 7 .. 13.
TEST_F(Orb, HarrisWindowFollowsTheRoundedPosition) {
  const Mat img = qortest::randomMat(24, 24, CV_8UC1, 3);
  KeyPointList kps = pointsAt({{10, 10}, {9.5f, 9.5f}, {10.49f, 10.49f}, {10.5f, 10}, {10, 10.5f}});
  calcHarrisScore(img, kps, 7, 0.04f);
  EXPECT_EQ(kps[0].response, refHarris(img, Point2f(10, 10), 7, 0.04f));
  EXPECT_EQ(kps[1].response, kps[0].response);
  EXPECT_EQ(kps[2].response, kps[0].response);
  EXPECT_EQ(kps[3].response, refHarris(img, Point2f(11, 10), 7, 0.04f));
  EXPECT_EQ(kps[4].response, refHarris(img, Point2f(10, 11), 7, 0.04f));
  EXPECT_NE(kps[3].response, kps[0].response);
}

TEST_F(Orb, HarrisRefusesOtherImagesAndWindowsOutsideTheBuffer) {
  const Mat whole = qortest::randomMat(30, 30, CV_8UC1, 6);
  const Mat level = whole(Rect(5, 5, 20, 20));
  // x0 - 1 = -5 and x0 + 7 = 24 are the buffer's first and last columns, seen from the level.
  KeyPointList ok = pointsAt({{-1, -1}, {20, 20}, {-1.4f, 20.4f}});
  EXPECT_EQ(outcomeOf([&] { calcHarrisScore(level, ok, 7, 0.04f); }).code, 0);

  for (Point2f p : {Point2f(-2, 5), Point2f(5, -2.5f), Point2f(21, 5), Point2f(5, 20.5f), Point2f(NAN, 5),
                    Point2f(5, INFINITY), Point2f(-3e9f, 5)}) {
    KeyPointList kps = pointsAt({{5, 5}, p});
    qortest::Outcome o = outcomeOf([&] { calcHarrisScore(level, kps, 7, 0.04f); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << p.x << ", " << p.y;
    EXPECT_EQ(kps[0].response, 123.f) << "no response changes before the check";
  }

  const char* text = "img.type() == CV_8U && blockSize*blockSize <= 2048";
  for (int type : {CV_8UC3, CV_16UC1, CV_32FC1}) {
    const Mat img(20, 20, type);
    KeyPointList kps = pointsAt({{10, 10}});
    qortest::Outcome o = outcomeOf([&] { calcHarrisScore(img, kps, 7, 0.04f); });
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT);
    EXPECT_EQ(o.message, text);
  }
  for (int bs : {46, -46, 100000}) {
    KeyPointList kps = pointsAt({{10, 10}});
    EXPECT_EQ(outcomeOf([&] { calcHarrisScore(level, kps, bs, 0.04f); }).message, text) << bs;
  }
}

}  // namespace
