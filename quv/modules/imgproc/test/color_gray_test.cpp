/*
 * Checks the conversion of three- and four-channel 8-bit images to grey against the integer
 * formula in grayReference. Random images of many widths and one large striped image go through
 * that reference, while a table of known colours pins single results without it. The remaining
 * tests cover empty images, and sources or codes that must be refused without touching the
 * destination.
 */
#include <gtest/gtest.h>

#include <string>

#include "color_fixtures.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using colortest::GuardedMat;
using colortest::perPixel;
using colortest::randomView;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct Gray : qortest::NoPendingError {};

// blueIdx is the channel holding blue: 0 when blue comes first, 2 when red does.
struct GrayCode {
  int code, blueIdx;
};
const GrayCode kGrayCodes[] = {
    {COLOR_BGR2GRAY, 0}, {COLOR_RGB2GRAY, 2}, {COLOR_BGRA2GRAY, 0}, {COLOR_RGBA2GRAY, 2}};

// The rule as written: (1868·B + 9617·G + 4899·R + 8192) >> 14.
Mat grayReference(const Mat& src, int blueIdx) {
  return perPixel<uchar, uchar>(src, CV_8UC1, [blueIdx](const uchar* s, uchar* d) {
    // XOR with 2 swaps 0 and 2, so red is at the end opposite blue. The weights add up to 16384,
    // which is 1 << 14, so white stays exactly 255, and the 8192 rounds to nearest.
    const int b = s[blueIdx], g = s[1], r = s[blueIdx ^ 2];
    *d = uchar((1868 * b + 9617 * g + 4899 * r + 8192) >> 14);
  });
}

TEST_F(Gray, EveryRowWidthMatchesTheRule) {
  uint64_t seed = 1;
  // Every code runs with both channel counts, so the source decides the pixel size and not the
  // code.
  for (int scn : {3, 4})
    for (const GrayCode& c : kGrayCodes)
      colortest::expectConversion(
          c.code, 0, CV_8UC(scn), CV_8UC1, [&](const Mat& src) { return grayReference(src, c.blueIdx); },
          seed += 100);
}

TEST_F(Gray, WorkedValuesAtEveryPositionOfARow) {
  struct Case {
    int code;
    uchar p0, p1, p2;
    uchar want;
  };
  // Full red gives (4899 * 255 + 8192) >> 14 = 76 and full blue (1868 * 255 + 8192) >> 14 = 29, so
  // a mix-up of the channel order shows at once.
  const Case cases[] = {
      {COLOR_BGR2GRAY, 255, 255, 255, 255}, {COLOR_BGR2GRAY, 0, 0, 0, 0},
      {COLOR_BGR2GRAY, 0, 0, 255, 76},      {COLOR_RGB2GRAY, 0, 0, 255, 29},
      {COLOR_BGR2GRAY, 255, 0, 0, 29},      {COLOR_BGR2GRAY, 0, 255, 0, 150},
      {COLOR_BGRA2GRAY, 0, 0, 255, 76},     {COLOR_RGBA2GRAY, 0, 0, 255, 29},
  };
  for (const Case& c : cases)
    for (int scn : {3, 4}) {
      Mat src(1, 40, CV_8UC(scn));
      for (int x = 0; x < 40; ++x) {
        uchar* p = src.ptr(0) + x * scn;
        p[0] = c.p0, p[1] = c.p1, p[2] = c.p2;
        // The fourth channel varies along the row and must have no effect on the result.
        if (scn == 4) p[3] = uchar(x * 7);
      }
      Mat dst;
      cvtColor(src, dst, c.code, 0);
      for (int x = 0; x < 40; ++x)
        ASSERT_EQ(int(dst.at<uchar>(0, x)), int(c.want))
            << "code " << c.code << " scn " << scn << " pixel (" << int(c.p0) << ", " << int(c.p1) << ", "
            << int(c.p2) << ") at " << x;
    }
}

// 640x480 runs in four stripes on four CPUs; the rows of every stripe come out as on one thread.
TEST_F(Gray, StripedImageMatchesTheRule) {
  qortest::ScopedCpuCount cpus(4);
  GuardedMat src = randomView(480, 640, CV_8UC3, 77);
  Mat dst;
  cvtColor(src.view, dst, COLOR_BGR2GRAY, 0);
  EXPECT_TRUE(matEqual(dst, grayReference(src.view, 0)));
}

TEST_F(Gray, EmptySourceGivesEmptyDestination) {
  // Sizes with only one side zero must keep the other side, and the type is set even without
  // elements.
  for (Size sz : {Size(0, 0), Size(5, 0), Size(0, 4)}) {
    Mat src(sz, CV_8UC3), dst;
    cvtColor(src, dst, COLOR_BGR2GRAY, 0);
    EXPECT_EQ(dst.size(), sz);
    EXPECT_EQ(dst.type(), CV_8UC1);
  }
}

TEST_F(Gray, RefusedSourcesAndCodesLeaveTheDestination) {
  struct Case {
    int type, code;
    int failure;
    const char* expression;
  };
  const Case cases[] = {
      {CV_8UC1, COLOR_BGR2GRAY, ERR_CHECK_FAILED, "scn == 3 || scn == 4"},
      {CV_8UC2, COLOR_RGBA2GRAY, ERR_CHECK_FAILED, "scn == 3 || scn == 4"},
      // Channels are tested before the depth.
      {CV_16UC1, COLOR_BGR2GRAY, ERR_CHECK_FAILED, "scn == 3 || scn == 4"},
      {CV_16UC3, COLOR_BGR2GRAY, ERR_CHECK_FAILED, "depth == CV_8U"},
      {CV_32FC4, COLOR_BGRA2GRAY, ERR_CHECK_FAILED, "depth == CV_8U"},
      {CV_8UC3, 12, ERR_BAD_FLAG, ""},
      {CV_8UC3, 46, ERR_BAD_FLAG, ""},
      {CV_8UC3, -1, ERR_BAD_FLAG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
    // The destination differs in size from the source, so creating it before the refusal would
    // change both its size and its address.
    Mat src(4, 4, c.type), dst(2, 2, CV_8UC1);
    src = Scalar::all(0);
    const uchar* before = dst.data;
    qortest::Outcome o = outcomeOf([&] { cvtColor(src, dst, c.code, 0); });
    EXPECT_EQ(o.code, c.failure);
    EXPECT_EQ(o.pending, c.failure);
    EXPECT_EQ(o.expression, c.expression);
    if (c.failure == ERR_BAD_FLAG) {
      EXPECT_EQ(o.message, "Unknown/unsupported color conversion code");
    }
    EXPECT_EQ(dst.data, before);
    EXPECT_EQ(dst.size(), Size(2, 2));
  }
}

}  // namespace
