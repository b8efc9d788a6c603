// Sub-pixel corner refinement: convergence on rendered corners, the exact rule of each step against
// a scalar statement of it, the moved-too-far and flat-window rules, and the checks made before
// any corner is touched.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "quv/base/alloc.hpp"
#include "quv/base/bits.hpp"
#include "quv/imgproc/cornersubpix.hpp"
#include "quv/imgproc/samplers.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::bitsOf;
using qor::Mat;
using qor::Point2f;
using qor::Size;
using qor::TermCriteria;

const TermCriteria kKeyframe{TermCriteria::COUNT | TermCriteria::EPS, 20, 0.03};

// A 2x2 checkerboard corner at (cx, cy) in pixel-centre coordinates, its axes turned by angle
// (radians), levels 30 and 220; each pixel the mean of 16 x 16 samples over its square.
Mat renderCorner(int size, double cx, double cy, double angle) {
  Mat img(size, size, CV_8UC1);
  const double c = std::cos(angle), s = std::sin(angle);
  const int n = 16;
  for (int py = 0; py < size; py++)
    for (int px = 0; px < size; px++) {
      int bright = 0;
      for (int sy = 0; sy < n; sy++)
        for (int sx = 0; sx < n; sx++) {
          const double x = px - 0.5 + (sx + 0.5) / n - cx, y = py - 0.5 + (sy + 0.5) / n - cy;
          const double u = x * c + y * s, v = -x * s + y * c;
          bright += (u > 0) != (v > 0);
        }
      img.at<qor::uchar>(py, px) = qor::uchar(std::lround(30 + 190.0 * bright / (n * n)));
    }
  return img;
}

// A smooth texture with corners everywhere: quantised sums of slanted waves.
Mat renderTexture(int rows, int cols) {
  Mat img(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; y++)
    for (int x = 0; x < cols; x++) {
      const double v = 128 + 60 * std::sin(0.45 * x + 0.2 * y) + 50 * std::cos(0.3 * y - 0.15 * x + 1.0) +
                       10 * std::sin(0.9 * x * 0.7 + 0.8 * y);
      img.at<qor::uchar>(y, x) = qor::uchar(std::lround(v));
    }
  return img;
}

// The refinement of one corner as the rule states it, sampling through the library's sampler
// (held to its own rule elsewhere).
Point2f refineRef(const Mat& img, Point2f start, int w, int h, Size zero, int maxCount, double eps) {
  const int ww = 2 * w + 1, wh = 2 * h + 1, sw = ww + 2;
  auto weight = [](int r, int k) { return float(std::exp(-(k - r) * (k - r) * (1.0 / (r * r)))); };
  std::vector<float> m(size_t(ww) * wh);
  for (int i = 0; i < wh; i++)
    for (int j = 0; j < ww; j++) m[i * ww + j] = weight(h, i) * weight(w, j);
  if (zero.width >= 0 && zero.height >= 0 && 2 * zero.width + 1 < ww && 2 * zero.height + 1 < wh)
    for (int i = h - zero.height; i <= h + zero.height; i++)
      for (int j = w - zero.width; j <= w + zero.width; j++) m[i * ww + j] = 0;
  Point2f p = start;
  std::vector<float> win(size_t(sw) * (wh + 2));
  for (int iter = 0;;) {
    qor::getRectSubPix_8u32f_C1R(img, win.data(), sw * 4, Size(sw, wh + 2), p);
    double a = 0, b = 0, c = 0, bb1 = 0, bb2 = 0;
    for (int i = 0; i < wh; i++)
      for (int j = 0; j < ww; j++) {
        const float fx = win[(i + 1) * sw + j + 2] - win[(i + 1) * sw + j];
        const float fy = win[(i + 2) * sw + j + 1] - win[i * sw + j + 1];
        const double gx = fx, gy = fy, mm = m[i * ww + j], px = j - w, py = i - h;
        const double gxx = (gx * mm) * gx, gxy = gy * (gx * mm), gyy = (gy * mm) * gy;
        a += gxx;
        b += gxy;
        c += gyy;
        bb1 += gxx * px + gxy * py;
        bb2 += gxy * px + gyy * py;
      }
    const double det = a * c - b * b;
    iter++;
    if (std::fabs(det) <= DBL_EPSILON * DBL_EPSILON) break;
    const double s = 1 / det;
    const Point2f q(float((p.x + c * bb1 * s) - (s * b) * bb2), float((p.y + a * bb2 * s) - (s * b) * bb1));
    const float err = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
    p = q;
    if (iter >= maxCount || !(err > eps * eps)) break;
  }
  return std::fabs(p.x - start.x) > w || std::fabs(p.y - start.y) > h ? start : p;
}

