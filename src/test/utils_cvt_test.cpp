#include "utils_cvt.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "quv/base/error.hpp"
#include "quv/test/log_capture.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

void expectRect(const qor::Rect& r, int x, int y, int w, int h, const std::string& what = "") {
  EXPECT_EQ(r, qor::Rect(x, y, w, h)) << what << ": got (" << r.x << ", " << r.y << ", " << r.width << ", "
                                      << r.height << ")";
}

TEST(ExpandRoiTest, GrowsClipsAndAlignsLeftTopRight) {
  expectRect(kst::expandROI(qor::Rect(13, 5, 20, 20), 100, 100, 4), 8, 0, 24, 29);
  // The right edge drops the last columns of a width that is not a multiple of 8; the bottom stays.
  expectRect(kst::expandROI(qor::Rect(0, 0, 101, 97), 101, 97, 8), 0, 0, 96, 97);
  expectRect(kst::expandROI(qor::Rect(40, 41, 10, 10), 100, 100, 0), 40, 40, 8, 11);
}

TEST(ExpandRoiTest, BoxesBeyondTheImageGiveAnEmptyRectangle) {
  const struct {
    const char* name;
    qor::Rect box;
  } cases[] = {
      {"left", qor::Rect(-50, 10, 20, 20)},
      {"right", qor::Rect(200, 10, 20, 20)},
      {"below", qor::Rect(10, 150, 20, 20)},
      {"above", qor::Rect(10, -90, 20, 20)},
      {"far beyond the int range", qor::Rect(INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX)},
  };
  for (const auto& c : cases) expectRect(kst::expandROI(c.box, 100, 100, 4), 0, 0, 0, 0, c.name);
  // Inside the image, but within one block whose right edge aligns down onto its left one.
  expectRect(kst::expandROI(qor::Rect(97, 10, 2, 20), 100, 100, 0), 0, 0, 0, 0, "last partial block");
}

TEST(FormatAlignTest, Table) {
  const struct {
    int format;
    bool x, y;
  } formats[] = {{0x201, false, false}, {0x204, false, false}, {0x302, false, false}, {0x304, false, false},
                 {0x305, false, false}, {0x501, true, false},  {0x502, true, false},  {0x503, true, false},
                 {0x504, true, false},  {0x601, true, true},   {0x603, true, false},  {0x801, true, true},
                 {0x802, true, true},   {0x803, true, false}};
  for (const auto& f : formats) {
    bool ax = !f.x, ay = !f.y;
    EXPECT_TRUE(kst::checkRefineDirection(f.format, ax, ay)) << f.format;
    EXPECT_EQ(ax, f.x) << f.format;
    EXPECT_EQ(ay, f.y) << f.format;
    qor::Rect r(3, 5, 7, 8);
    EXPECT_TRUE(kst::alignROIToFormat(f.format, r));
    expectRect(r, f.x ? 2 : 3, f.y ? 4 : 5, f.x ? 8 : 7, 8, std::to_string(f.format));
  }
  // An even x keeps an odd width.
  qor::Rect even(4, 5, 7, 9);
  EXPECT_TRUE(kst::alignROIToFormat(0x801, even));
  expectRect(even, 4, 4, 7, 10);
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST(FormatAlignTest, UnsupportedFormatsFailWithTheirCode) {
  for (int format : {0x701, 0x202, 0}) {
    qortest::LogCapture log;
    qor::Rect r(3, 5, 7, 8);
    EXPECT_FALSE(kst::alignROIToFormat(format, r));
    expectRect(r, 3, 5, 7, 8);
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_UNSUPPORTED_FORMAT);
    bool ax, ay;
    EXPECT_FALSE(kst::checkRefineDirection(format, ax, ay));
    EXPECT_EQ(qor::getAndResetErrorCode(), qor::ERR_UNSUPPORTED_FORMAT);
    const std::string text = "Unsupport image format: " + std::to_string(format);
    int found = 0;
    for (const std::string& t : log.texts()) found += t.find(text) != std::string::npos;
    EXPECT_EQ(found, 2) << text;
  }
}

TEST(WorkingSizeTest, Table) {
  const struct {
    qor::Rect roi;
    float scale;
    qor::Size size;
    float effective;
  } cases[] = {
      {qor::Rect(0, 0, 640, 480), 0.5f, qor::Size(320, 240), 0.5f},
      {qor::Rect(0, 0, 100, 61), 1.f, qor::Size(104, 62), 166.f / 161.f},
      // 37 * 0.3 = 11.1 rounds to 11, + 7 = 18 goes down to 16; 29 * 16 / 37 = 12.54 rounds to 13, then 12.
      {qor::Rect(5, 5, 37, 29), 0.3f, qor::Size(16, 12), 28.f / 66.f},
      // Nothing to size: every step stays defined.
      {qor::Rect(0, 0, 0, 0), 1.f, qor::Size(0, 0), 0.f},
      {qor::Rect(0, 0, 0, 10), 1.f, qor::Size(0, 0), 0.f},
  };
  for (const auto& c : cases) {
    float s = c.scale;
    EXPECT_EQ(kst::roundWorkingSize(c.roi, s), c.size) << c.roi.width << "x" << c.roi.height;
    EXPECT_EQ(s, c.effective) << c.roi.width << "x" << c.roi.height;
  }
}

