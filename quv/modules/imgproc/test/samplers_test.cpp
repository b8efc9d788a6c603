// The bilinear window sampler: its ratio recurrence and edge rules bit for bit, against a
// per-pixel statement of the rule on windows inside, across and wholly outside the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quv/base/bits.hpp"
#include "quv/imgproc/samplers.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::bitsOf;
using qor::Mat;
using qor::Point2f;
using qor::Size;

// The rule for one output pixel at window row i, column j, with (ix, iy) the floor of the window's
// start and (a, b) its fractions: rows outside the image take the nearest edge row for both rows
// of the pair; a column pair that is not wholly inside takes the nearest edge column alone,
// interpolated vertically; a pair inside is its left pair plus its right pair, where the left
// pair is the right pair of the output before (when that one was inside too) times (1 - a) / a.
std::vector<float> sampleRef(const Mat& img, Size win, Point2f c) {
  const float sx = c.x - (win.width - 1) * 0.5f, sy = c.y - (win.height - 1) * 0.5f;
  const int ix = int(std::floor(sx)), iy = int(std::floor(sy));
  float a = sx - float(ix);
  const float b = sy - float(iy);
  if (a < 0.0001f) a = 0.0001f;
  const float a11 = (1 - b) * (1 - a), a12 = (1 - b) * a, a21 = b * (1 - a), a22 = b * a;
  const double ratio = (1.0 - a) / a;
  std::vector<float> out;
  for (int i = 0; i < win.height; i++) {
    const qor::uchar* t = img.ptr(std::min(std::max(iy + i, 0), img.rows - 1));
    const qor::uchar* bt = img.ptr(std::min(std::max(iy + i + 1, 0), img.rows - 1));
    bool prevInside = false;
    float prevRight = 0;
    for (int j = 0; j < win.width; j++) {
      const int x = ix + j;
      if (x < 0 || x + 1 > img.cols - 1) {
        const int e = x < 0 ? 0 : img.cols - 1;
        out.push_back(float(t[e]) * (1 - b) + float(bt[e]) * b);
        prevInside = false;
        continue;
      }
      const float left = prevInside ? float(prevRight * ratio) : float(t[x]) * a11 + float(bt[x]) * a21;
      const float right = float(bt[x + 1]) * a22 + float(t[x + 1]) * a12;
      out.push_back(left + right);
      prevRight = right;
      prevInside = true;
    }
  }
  return out;
}

// Samples into rows padded with a sentinel, which must stay.
std::vector<float> sample(const Mat& img, Size win, Point2f c, bool* paddingKept) {
  const int pad = 3, stride = win.width + pad;
  const float sentinel = -12345.f;
  std::vector<float> buf(size_t(stride) * win.height, sentinel);
  qor::getRectSubPix_8u32f_C1R(img, buf.data(), stride * 4, win, c);
  std::vector<float> out;
  *paddingKept = true;
  for (int i = 0; i < win.height; i++) {
    out.insert(out.end(), buf.begin() + i * stride, buf.begin() + i * stride + win.width);
    for (int p = 0; p < pad; p++) *paddingKept &= buf[size_t(i) * stride + win.width + p] == sentinel;
  }
  return out;
}

TEST(RectSubPix, MatchesTheRuleAcrossAndOutsideTheImage) {
  const Mat big = qortest::randomMat(14, 17, CV_8UC1, 3);
  const Mat parent = qortest::randomMat(20, 30, CV_8UC1, 4);
  // Zeros over 255s: with a subnormal vertical fraction every right pair is subnormal.
  Mat zerosOver255(2, 20, CV_8UC1);
  zerosOver255.row(0).setTo(qor::Scalar(0));
  zerosOver255.row(1).setTo(qor::Scalar(255));
  const Mat images[] = {big,
                        zerosOver255,
                        parent(qor::Rect(5, 3, 11, 9)),
                        qortest::randomMat(1, 1, CV_8UC1, 5),
                        qortest::randomMat(1, 7, CV_8UC1, 6),
                        qortest::randomMat(6, 1, CV_8UC1, 7),
                        qortest::randomMat(2, 2, CV_8UC1, 8)};
  const Size windows[] = {Size(1, 1), Size(9, 9),  Size(11, 5), Size(4, 13),
                          Size(1, 9), Size(24, 3), Size(2, 20), Size(12, 1)};
  qortest::Rng rng(9);
  for (const Mat& img : images) {
    for (Size win : windows) {
      std::vector<Point2f> centres = {Point2f(img.cols * 0.5f, img.rows * 0.5f),
                                      Point2f(3, 4),
                                      Point2f(0, 0),
                                      Point2f(img.cols - 1.f, img.rows - 1.f),
                                      Point2f(-0.5f, 2.25f),
                                      Point2f(-40.3f, -33.7f),
                                      Point2f(img.cols + 40.6f, img.rows + 27.1f),
                                      Point2f(-25.2f, img.rows + 30.9f),
                                      Point2f(img.cols + 25.5f, -30.5f),
                                      Point2f(8.25f, 1e-39f),
                                      Point2f(8.5f, 1e-30f)};
      for (int k = 0; k < 24; k++)
        centres.push_back(
            Point2f(float(rng.below(4000)) / 100.f - 12.f, float(rng.below(4000)) / 100.f - 12.f));
      for (Point2f c : centres) {
        bool kept;
        const std::vector<float> got = sample(img, win, c, &kept), want = sampleRef(img, win, c);
        EXPECT_TRUE(kept) << c.x << ", " << c.y;
        for (size_t k = 0; k < want.size(); k++) {
          if (bitsOf(got[k]) != bitsOf(want[k])) {
            ADD_FAILURE() << img.cols << "x" << img.rows << " window " << win.width << "x" << win.height
                          << " at " << c.x << ", " << c.y << ": output " << k << " is " << got[k] << ", not "
                          << want[k];
            break;
          }
        }
      }
    }
  }
}