std::vector<Point2f> refine(const Mat& img, std::vector<Point2f> pts, Size win, Size zero,
                            TermCriteria crit) {
  qor::cornerSubPix(img, pts, win, zero, crit);
  return pts;
}

TEST(CornerSubPix, RenderedCornersConvergeWithinATenthOfAPixel) {
  const struct {
    double cx, cy, angle;
    Point2f start;
  } cases[] = {
      {20.3, 17.6, 0.0, Point2f(20, 18)},         {20.3, 17.6, 0.0, Point2f(21.1f, 16.9f)},
      {19.75, 20.2, 0.45, Point2f(19, 21)},       {21.1, 18.9, -0.7, Point2f(22, 18.2f)},
      {18.45, 21.35, 1.1, Point2f(18.0f, 22.0f)}, {20.0, 20.0, 0.25, Point2f(20.6f, 19.5f)},
  };
  for (const auto& c : cases) {
    const Mat img = renderCorner(40, c.cx, c.cy, c.angle);
    const Point2f p = refine(img, {c.start}, Size(3, 3), Size(-1, -1), kKeyframe)[0];
    EXPECT_NEAR(p.x, c.cx, 0.1) << c.cx << ", " << c.cy << " from " << c.start.x << ", " << c.start.y;
    EXPECT_NEAR(p.y, c.cy, 0.1) << c.cx << ", " << c.cy << " from " << c.start.x << ", " << c.start.y;
  }
}

// Every rule of a step fixed to the bit: weights, zero zone, differences, the product order of the
// sums, the update, the stopping tests and the moved-too-far rule, over windows of both shapes
// (the 12 x 12 one with scratch of its own), corners inside, at the borders and outside.
TEST(CornerSubPix, FollowsTheRuleBitForBit) {
  const Mat img = renderTexture(40, 44);
  std::vector<Point2f> pts;
  qortest::Rng rng(5);
  for (int k = 0; k < 20; k++)
    pts.push_back(Point2f(float(rng.below(5000)) / 100.f - 3.f, float(rng.below(4600)) / 100.f - 3.f));
  pts.push_back(Point2f(0, 0));
  pts.push_back(Point2f(43, 39.5f));
  pts.push_back(Point2f(-9.5f, 20.25f));
  const struct {
    Size win, zero;
    TermCriteria crit;
  } cases[] = {
      {Size(3, 3), Size(-1, -1), kKeyframe},
      {Size(3, 3), Size(0, 0), kKeyframe},
      {Size(3, 3), Size(1, 2), {TermCriteria::COUNT, 1, 0}},
      {Size(2, 4), Size(-1, -1), {TermCriteria::COUNT, 3, 0}},
      {Size(5, 1), Size(0, -1), {TermCriteria::EPS, 0, 0.2}},
      {Size(1, 1), Size(-1, -1), kKeyframe},
      {Size(12, 12), Size(2, 2), {TermCriteria::COUNT | TermCriteria::EPS, 4, 0.01}},
  };
  for (const auto& c : cases) {
    const std::vector<Point2f> got = refine(img, pts, c.win, c.zero, c.crit);
    const int maxCount = c.crit.type & TermCriteria::COUNT ? c.crit.maxCount : 100;
    const double eps = c.crit.type & TermCriteria::EPS ? c.crit.epsilon : 0;
    for (size_t k = 0; k < pts.size(); k++) {
      const Point2f want = refineRef(img, pts[k], c.win.width, c.win.height, c.zero, maxCount, eps);
      EXPECT_TRUE(bitsOf(got[k].x) == bitsOf(want.x) && bitsOf(got[k].y) == bitsOf(want.y))
          << "window " << c.win.width << "x" << c.win.height << " zone " << c.zero.width << ","
          << c.zero.height << " corner " << pts[k].x << ", " << pts[k].y << ": " << got[k].x << ", "
          << got[k].y << " not " << want.x << ", " << want.y;
    }
  }
  // A zone of 3 on a half-window of 3 does not fit and is ignored.
  EXPECT_EQ(refine(img, pts, Size(3, 3), Size(3, 0), kKeyframe),
            refine(img, pts, Size(3, 3), Size(-1, -1), kKeyframe));
}

