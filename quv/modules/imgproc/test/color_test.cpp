/*
 * Checks channel reorders, grey-to-colour and HSV conversions against scalar rules that work out
 * each expected pixel from the source. Random images go through expectConversion, while a
 * constructed image covers the combinations on which HSV depends. The HSV rule computes its
 * quotients afresh instead of reading the library's division tables, which have a test of their
 * own. The remaining tests fix which codes, channel counts and depths are accepted, which check
 * fails first, and what happens to the destination.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "color_fixtures.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/color_tables.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using colortest::expectConversion;
using colortest::perPixel;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;

namespace {

struct Color : qortest::NoPendingError {};

// D = (S[blueIdx], S[1], S[blueIdx ^ 2]) and, for 4 channels, S[3] or 255.
Mat reorderReference(const Mat& src, int dcn, int blueIdx) {
  const int scn = src.channels();
  return perPixel<uchar, uchar>(src, CV_8UC(dcn), [=](const uchar* s, uchar* d) {
    d[0] = s[blueIdx], d[1] = s[1], d[2] = s[blueIdx ^ 2];
    // A 3-channel source has no alpha to copy, so opaque 255 is written; reading s[3] there would
    // take a byte of the next pixel.
    if (dcn == 4) d[3] = scn == 4 ? s[3] : 255;
  });
}

// The HSV rule as written, with the tables' formulas.
void hsvPixel(const uchar* s, uchar* d, int blueIdx) {
  const int b = s[blueIdx], g = s[1], r = s[blueIdx ^ 2];
  const int v = std::max({b, g, r}), diff = v - std::min({b, g, r});
  // The order of tests settles ties: red first, then green. Grey has v == r and g == b, so it
  // takes the first branch with h = 0. The offsets 2 * diff and 4 * diff place green and blue a
  // third and two thirds round the circle.
  int h = v == r ? g - b : v == g ? b - r + 2 * diff : r - g + 4 * diff;
  // 122880 is 30 * 4096, so one diff is worth 30 hue units and a full turn is 180, which fits a
  // byte. A zero diff has no quotient and uses 0.
  const int hueDiv = diff ? int(std::lround(122880.0 / diff)) : 0;
  // 1044480 is 255 * 4096, so diff == v gives full saturation: for 200 the quotient is 5222, and
  // (200 * 5222 + 2048) >> 12 = 255.
  const int satDiv = v ? int(std::lround(1044480.0 / v)) : 0;
  h = (h * hueDiv + 2048) >> 12;
  // The wrap follows the rounding, so a slightly negative hue may round to 0 and stay there. With
  // BGR (1, 0, 255) h is -482 before rounding and ends at 0; with (10, 0, 255) it is -4820, rounds
  // to -1 and becomes 179.
  if (h < 0) h += 180;
  d[0] = uchar(std::min(std::max(h, 0), 255));
  d[1] = uchar((diff * satDiv + 2048) >> 12);
  d[2] = uchar(v);
}

Mat hsvReference(const Mat& src, int blueIdx) {
  return perPixel<uchar, uchar>(src, CV_8UC3, [=](const uchar* s, uchar* d) { hsvPixel(s, d, blueIdx); });
}

TEST_F(Color, ReordersMatchTheRule) {
  struct Code {
    int code, dcn, blueIdx;
  };
  // The output channel count and order belong to the code alone, so each code is run with both 3
  // and 4 source channels, even where its name suggests one of them.
  const Code codes[] = {{COLOR_BGR2BGRA, 4, 0}, {COLOR_BGRA2BGR, 3, 0}, {COLOR_BGR2RGBA, 4, 2},
                        {COLOR_RGBA2BGR, 3, 2}, {COLOR_BGR2RGB, 3, 2},  {COLOR_BGRA2RGBA, 4, 2}};
  uint64_t seed = 10;
  for (const Code& c : codes)
    for (int scn : {3, 4})
      expectConversion(
          c.code, 0, CV_8UC(scn), CV_8UC(c.dcn),
          [&](const Mat& src) { return reorderReference(src, c.dcn, c.blueIdx); }, seed += 100);
}

TEST_F(Color, GrayToColourMatchesTheRule) {
  struct Code {
    int code, dcn, want;
  };
  // A dcn of 0 leaves the channel count to the code. A non-zero one overrides it: COLOR_GRAY2BGRA
  // with 3 yields no alpha.
  const Code codes[] = {{COLOR_GRAY2BGR, 0, 3}, {COLOR_GRAY2BGRA, 0, 4}, {COLOR_GRAY2BGR, 4, 4},
                        {COLOR_GRAY2BGRA, 3, 3}};
  uint64_t seed = 20;
  for (const Code& c : codes)
    expectConversion(
        c.code, c.dcn, CV_8UC1, CV_8UC(c.want),
        [&](const Mat& src) {
          return perPixel<uchar, uchar>(src, CV_8UC(c.want), [&](const uchar* s, uchar* d) {
            d[0] = d[1] = d[2] = s[0];
            if (c.want == 4) d[3] = 255;
          });
        },
        seed += 100);
}

TEST_F(Color, HsvMatchesTheRule) {
  uint64_t seed = 30;
  for (int scn : {3, 4})
    for (int code : {COLOR_BGR2HSV, COLOR_RGB2HSV})
      expectConversion(
          code, 0, CV_8UC(scn), CV_8UC3,
          [&](const Mat& src) { return hsvReference(src, code == COLOR_BGR2HSV ? 0 : 2); }, seed += 100);
}

// Saturation depends on (v, diff) only and hue on (diff, numerator, which channel is largest), so
// an image holding every such combination checks the conversion of every possible colour.
TEST_F(Color, HsvOfEveryValueAndHueCombination) {
  std::vector<uchar> px;
  auto add = [&px](int b, int g, int r) { px.insert(px.end(), {uchar(b), uchar(g), uchar(r)}); };
  // Red holds the maximum v and the other two share the minimum m, giving all 32896 pairs of v and
  // diff.
  for (int v = 0; v < 256; ++v)
    for (int m = 0; m <= v; ++m) add(m, m, v);
  // Hue does not depend on v, so the maximum can stay at 255. For each diff, mid runs over the
  // whole range from lo to hi, and the six orders below put each channel in each role.
  for (int d = 0; d < 256; ++d)
    for (int mid = 255 - d; mid <= 255; ++mid) {
      const int hi = 255, lo = 255 - d;
      add(hi, mid, lo), add(hi, lo, mid), add(mid, hi, lo), add(lo, hi, mid), add(mid, lo, hi), add(lo, mid, hi);
    }
  const int cols = 509;
  // Rounds up: 230272 pixels in rows of 509 need 453 rows.
  const int rows = int(px.size() / 3 + cols - 1) / cols;
  // Fills the last row with a grey that is compared like the rest. The resize must come before
  // px.data() is taken, because growing can move the storage.
  px.resize(size_t(rows) * cols * 3, 7);
  Mat src(rows, cols, CV_8UC3, px.data());
  Mat dst;
  cvtColor(src, dst, COLOR_BGR2HSV);
  EXPECT_TRUE(matEqual(dst, hsvReference(src, 0)));
}

TEST_F(Color, HsvDivisionTablesAreRoundedQuotients) {
  const HsvDivTabs& t = hsvDivTabs();
  EXPECT_EQ(t.sat[0], 0);
  EXPECT_EQ(t.hue[0], 0);
  // Index 0 is checked apart because it has no quotient. At 255 the saturation entry is exactly
  // 4096, while the hue entry is 481.88 rounded to 482.
  for (int i = 1; i < 256; ++i) {
    ASSERT_EQ(t.sat[i], int(std::lround(1044480.0 / i))) << i;
    ASSERT_EQ(t.hue[i], int(std::lround(122880.0 / i))) << i;
  }
}

TEST_F(Color, WorkedValues) {
  struct Case {
    int code;
    std::vector<uchar> in, want;
  };
  // Pure green: h = 2 * 255 = 510, and (510 * 482 + 2048) >> 12 = 60.
  const Case cases[] = {
      {COLOR_BGR2HSV, {0, 0, 255}, {0, 255, 255}},
      {COLOR_BGR2HSV, {0, 255, 0}, {60, 255, 255}},
      {COLOR_BGR2HSV, {255, 0, 0}, {120, 255, 255}},
      {COLOR_BGR2HSV, {90, 90, 90}, {0, 0, 90}},
      {COLOR_RGB2HSV, {255, 0, 0}, {0, 255, 255}},
      // Red and green both largest: red decides.
      {COLOR_BGR2HSV, {0, 200, 200}, {30, 255, 200}},
      {COLOR_BGR2BGRA, {1, 2, 3}, {1, 2, 3, 255}},
      {COLOR_BGR2BGRA, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {COLOR_BGRA2RGBA, {1, 2, 3, 4}, {3, 2, 1, 4}},
      {COLOR_BGR2RGB, {1, 2, 3, 4}, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    // Channel counts come from the lengths of the lists, so {1, 2, 3, 4} to {3, 2, 1} is a
    // 4-channel source with a 3-channel result.
    const int scn = int(c.in.size()), dcn = int(c.want.size());
    // A row long enough for the vector stretch and the tail.
    const int n = 37;
    Mat src(1, n, CV_8UC(scn));
    for (int x = 0; x < n; ++x) std::copy(c.in.begin(), c.in.end(), src.ptr(0) + x * scn);
    Mat dst;
    cvtColor(src, dst, c.code);
    // Must hold before the pixels are read, since the offsets below assume dcn bytes per pixel.
    ASSERT_EQ(dst.type(), CV_8UC(dcn));
    for (int x = 0; x < n; ++x)
      ASSERT_TRUE(std::equal(c.want.begin(), c.want.end(), dst.ptr(0) + x * dcn)) << "code " << c.code << " at " << x;
  }
}

TEST_F(Color, OnlyTheListedCodesAreAccepted) {
  const std::vector<int> accepted = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 40, 41, 44, 45};
  // The range runs past both ends of the list, so negative codes and codes just above 45 are tried
  // as well as the gaps.
  for (int code = -2; code <= 47; ++code) {
    const bool ok = std::find(accepted.begin(), accepted.end(), code) != accepted.end();
    // Codes 8 and 9 take a one-channel source; with three channels they would be refused for the
    // channel count although the code is valid.
    Mat src(2, 2, code == 8 || code == 9 ? CV_8UC1 : CV_8UC3), dst;
    src = Scalar::all(9);
    qortest::Outcome o = outcomeOf([&] { cvtColor(src, dst, code, 0); });
    if (ok) {
      EXPECT_EQ(o.code, 0) << code;
      EXPECT_EQ(dst.size(), Size(2, 2)) << code;
    } else {
      EXPECT_EQ(o.code, ERR_BAD_FLAG) << code;
      EXPECT_EQ(o.pending, ERR_BAD_FLAG) << code;
      EXPECT_EQ(o.message, "Unknown/unsupported color conversion code") << code;
      EXPECT_TRUE(dst.empty()) << code;
    }
  }
}

TEST_F(Color, ChannelsAreCheckedBeforeTheDepth) {
  struct Case {
    int type, code, dcn;
    const char* expression;
  };
  // The 16-bit 3-channel source with COLOR_GRAY2BGR breaks both rules, and the channel expression
  // must be the one reported. Elsewhere one rule is broken at a time.
  const Case cases[] = {
      {CV_8UC1, COLOR_GRAY2BGR, 2, "scn == 1 && (dcn == 3 || dcn == 4)"},
      {CV_8UC1, COLOR_GRAY2BGRA, 5, "scn == 1 && (dcn == 3 || dcn == 4)"},
      {CV_8UC3, COLOR_GRAY2BGR, 0, "scn == 1 && (dcn == 3 || dcn == 4)"},
      {CV_16UC3, COLOR_GRAY2BGR, 0, "scn == 1 && (dcn == 3 || dcn == 4)"},
      {CV_16UC1, COLOR_GRAY2BGR, 0, "depth == CV_8U"},
      {CV_8UC2, COLOR_BGR2BGRA, 0, "scn == 3 || scn == 4"},
      {CV_8UC1, COLOR_BGR2HSV, 0, "scn == 3 || scn == 4"},
      {CV_32FC1, COLOR_BGR2Lab, 0, "scn == 3 || scn == 4"},
      {CV_16UC3, COLOR_BGR2RGB, 0, "depth == CV_8U"},
      {CV_32FC3, COLOR_BGR2HSV, 0, "depth == CV_8U"},
      {CV_16UC3, COLOR_BGR2Lab, 0, "depth == CV_8U || depth == CV_32F"},
      {CV_64FC4, COLOR_RGB2Lab, 0, "depth == CV_8U || depth == CV_32F"},
  };
  for (const Case& c : cases) {
    // The destination starts with storage of its own, so an unchanged data pointer shows that the
    // refusal came before any reallocation.
    Mat src(3, 3, c.type), dst(1, 1, CV_8UC1);
    src = Scalar::all(0);
    const uchar* before = dst.data;
    qortest::Outcome o = outcomeOf([&] { cvtColor(src, dst, c.code, c.dcn); });
    EXPECT_EQ(o.code, ERR_CHECK_FAILED) << c.code;
    EXPECT_EQ(o.expression, c.expression) << "type " << c.type << " code " << c.code;
    EXPECT_EQ(dst.data, before);
  }
}

// Only the grey-to-colour codes read dcn.
TEST_F(Color, OtherCodesIgnoreDcn) {
  // Each dcn passed below disagrees with the code's own channel count. dst is reused, so each call
  // must also give it a new type.
  Mat src = matOf<uchar>(1, 1, {1, 2, 3}, 3), dst;
  cvtColor(src, dst, COLOR_BGR2BGRA, 3);
  EXPECT_EQ(dst.type(), CV_8UC4);
  cvtColor(src, dst, COLOR_BGR2HSV, 4);
  EXPECT_EQ(dst.type(), CV_8UC3);
  cvtColor(src, dst, COLOR_BGR2GRAY, 7);
  EXPECT_EQ(dst.type(), CV_8UC1);
}

TEST_F(Color, EmptySourcesGiveEmptyDestinations) {
  struct Case {
    int stype, code, dtype;
  };
  const Case cases[] = {{CV_8UC3, COLOR_BGR2BGRA, CV_8UC4},
                        {CV_8UC1, COLOR_GRAY2BGR, CV_8UC3},
                        {CV_8UC4, COLOR_BGR2HSV, CV_8UC3},
                        {CV_32FC3, COLOR_BGR2Lab, CV_32FC3}};
  for (const Case& c : cases) {
    // No rows but six columns: the width must survive, so the expected size is (6, 0), and the
    // type still follows the code.
    Mat src(0, 6, c.stype), dst;
    cvtColor(src, dst, c.code);
    EXPECT_EQ(dst.size(), Size(6, 0));
    EXPECT_EQ(dst.type(), c.dtype);
  }
}

}  // namespace