// Worked values: pixel p in row r, column x is 10 x + r.
TEST(RectSubPix, EdgeAndFractionValues) {
  Mat img(4, 6, CV_8UC1);
  for (int r = 0; r < 4; r++)
    for (int x = 0; x < 6; x++) img.at<qor::uchar>(r, x) = qor::uchar(10 * x + r);
  bool kept;
  // An integer centre still takes 0.0001 of the right neighbour: 0.9999 * 21 + 0.0001 * 31.
  std::vector<float> v = sample(img, Size(1, 1), Point2f(2, 1), &kept);
  EXPECT_EQ(v[0], 21 * (1 - 0.0001f) + 31 * 0.0001f);
  EXPECT_NE(v[0], 21.f);
  // Past the left edge: columns outside repeat column 0, interpolated between rows 1 and 2.
  v = sample(img, Size(5, 1), Point2f(-1.5f, 1.25f), &kept);
  for (int j = 0; j < 4; j++) EXPECT_EQ(v[j], 1 * 0.75f + 2 * 0.25f) << j;
  // Wholly right of the image, with a gap: column 5 only.
  v = sample(img, Size(3, 1), Point2f(20.5f, 2.5f), &kept);
  for (int j = 0; j < 3; j++) EXPECT_EQ(v[j], 52 * 0.5f + 53 * 0.5f) << j;
  // Wholly left with a gap, and wholly below: column 0 of the last row.
  v = sample(img, Size(3, 2), Point2f(-30.25f, 40.5f), &kept);
  for (float x : v) EXPECT_EQ(x, 3.f);
  // Beyond the int range the position saturates to the nearest corner pixel; the fractions are 0.
  v = sample(img, Size(3, 3), Point2f(1e30f, 3e9f), &kept);
  for (float x : v) EXPECT_EQ(x, 53.f);
  v = sample(img, Size(3, 3), Point2f(-1e30f, -3e9f), &kept);
  for (float x : v) EXPECT_EQ(x, 0.f);
  // An infinite position has a NaN fraction, which only the interpolation across the image meets.
  v = sample(img, Size(3, 3), Point2f(-std::numeric_limits<float>::infinity(), 1.f), &kept);
  for (int k = 0; k < 9; k++) EXPECT_EQ(v[k], float(k / 3)) << k;
  v = sample(img, Size(3, 3), Point2f(std::nanf(""), 1.f), &kept);
  for (float x : v) EXPECT_TRUE(std::isnan(x));
}

TEST(RectSubPix, DegenerateWindowsAndImages) {
  const Mat img = qortest::randomMat(5, 5, CV_8UC1, 1);
  float buf[8] = {7, 7, 7, 7, 7, 7, 7, 7};
  // One side below 1 passes the check and writes nothing.
  for (Size win : {Size(4, -1), Size(0, 3), Size(4, 0)}) {
    qor::getRectSubPix_8u32f_C1R(img, buf, 16, win, Point2f(2, 2));
    for (float x : buf) EXPECT_EQ(x, 7.f) << win.width << "x" << win.height;
  }
  const struct {
    Mat src;
    Size win;
    const char* expression;
  } cases[] = {
      {img, Size(0, 0), "win_size.width > 0 || win_size.height > 0"},
      {img, Size(-2, -1), "win_size.width > 0 || win_size.height > 0"},
      {Mat(5, 5, CV_8UC3), Size(2, 2), "src.type() == CV_8UC1 && !src.empty()"},
      {Mat(), Size(2, 2), "src.type() == CV_8UC1 && !src.empty()"},
      {Mat(0, 5, CV_8UC1), Size(2, 2), "src.type() == CV_8UC1 && !src.empty()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        qortest::failedCheck([&] { qor::getRectSubPix_8u32f_C1R(c.src, buf, 16, c.win, Point2f(2, 2)); }),
        c.expression);
    for (float x : buf) EXPECT_EQ(x, 7.f);
  }
}

}  // namespace
