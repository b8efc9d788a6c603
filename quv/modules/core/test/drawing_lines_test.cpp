#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drawing_check.hpp"
#include "quv/core/core.hpp"

using namespace drawtest;

namespace {

struct RasterTest : qortest::NoPendingError {};

const int kOne = 65536;

Point fx(int x, int y) { return Point(x * kOne, y * kOne); }

std::string byIterator(int rows, int cols, Point a, Point b, int lineType) {
  Mat m = canvas(rows, cols);
  qor::lineByIterator(m, a, b, Raw(Scalar(255), m.type()).buf, lineType);
  return picture(m);
}

// The anti-aliasing blend by its rule: v += ((color - v) * a + 127) >> 8, twice.
int blendTwice(int v, int color, int a) {
  for (int k = 0; k < 2; ++k) v += ((color - v) * a + 127) >> 8;
  return v;
}

}  // namespace

TEST_F(RasterTest, IntegerLineTypes) {
  EXPECT_EQ(byIterator(2, 4, {0, 0}, {3, 1}, 4), pictureOf(2, 4, {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {3, 1}}));
  for (int type : {8, 0})
    EXPECT_EQ(byIterator(2, 4, {0, 0}, {3, 1}, type), pictureOf(2, 4, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}))
        << type;
  EXPECT_EQ(byIterator(2, 4, {0, 0}, {3, 1}, 1), byIterator(2, 4, {0, 0}, {3, 1}, 4));
  EXPECT_EQ(byIterator(10, 10, {9, 5}, {0, 5}, 8), byIterator(10, 10, {0, 5}, {9, 5}, 8));
  // Walked from the left end, so a line and its reverse set the same elements.
  EXPECT_EQ(byIterator(9, 9, {8, 1}, {0, 6}, 8), byIterator(9, 9, {0, 6}, {8, 1}, 8));
  Mat m = canvas(4, 4);
  EXPECT_EQ(failedCheck([&] {
              qor::lineByIterator(m, {0, 0}, {3, 3}, Raw(Scalar(1), m.type()).buf, 2);
            }),
            "connectivity == 8 || connectivity == 4");
}

// Every element size is set whole from the raw colour.
TEST_F(RasterTest, IntegerLineSetsWholeElements) {
  for (int type : {CV_8UC1, CV_8UC2, CV_8UC3, CV_8UC4, CV_16UC3, CV_32SC2, CV_32FC3, CV_64FC1, CV_64FC4}) {
    Mat m = canvas(5, 6, type, 0);
    const Scalar color(1, 2, 3, 4);
    Raw raw(color, type);
    qor::lineByIterator(m, {0, 4}, {5, 0}, raw.buf, 8);
    Mat one = canvas(1, 1, type);
    one = color;
    const size_t esz = m.elemSize();
    int set = 0;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool isColor = std::memcmp(m.ptr(y) + x * esz, one.data, esz) == 0;
        const bool isZero = picture(m(qor::Rect(x, y, 1, 1))) == ".\n";
        EXPECT_TRUE(isColor || isZero) << "type " << type << " at " << x << "," << y;
        set += isColor;
      }
    EXPECT_EQ(set, 6) << type;
  }
}

TEST_F(RasterTest, FixedPointLine) {
  auto draw = [](int rows, int cols, Point a, Point b) {
    Mat m = canvas(rows, cols);
    qor::lineFixedPoint(m, a, b, Raw(Scalar(255), m.type()).buf);
    return picture(m);
  };
  EXPECT_EQ(draw(10, 10, fx(5, 5), fx(5, 5)), pictureOf(10, 10, {{5, 5}}));
  EXPECT_EQ(draw(10, 10, fx(-10, 2), fx(4, 2)), pictureOf(10, 10, {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}));
  // Steps truncate toward zero; the rounded end element is put first, here beyond the walk's last
  // column (the walk covers (p1.x - p0.x) >> 16 + 1 columns from the rounded start).
  EXPECT_EQ(draw(4, 6, Point(kOne / 2 - 1, kOne / 4), Point(4 * kOne + kOne / 2, 2 * kOne)),
            picture({"#.....", ".##...", "...###", "......"}));
  EXPECT_EQ(draw(6, 3, Point(2 * kOne, 0), Point(0, 5 * kOne)),
            picture({"..#", "..#", ".#.", ".#.", "#..", "#.."}));
  EXPECT_EQ(draw(5, 5, fx(4, 0), fx(0, 4)), pictureOf(5, 5, {{4, 0}, {3, 1}, {2, 2}, {1, 3}, {0, 4}}));
}

// The clip frame of a wide image is cols * 65536 in 64 bits: it does not overflow for 32768 columns
// and more.
TEST_F(RasterTest, FixedPointLineOnWideImages) {
  Mat m = canvas(2, 40000);
  qor::lineFixedPoint(m, fx(100, 1), fx(32000, 1), Raw(Scalar(7), m.type()).buf);
  int set = 0;
  for (int x = 0; x < m.cols; ++x) set += m.at<qor::uchar>(1, x) == 7 && x >= 100 && x <= 32000;
  EXPECT_EQ(set, 31901);
  EXPECT_EQ(m.at<qor::uchar>(1, 99), 0);
  EXPECT_EQ(m.at<qor::uchar>(1, 32001), 0);
}