// Fixed results, the same in every build.
TEST(CornerSubPix, SameBitsInEveryBuild) {
  const Mat img = renderCorner(40, 20.3, 17.6, 0.3);
  const std::vector<Point2f> got =
      refine(img, {Point2f(20, 18), Point2f(21, 17)}, Size(3, 3), Size(-1, -1), kKeyframe);
  // (20.3335, 17.6282) and (20.3346, 17.6282).
  const uint32_t want[4] = {0x41A2AAF4u, 0x418D06A0u, 0x41A2AD2Du, 0x418D069Eu};
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(bitsOf(got[k].x), want[2 * k]) << std::hex << k << " " << got[k].x;
    EXPECT_EQ(bitsOf(got[k].y), want[2 * k + 1]) << std::hex << k << " " << got[k].y;
  }
}

TEST(CornerSubPix, KeepsTheStartWhenFlatOrMovedTooFar) {
  Mat flat(30, 30, CV_8UC1);
  flat = qor::Scalar(90);
  const std::vector<Point2f> starts = {Point2f(10.3f, 12.7f), Point2f(0, 29), Point2f(-50, 5)};
  EXPECT_EQ(refine(flat, starts, Size(3, 3), Size(-1, -1), kKeyframe), starts);

  // The corner lies 3.3 px to the left: beyond a half-window of 3, within one of 4.
  const Mat img = renderCorner(40, 20.3, 17.6, 0.0);
  const Point2f start(23.6f, 17.6f);
  EXPECT_EQ(refine(img, {start}, Size(3, 3), Size(-1, -1), kKeyframe)[0], start);
  const Point2f p = refine(img, {start}, Size(4, 4), Size(-1, -1), kKeyframe)[0];
  EXPECT_NEAR(p.x, 20.3, 0.1);
  EXPECT_NEAR(p.y, 17.6, 0.1);
}

// Only the far edge pixels of the window differ, by the fractions 0.0001 horizontally and one
// float step vertically: det is about 1e-19, far below DBL_EPSILON but above its square, so the
// point still moves, to where the two faint edges meet.
TEST(CornerSubPix, NearlySingularSystemsStillMove) {
  Mat img(40, 40, CV_8UC1);
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) img.at<qor::uchar>(y, x) = qor::uchar(100 + (x >= 25) + (y >= 25));
  const Point2f start(20, std::nextafter(20.f, 21.f));
  const Point2f p =
      refine(img, {start}, Size(3, 3), Size(-1, -1), TermCriteria{TermCriteria::COUNT, 1, 0})[0];
  EXPECT_EQ(p, refineRef(img, start, 3, 3, Size(-1, -1), 1, 0));
  EXPECT_NEAR(p.x, 23, 1e-5);
  EXPECT_NEAR(p.y, 23, 1e-5);
}

// Positions beyond the int range saturate on their way to the sampler: far corners see a flat
// edge and stay; non-finite ones stay non-finite.
TEST(CornerSubPix, FarAndNonFiniteCorners) {
  const Mat img = renderTexture(24, 24);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Point2f> far = {Point2f(1e30f, 1e30f), Point2f(-1e10f, 3e9f), Point2f(1e38f, -1e38f),
                                    Point2f(-3e9f, 12),    Point2f(12, 2.5e9f),   Point2f(1e6f, 5)};
  EXPECT_EQ(refine(img, far, Size(3, 3), Size(-1, -1), kKeyframe), far);
  const std::vector<Point2f> odd = {Point2f(nan, 5), Point2f(5, nan), Point2f(inf, 5), Point2f(-inf, -inf),
                                    Point2f(nan, inf)};
  const std::vector<Point2f> got = refine(img, odd, Size(3, 3), Size(-1, -1), kKeyframe);
  for (size_t k = 0; k < odd.size(); k++)
    EXPECT_FALSE(std::isfinite(got[k].x) && std::isfinite(got[k].y))
        << k << ": " << got[k].x << ", " << got[k].y;
}