qor::Mat gradientImage(int rows, int cols) {
  qor::Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<qor::uchar>(y, x) = qor::uchar((x + 2 * y) & 255);
  return m;
}

TEST(CropAndResizeTest, NeverEnlargesAndReportsTheScale) {
  const qor::Mat src = gradientImage(120, 160);
  qor::Mat dst;
  float scale = -1.f;
  ASSERT_TRUE(kst::cropAndResize(src, qor::Rect(30, 20, 100, 80), 192, dst, &scale));
  EXPECT_EQ(dst.size(), qor::Size(104, 82));
  EXPECT_EQ(dst.type(), CV_8UC1);
  EXPECT_EQ(scale, 186.f / 180.f);
  // A larger crop is brought to a mean side of about workSide.
  ASSERT_TRUE(kst::cropAndResize(src, qor::Rect(0, 0, 160, 120), 70, dst, nullptr));
  EXPECT_EQ(dst.size(), qor::Size(80, 60));
}

TEST(CropAndResizeTest, ReadsTheCropOnly) {
  qor::Mat src(40, 40, CV_8UC1);
  src = qor::Scalar(200);
  qor::Mat(src, qor::Rect(8, 8, 16, 16)) = qor::Scalar(60);
  qor::Mat dst;
  ASSERT_TRUE(kst::cropAndResize(src, qor::Rect(8, 8, 16, 16), 8, dst, nullptr));
  EXPECT_EQ(dst.size(), qor::Size(8, 8));
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.at<qor::uchar>(y, x), 60) << x << "," << y;
}

TEST(CropAndResizeTest, EmptyCropsAreRefusedBeforeAnyDivision) {
  const qor::Mat src = gradientImage(40, 40);
  qor::Mat dst(3, 3, CV_8UC1);
  float scale = -1.f;
  for (const qor::Rect& r : {qor::Rect(5, 5, 0, 10), qor::Rect(5, 5, 10, 0), qor::Rect(0, 0, 0, 0),
                             qor::Rect(5, 5, -4, 10)}) {
    EXPECT_FALSE(kst::cropAndResize(src, r, 192, dst, &scale));
    EXPECT_EQ(dst.size(), qor::Size(3, 3));
    EXPECT_EQ(scale, -1.f);
  }
  // A working width that rounds to 0.
  EXPECT_FALSE(kst::cropAndResize(src, qor::Rect(0, 0, 1, 1), 0, dst, &scale));
  EXPECT_EQ(dst.size(), qor::Size(3, 3));
  EXPECT_EQ(qor::getAndResetErrorCode(), 0);
}

TEST(CropAndResizeTest, ExpandedFormReportsItsRegion) {
  const qor::Mat src = gradientImage(100, 100);
  qor::Mat dst;
  qor::Rect roi(1, 2, 3, 4);
  float scale = 0.f;
  ASSERT_TRUE(kst::cropAndResizeEx(src, qor::Rect(13, 5, 20, 20), 4, 192, &roi, dst, &scale));
  expectRect(roi, 8, 0, 24, 29);
  EXPECT_EQ(dst.size(), qor::Size(24, 28));
  // A box beyond the image gives an empty region: nothing to crop.
  EXPECT_FALSE(kst::cropAndResizeEx(src, qor::Rect(300, 5, 20, 20), 4, 192, &roi, dst, &scale));
  expectRect(roi, 0, 0, 0, 0);
}

// The rule written out: truncated mean, then the truncated mean distance to it.
void referenceMeanDeviation(const int* hist, int& mean, int& dev, int& total) {
  long long n = 0, s = 0;
  for (int i = 0; i < 256; ++i) {
    n += hist[i];
    s += (long long)i * hist[i];
  }
  if (n < 1) n = 1;
  mean = int(s / n);
  long long d = 0;
  for (int i = 0; i < 256; ++i) d += (long long)std::abs(i - mean) * hist[i];
  dev = int(d / n);
  total = int(n);
}