TEST_F(RasterTest, AntiAliasedHorizontalLine) {
  Mat m = canvas(20, 20);
  qor::lineAA(m, fx(-100, 5), fx(100, 5), Raw(Scalar(255), m.type()).buf);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x)
      if (y < 4 || y > 6 || x < 2 || x > 18) {
        EXPECT_EQ(m.at<qor::uchar>(y, x), 0) << x << "," << y;
      }
  // The centre row sits at sub-pixel class 16: filter weights 254 on it, 40 above and 45 below.
  for (int x = 4; x <= 16; ++x) {
    EXPECT_EQ(m.at<qor::uchar>(5, x), blendTwice(0, 255, (181 * 254) >> 8)) << x;
    EXPECT_EQ(m.at<qor::uchar>(4, x), blendTwice(0, 255, (181 * 40) >> 8)) << x;
    EXPECT_EQ(m.at<qor::uchar>(6, x), blendTwice(0, 255, (181 * 45) >> 8)) << x;
  }
  // End weights: 87 in the first column, 178 in the second, then 93 and 2 at the far end.
  const int ends[][2] = {{2, 87}, {3, 178}, {17, 93}, {18, 2}};
  for (const auto& e : ends)
    EXPECT_EQ(m.at<qor::uchar>(5, e[0]), blendTwice(0, 255, (e[1] * 254) >> 8)) << e[0];
}

// The y-major walk mirrors the x-major one: a vertical line is the horizontal one transposed.
TEST_F(RasterTest, AntiAliasedLinesOfBothAxesAgree) {
  const Point ends[][2] = {{Point(-100 * kOne, 5 * kOne), Point(100 * kOne, 5 * kOne)},
                           {Point(kOne + 12345, 3 * kOne + 999), Point(17 * kOne + 777, 11 * kOne + 40000)},
                           {Point(16 * kOne + 5, 2 * kOne), Point(3 * kOne, 9 * kOne + 30000)}};
  for (const auto& e : ends) {
    Mat h = canvas(20, 20), v = canvas(20, 20), vt;
    qor::lineAA(h, e[0], e[1], Raw(Scalar(200), h.type()).buf);
    qor::lineAA(v, Point(e[0].y, e[0].x), Point(e[1].y, e[1].x), Raw(Scalar(200), v.type()).buf);
    qor::transpose(v, vt);
    EXPECT_TRUE(qortest::matEqual(h, vt));
  }
}

// A diagonal whose minor step is exactly one element has slope class 32: full weight 256, so the
// centre elements get weight 254, and applying the blend twice takes 0 to 255 (once would give 253).
TEST_F(RasterTest, AntiAliasedBlendAppliesTwice) {
  Mat m = canvas(16, 16);
  qor::lineAA(m, Point(3 * kOne, 3 * kOne), Point(12 * kOne + 1, 12 * kOne + 1),
              Raw(Scalar(255), m.type()).buf);
  for (int k = 6; k <= 9; ++k) EXPECT_EQ(m.at<qor::uchar>(k, k), 255) << k;
  EXPECT_EQ(blendTwice(0, 255, 254), 255);
  EXPECT_EQ(0 + ((255 * 254 + 127) >> 8), 253);
}

TEST_F(RasterTest, AntiAliasedLineOnOtherImages) {
  Mat small = canvas(3, 3);
  qor::lineAA(small, fx(0, 1), fx(2, 1), Raw(Scalar(255), small.type()).buf);
  EXPECT_EQ(picture(small), picture({"...", "...", "..."}));
  // Blends each of three channels toward its own colour byte.
  Mat bgr = canvas(10, 10, CV_8UC3, 40);
  Mat grey[3] = {canvas(10, 10, CV_8UC1, 40), canvas(10, 10, CV_8UC1, 40), canvas(10, 10, CV_8UC1, 40)};
  qor::lineAA(bgr, fx(1, 4), fx(8, 6), Raw(Scalar(255, 100, 0), bgr.type()).buf);
  const double colors[3] = {255, 100, 0};
  for (int k = 0; k < 3; ++k) qor::lineAA(grey[k], fx(1, 4), fx(8, 6), Raw(Scalar(colors[k]), CV_8UC1).buf);
  int touched = 0;
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(bgr.ptr(y)[3 * x + k], grey[k].at<qor::uchar>(y, x)) << k;
      touched += grey[0].at<qor::uchar>(y, x) != 40;
    }
  EXPECT_GT(touched, 10);
  // Two- and four-channel 8-bit images, and other depths, get the plain line between the rounded ends.
  for (int type : {CV_8UC2, CV_8UC4, CV_16UC1, CV_32FC3}) {
    Mat m = canvas(8, 8, type), want = canvas(8, 8, type);
    Raw raw(Scalar(9, 9, 9, 9), type);
    qor::lineAA(m, Point(kOne + kOne / 2, 2 * kOne - 1), Point(6 * kOne + 100, 5 * kOne + kOne / 2), raw.buf);
    qor::lineByIterator(want, {2, 2}, {6, 6}, raw.buf, 8);
    EXPECT_TRUE(qortest::matEqual(m, want)) << type;
  }
}