TEST(CornerSubPix, CornerLayoutsAndEmptySets) {
  const Mat img = renderTexture(32, 32);
  const std::vector<Point2f> pts = {Point2f(10.2f, 11.7f), Point2f(20.5f, 8.25f), Point2f(15, 22)};
  const std::vector<Point2f> want = refine(img, pts, Size(3, 3), Size(-1, -1), kKeyframe);
  const Mat layouts[] = {Mat(1, 3, CV_32FC2), Mat(3, 1, CV_32FC2), Mat(3, 2, CV_32FC1)};
  for (int l = 0; l < 3; l++) {
    Mat m = layouts[l];
    std::memcpy(m.data, pts.data(), 6 * sizeof(float));
    qor::cornerSubPix(img, m, Size(3, 3), Size(-1, -1), kKeyframe);
    EXPECT_EQ(std::memcmp(m.data, want.data(), 6 * sizeof(float)), 0) << l;
  }
  // Without elements nothing is read, not even the image.
  std::vector<Point2f> none;
  Mat noRows(0, 1, CV_32FC2);
  qor::cornerSubPix(Mat(4, 4, CV_8UC3), none, Size(3, 3), Size(-1, -1), kKeyframe);
  qor::cornerSubPix(Mat(), noRows, Size(-1, 0), Size(-1, -1), TermCriteria());
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST(CornerSubPix, RefusesBeforeTouchingAnyCorner) {
  const Mat img = renderTexture(32, 32), rgb(32, 32, CV_8UC3), grey32f(32, 32, CV_32FC1);
  const std::string kCorners = "ncorners >= 0 && corners.depth() == CV_32F",
                    kWindow = "winSize.width > 0 && winSize.height > 0",
                    kSmallImage =
                        "winSize.width > 0 || winSize.height > 0 || size.width >= win_w + 4 || "
                        "size.height >= win_h + 4";
  const int check = qor::ERR_CHECK_FAILED;
  Mat wide(4, 4, CV_32FC2);
  const struct {
    const char* name;
    Mat image;
    Mat corners;
    Size win;
    TermCriteria crit;
    int code;
    std::string text;
  } cases[] = {
      {"64F corners", img, Mat(1, 2, CV_64FC2), Size(3, 3), kKeyframe, check, kCorners},
      {"three columns", img, Mat(2, 3, CV_32FC1), Size(3, 3), kKeyframe, check, kCorners},
      {"gapped column", img, wide.col(1), Size(3, 3), kKeyframe, check, kCorners},
      {"empty header of 8U", img, Mat(), Size(3, 3), kKeyframe, check, kCorners},
      {"corners before the image type", rgb, Mat(1, 2, CV_64FC2), Size(3, 3), kKeyframe, check, kCorners},
      {"3-channel image", rgb, Mat(1, 2, CV_32FC2), Size(3, 3), kKeyframe, qor::ERR_UNSUPPORTED_FORMAT,
       "The source image must be 8-bit single-channel (CV_8UC1)"},
      {"float image", grey32f, Mat(1, 2, CV_32FC2), Size(3, 3), kKeyframe, qor::ERR_UNSUPPORTED_FORMAT,
       "The source image must be 8-bit single-channel (CV_8UC1)"},
      {"window width 0", img, Mat(1, 2, CV_32FC2), Size(0, 3), kKeyframe, check, kWindow},
      {"window height 0", img, Mat(1, 2, CV_32FC2), Size(3, 0), kKeyframe, check, kWindow},
      {"negative width", img, Mat(1, 2, CV_32FC2), Size(-1, 3), kKeyframe, check, kWindow},
      {"no window", img, Mat(1, 2, CV_32FC2), Size(0, 0), kKeyframe, check, kWindow},
      {"window before the image type", rgb, Mat(1, 2, CV_32FC2), Size(0, 3), kKeyframe, check, kWindow},
      // No side positive and the image no larger than the window and its margin.
      {"no window, small image", Mat(4, 4, CV_8UC1), Mat(1, 2, CV_32FC2), Size(0, 0), kKeyframe,
       check, kSmallImage},
      {"negative window, small image", Mat(2, 4, CV_8UC3), Mat(1, 2, CV_32FC2), Size(0, -1), kKeyframe, check,
       kSmallImage},
      {"no window, image one column wider", Mat(4, 5, CV_8UC1), Mat(1, 2, CV_32FC2), Size(0, 0),
       kKeyframe, check, kWindow},
      {"empty image", Mat(), Mat(1, 2, CV_32FC2), Size(3, 3), kKeyframe, check, "!image.empty()"},
      {"criteria without flags", img, Mat(1, 2, CV_32FC2), Size(3, 3), TermCriteria{0, 5, 0.1},
       qor::ERR_BAD_ARGUMENT,
       "Neither accuracy nor maximum iterations number flags are set in criteria type"},
      {"count 0", img, Mat(1, 2, CV_32FC2), Size(3, 3), TermCriteria{TermCriteria::COUNT, 0, 0},
       qor::ERR_BAD_ARGUMENT, "Iterations flag is set and maximum number of iterations is <= 0"},
  };
  for (const auto& c : cases) {
    Mat corners = c.corners, before;
    for (int r = 0; r < corners.rows; r++)
      std::memset(corners.ptr(r), 0x3F, corners.cols * corners.elemSize());
    corners.copyTo(before);
    qortest::Outcome o =
        qortest::outcomeOf([&] { qor::cornerSubPix(c.image, corners, c.win, Size(-1, -1), c.crit); });
    EXPECT_EQ(o.code, c.code) << c.name;
    EXPECT_EQ(o.pending, c.code) << c.name;
    EXPECT_EQ(c.code == check ? o.expression : o.message, c.text) << c.name;
    if (!corners.empty()) {
      EXPECT_TRUE(qortest::matEqual(corners, before)) << c.name;
    }
  }
}

// Windows whose scratch cannot be addressed are refused as allocation failures, sized in 64 bits.
TEST(CornerSubPix, RefusesScratchTooLarge) {
  const Mat img = renderTexture(16, 16);
  for (Size win : {Size(INT_MAX, 1), Size(1, INT_MAX), Size(INT_MAX, INT_MAX), Size(1 << 20, 1 << 20),
                   Size(65535, 65537)}) {
    std::vector<Point2f> pts = {Point2f(8, 8)};
    qortest::Outcome o =
        qortest::outcomeOf([&] { qor::cornerSubPix(img, pts, win, Size(-1, -1), kKeyframe); });
    EXPECT_EQ(o.code, qor::ERR_NO_MEMORY) << win.width << "x" << win.height;
    EXPECT_EQ(o.message.compare(0, 19, "Failed to allocate "), 0) << o.message;
    EXPECT_EQ(pts[0], Point2f(8, 8));
  }
}

// What the scratch held before the call never reaches a result: a window with scratch of its own,
// refined once over blocks filled with NaN patterns and once over zeroed ones.
struct FillingHooks {
  unsigned char fill;
  static void* alloc(void* user, size_t n) {
    void* p = std::malloc(n);
    if (p) std::memset(p, static_cast<FillingHooks*>(user)->fill, n);
    return p;
  }
  static void free(void*, void* p) { std::free(p); }
};

TEST(CornerSubPix, ResultsDoNotDependOnScratchContents) {
  const Mat img = renderTexture(48, 48);
  const std::vector<Point2f> pts = {Point2f(20.4f, 22.6f), Point2f(30, 17.5f), Point2f(3, 44)};
  std::vector<Point2f> results[2];
  const unsigned char fills[2] = {0xFF, 0x00};
  for (int k = 0; k < 2; k++) {
    FillingHooks hooks{fills[k]};
    qor::setMemoryManager(&FillingHooks::alloc, &FillingHooks::free, &hooks);
    results[k] = refine(img, pts, Size(10, 11), Size(-1, -1), kKeyframe);
    qor::setMemoryManager(nullptr, nullptr, nullptr);
  }
  EXPECT_EQ(results[0], results[1]);
  for (size_t k = 0; k < pts.size(); k++)
    EXPECT_EQ(results[0][k], refineRef(img, pts[k], 10, 11, Size(-1, -1), 20, 0.03)) << k;
}

}  // namespace