TEST(HistMeanDeviationTest, TableAndRandomHistograms) {
  int hist[256] = {};
  int mean = -1, dev = -1, total = -1;
  kst::calcHistMeanDeviation(hist, mean, dev, &total);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(dev, 0);
  EXPECT_EQ(total, 1);
  hist[7] = 50;
  kst::calcHistMeanDeviation(hist, mean, dev, nullptr);
  EXPECT_EQ(mean, 7);
  EXPECT_EQ(dev, 0);
  hist[7] = 0;
  hist[0] = hist[255] = 10;
  kst::calcHistMeanDeviation(hist, mean, dev, &total);
  EXPECT_EQ(mean, 127);
  EXPECT_EQ(dev, 127);
  EXPECT_EQ(total, 20);
  // Counts whose moments leave 32 bits.
  hist[0] = 0;
  hist[255] = 1 << 30;
  hist[254] = 1 << 29;
  kst::calcHistMeanDeviation(hist, mean, dev, &total);
  EXPECT_EQ(mean, 254);
  EXPECT_EQ(total, (1 << 30) + (1 << 29));
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    qor::Mat h(1, 256, CV_32SC1);
    qortest::fillRandom(h, seed);
    int* b = h.ptr<int>();
    // Sparse or dense, small counts.
    for (int i = 0; i < 256; ++i) b[i] = (seed & 1) && (b[i] & 3) ? 0 : (unsigned(b[i]) >> 20);
    int em, ed, et;
    referenceMeanDeviation(b, em, ed, et);
    kst::calcHistMeanDeviation(b, mean, dev, &total);
    EXPECT_EQ(mean, em) << seed;
    EXPECT_EQ(dev, ed) << seed;
    EXPECT_EQ(total, et) << seed;
  }
}

// A map of value `background` with the rectangle `bright` set to 255.
qor::Mat likelihoodMap(int rows, int cols, const qor::Rect& bright, int background = 0) {
  qor::Mat m(rows, cols, CV_8UC1);
  m = qor::Scalar(background);
  if (bright.width > 0) qor::Mat(m, bright) = qor::Scalar(255);
  return m;
}

TEST(AdjustRectTest, ShrinksOntoARegionInside) {
  const qor::Mat map = likelihoodMap(40, 40, qor::Rect(10, 12, 20, 16));
  qor::Rect r(5, 5, 30, 30);
  EXPECT_TRUE(kst::adjustRectByProjection(map, r, 110, 140));
  // Each shrinking side stops with one dark line still inside.
  expectRect(r, 9, 11, 22, 18);
}

TEST(AdjustRectTest, GrowsOntoARegionAround) {
  const qor::Mat map = likelihoodMap(40, 40, qor::Rect(10, 12, 20, 16));
  qor::Rect r(14, 14, 10, 10);
  EXPECT_TRUE(kst::adjustRectByProjection(map, r, 110, 140));
  expectRect(r, 10, 12, 20, 16);
}

TEST(AdjustRectTest, BorderAndOutsideRectanglesGiveFalse) {
  // A bright region that runs to the edge.
  const qor::Mat bright = likelihoodMap(30, 30, qor::Rect(0, 0, 30, 30));
  qor::Rect r(10, 10, 5, 5);
  EXPECT_FALSE(kst::adjustRectByProjection(bright, r, 110, 140));
  // A rectangle already on the border, a moderate map: nothing moves, still false.
  const qor::Mat grey = likelihoodMap(30, 30, qor::Rect(), 120);
  r = qor::Rect(0, 4, 10, 10);
  EXPECT_FALSE(kst::adjustRectByProjection(grey, r, 110, 140));
  expectRect(r, 0, 4, 10, 10);
  r = qor::Rect(4, 4, 10, 10);
  EXPECT_TRUE(kst::adjustRectByProjection(grey, r, 110, 140));
  expectRect(r, 4, 4, 10, 10);
  // Rectangles that are not inside the map are not summed.
  for (const qor::Rect& out : {qor::Rect(25, 4, 10, 10), qor::Rect(-3, 4, 10, 10), qor::Rect(4, 4, 0, 10)}) {
    r = out;
    EXPECT_FALSE(kst::adjustRectByProjection(grey, r, 110, 140));
    EXPECT_EQ(r, out);
  }
}

TEST(AdjustRectTest, ShrinkingNextToABorderSideStopsAtOneLine) {
  // A dark map: every side shrinks. Each rectangle has one side on a border, so the side facing
  // it would next test the line beyond that border.
  const qor::Mat dark = likelihoodMap(20, 20, qor::Rect());
  const struct {
    qor::Rect start, end;
  } cases[] = {
      {qor::Rect(0, 0, 2, 10), qor::Rect(0, 0, 1, 10)},
      {qor::Rect(18, 0, 2, 10), qor::Rect(19, 0, 1, 10)},
      // The right and left sides move in first, then the row facing the border.
      {qor::Rect(0, 0, 10, 2), qor::Rect(0, 0, 9, 1)},
      {qor::Rect(4, 18, 10, 2), qor::Rect(5, 19, 8, 1)},
  };
  for (const auto& c : cases) {
    qor::Rect r = c.start;
    EXPECT_FALSE(kst::adjustRectByProjection(dark, r, 110, 140));
    expectRect(r, c.end.x, c.end.y, c.end.width, c.end.height, "from " + std::to_string(c.start.x));
  }
}

}  // namespace
