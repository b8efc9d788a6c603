/*
 * Checks threshold against a scalar rule on 8-bit, 32-bit integer and float matrices. The random
 * tests hand expectThreshold a callback that runs reference, and so ruleOf, with the threshold and
 * maximum already converted to the element type. expectThreshold then compares that result with
 * threshold's output for several memory layouts. The worked-value tests cover what those callbacks
 * take for granted: rounding, saturation and the returned threshold. The rest pin down the Otsu
 * choice, the error codes and what becomes of the destination on failure or empty input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "color_fixtures.hpp"
#include "quv/imgproc/thresh.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using colortest::GuardedMat;
using colortest::randomView;
using colortest::rowWidths;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::packedCopy;

namespace {

struct Thresh : qortest::NoPendingError {};

const int kRules[] = {THRESH_BINARY, THRESH_BINARY_INV, THRESH_TRUNC, THRESH_TOZERO, THRESH_TOZERO_INV};

// The table of rules as written, for one value; comparisons are ordered, so NaN is not above t.
template <typename T>
T ruleOf(int rule, T s, T t, T m) {
  // Strictly above: with t = 100, a value of 100 takes the "not above" branch, so THRESH_BINARY
  // gives 0 for it and THRESH_TOZERO_INV keeps it. A NaN source takes the same branch, so
  // THRESH_TRUNC passes it through.
  const bool gt = s > t;
  switch (rule) {
    case THRESH_BINARY: return gt ? m : T(0);
    case THRESH_BINARY_INV: return gt ? T(0) : m;
    case THRESH_TRUNC: return gt ? t : s;
    case THRESH_TOZERO: return gt ? s : T(0);
    default: return gt ? T(0) : s;
  }
}

template <typename T>
Mat reference(const Mat& src, int rule, T t, T m) {
  Mat d(src.rows, src.cols, src.type());
  // The rule applies to single elements, not pixels: 7 columns of 3 channels give 21 independent
  // comparisons per row.
  const int n = src.cols * src.channels();
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < n; ++x) d.ptr<T>(y)[x] = ruleOf<T>(rule, src.ptr<T>(y)[x], t, m);
  return d;
}

// threshold against want on three rows of every width: continuous and with gaps between rows,
// into a new matrix, into a view of the right size and type, and in place.
void expectThreshold(int type, double thresh, double maxval, int rule, const std::function<Mat(const Mat&)>& want,
                     uint64_t seed) {
  for (int w : rowWidths()) {
    SCOPED_TRACE(testing::Message() << "type " << type << " rule " << rule << " thresh " << thresh << " width "
                                    << w);
    GuardedMat src = randomView(3, w, type, seed++);
    // Taken before the first call, because it serves as the input of the reference, as the second
    // source layout, and as the proof that the source stays unwritten until the in-place step.
    const Mat before = packedCopy(src.view);
    const Mat ref = want(before);

    for (const Mat& s : {src.view, before}) {
      Mat fresh;
      threshold(s, fresh, thresh, maxval, rule);
      EXPECT_TRUE(matEqual(fresh, ref)) << (s.isContinuous() ? "continuous" : "rows apart");
    }
    EXPECT_TRUE(matEqual(src.view, before)) << "the source was written";

    // The destination already has the right size and type, so the result must land inside the view
    // and leave the memory around it as it was.
    GuardedMat dst(3, w, type);
    threshold(src.view, dst.view, thresh, maxval, rule);
    EXPECT_TRUE(matEqual(dst.view, ref));
    EXPECT_TRUE(dst.outsideIntact());

    // Must come last: it overwrites the source that the earlier steps read. The reference stays
    // valid because it was computed from the packed copy.
    threshold(src.view, src.view, thresh, maxval, rule);
    EXPECT_TRUE(matEqual(src.view, ref)) << "in place";
    EXPECT_TRUE(src.outsideIntact());
  }
}

TEST_F(Thresh, EightBitRowsMatchTheRules) {
  uint64_t seed = 1;
  for (int cn : {1, 3})
    for (int rule : kRules)
      for (int t : {0, 1, 127, 128, 200, 254}) {
        // Stays within 0..255, so converting it to uchar loses nothing: t = 0 gives 3, t = 127
        // gives 892 % 256 = 124. Rounding and saturation are left to the worked values.
        const int m = (t * 7 + 3) % 256;
        expectThreshold(
            CV_8UC(cn), t, m, rule, [&](const Mat& s) { return reference<uchar>(s, rule, uchar(t), uchar(m)); },
            seed += 50);
      }
}

// The thresholds are whole and fit an int, so the casts in the callback are exact. The extremes
// matter: nothing is above 2147483647, and everything except INT_MIN is above -2147483648.
TEST_F(Thresh, IntegerRowsMatchTheRules) {
  uint64_t seed = 2;
  for (int cn : {1, 3})
    for (int rule : kRules)
      for (double t : {0.0, -1.0, 1e9, -1e9, 2147483647.0, -2147483648.0}) {
        const double m = -12345.0;
        expectThreshold(
            CV_32SC(cn), t, m, rule, [&](const Mat& s) { return reference<int>(s, rule, int(t), int(m)); },
            seed += 50);
      }
}

TEST_F(Thresh, FloatRowsMatchTheRules) {
  uint64_t seed = 3;
  // Zeros of both signs, a subnormal and the ends of [0, 1], which the source values often hit.
  // NaN of either sign: no value is above it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The subnormals would expose a kernel that flushes them to zero: 0 is above -1e-40f, but is not
  // above a threshold flushed to zero.
  const float ts[] = {0.5f, 0.f, -0.f, 1e-40f, -1e-40f, 1.f, 0.04045f, nan, std::copysign(nan, -1.f)};
  for (int cn : {1, 3})
    for (int rule : kRules)
      for (float t : ts) {
        const float m = 2.5f;
        expectThreshold(
            CV_32FC(cn), t, m, rule, [&](const Mat& s) { return reference<float>(s, rule, t, m); }, seed += 50);
      }
}

// Above 1.5 x 65536 elements the rows run in stripes.
TEST_F(Thresh, StripedImageMatchesTheRule) {
  qortest::ScopedCpuCount cpus(4);
  // 400 x 480 is 192000 elements, past the limit of 98304.
  const GuardedMat src = randomView(400, 480, CV_8UC1, 5);
  Mat dst;
  // The fractional threshold is floored for 8-bit data, so 99.5 acts as 99 and is returned as 99;
  // the reference therefore uses 99 too.
  EXPECT_EQ(threshold(src.view, dst, 99.5, 200, THRESH_BINARY), 99);
  EXPECT_TRUE(matEqual(dst, reference<uchar>(src.view, THRESH_BINARY, 99, 200)));
}

// A row of every 8-bit value.
Mat allValues() {
  Mat m(1, 256, CV_8UC1);
  for (int i = 0; i < 256; ++i) m.ptr(0)[i] = uchar(i);
  return m;
}

TEST_F(Thresh, EightBitWorkedValues) {
  struct Case {
    double thresh, maxval;
    int rule;
    double returned;
    // The result of every value 0..255: a function of the value.
    std::function<int(int)> want;
  };
  // The threshold is floored and returned without being clamped to 0..255: -0.5 becomes -1, which
  // every value is above. The maximum is rounded and saturated, so 126.5 gives 127, 127.5 gives
  // 128, 300 gives 255 and -5 gives 0. At 255 or more nothing is above the threshold, and below 0
  // everything is. THRESH_TRUNC at -1 gives 0 because the result saturates. A NaN threshold acts
  // as 0.
  const Case cases[] = {
      {254, 0, THRESH_TOZERO, 254, [](int s) { return s == 255 ? 255 : 0; }},
      {100.7, 1, THRESH_BINARY, 100, [](int s) { return s > 100 ? 1 : 0; }},
      {-0.5, 9, THRESH_BINARY, -1, [](int) { return 9; }},
      {10, 300, THRESH_BINARY, 10, [](int s) { return s > 10 ? 255 : 0; }},
      {10, -5, THRESH_BINARY_INV, 10, [](int) { return 0; }},
      {10, 127.5, THRESH_BINARY, 10, [](int s) { return s > 10 ? 128 : 0; }},
      {10, 126.5, THRESH_BINARY, 10, [](int s) { return s > 10 ? 127 : 0; }},
      {255, 7, THRESH_TRUNC, 255, [](int s) { return s; }},
      {255, 7, THRESH_TOZERO, 255, [](int) { return 0; }},
      {255, 7, THRESH_BINARY_INV, 255, [](int) { return 7; }},
      {255, 7, THRESH_BINARY, 255, [](int) { return 0; }},
      {255, 7, THRESH_TOZERO_INV, 255, [](int s) { return s; }},
      {-1, 7, THRESH_TRUNC, -1, [](int) { return 0; }},
      {-1, 7, THRESH_TOZERO, -1, [](int s) { return s; }},
      {-1, 7, THRESH_TOZERO_INV, -1, [](int) { return 0; }},
      {-1, 7, THRESH_BINARY_INV, -1, [](int) { return 0; }},
      {1e300, 7, THRESH_BINARY_INV, 2147483647.0, [](int) { return 7; }},
      {std::nan(""), 7, THRESH_BINARY, 0, [](int s) { return s > 0 ? 7 : 0; }},
      // Rule values 5 to 7 copy when no comparison is needed.
      {300, 7, 5, 300, [](int s) { return s; }},
      {-3, 7, 7, -3, [](int s) { return s; }},
      // Other bits of the type are ignored.
      {100, 1, THRESH_BINARY | 16, 100, [](int s) { return s > 100 ? 1 : 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "thresh " << c.thresh << " maxval " << c.maxval << " rule " << c.rule);
    Mat dst;
    EXPECT_EQ(threshold(allValues(), dst, c.thresh, c.maxval, c.rule), c.returned);
    ASSERT_EQ(dst.type(), CV_8UC1);
    // Column s of the source holds the value s, so the column number is also the argument of the
    // expected function.
    for (int s = 0; s < 256; ++s) ASSERT_EQ(int(dst.ptr(0)[s]), c.want(s)) << "value " << s;
  }
}

TEST_F(Thresh, OtherDepthsWorkedValues) {
  Mat i32 = matOf<int>(1, 4, {-3, -2, -1, 0}), d;
  // Integer data truncates toward zero instead of flooring: -2.7 compares as -2, so the element -2
  // is not above it and gives 0, where a floor to -3 would give 5. The maximum 5.9 likewise
  // becomes 5. The returned threshold stays -2.7.
  EXPECT_EQ(threshold(i32, d, -2.7, 5.9, THRESH_BINARY), -2.7);
  EXPECT_TRUE(matEqual(d, matOf<int>(1, 4, {0, 0, 5, 5})));
  // Out-of-range arguments saturate: -1e20 compares as INT_MIN, which INT_MIN itself is not above,
  // and 1e20 writes INT_MAX.
  EXPECT_EQ(threshold(matOf<int>(1, 2, {INT_MIN, INT_MAX}), d, -1e20, 1e20, THRESH_BINARY), -1e20);
  EXPECT_TRUE(matEqual(d, matOf<int>(1, 2, {0, INT_MAX})));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  Mat f32 = matOf<float>(1, 3, {0.75f, 0.25f, nan});
  EXPECT_EQ(threshold(f32, d, 0.5, 0, THRESH_TRUNC), 0.5);
  EXPECT_EQ(d.at<float>(0, 0), 0.5f);
  EXPECT_EQ(d.at<float>(0, 1), 0.25f);
  // NaN compares unequal to itself, so it needs its own check.
  EXPECT_TRUE(std::isnan(d.at<float>(0, 2)));
  threshold(f32, d, 0.5, 3, THRESH_BINARY);
  EXPECT_TRUE(matEqual(d, matOf<float>(1, 3, {3.f, 0.f, 0.f})));
}

TEST_F(Thresh, OtsuThreshold) {
  struct Case {
    std::vector<std::pair<int, int>> counts;  // value, number of elements
    double want;
  };
  // The result is the lowest value that gives the best split. With only 10 and 200 present, every
  // threshold from 10 to 199 separates them equally and 10 is chosen. A single value has no split
  // into two classes, so the answer is 0.
  const Case cases[] = {
      {{{77, 40}}, 0},
      {{{10, 20}, {200, 20}}, 10},
      {{{10, 5}, {200, 35}}, 10},
      // 25% at 0, 25% at 100, 50% at 200: splitting after 100 separates best.
      {{{0, 10}, {100, 10}, {200, 20}}, 100},
      {{{0, 20}, {100, 10}, {200, 10}}, 0},
      // Classes mirrored about 66 have equal variances but for rounding, which decides: the square
      // of the mean difference is formed before it multiplies q1 q2 (the other order picks 8).
      {{{8, 1}, {66, 8}, {124, 1}}, 66},
  };
  for (const Case& c : cases) {
    std::vector<uchar> v;
    for (auto [value, count] : c.counts) v.insert(v.end(), size_t(count), uchar(value));
    // The counts in each case add up to a multiple of 5 (40 or 10), so the five rows hold every
    // element. The matrix uses the vector's memory, which must outlive it.
    Mat src(5, int(v.size() / 5), CV_8UC1, v.data()), dst;
    EXPECT_EQ(threshold(src, dst, 0, 255, THRESH_BINARY | THRESH_OTSU), c.want);
    EXPECT_TRUE(matEqual(dst, reference<uchar>(src, THRESH_BINARY, uchar(c.want), 255)));
    // A view with gaps between its rows counts the same elements.
    GuardedMat g(src.rows, src.cols, CV_8UC1);
    src.copyTo(g.view);
    EXPECT_EQ(threshold(g.view, dst, 0, 255, THRESH_TOZERO | THRESH_OTSU), c.want);
  }
}

TEST_F(Thresh, Failures) {
  struct Case {
    int type;
    double thresh;
    int rule;
    int code;
    const char* text;  // expression or message
  };
  // Rule values 5 to 7 fail here because these thresholds need a comparison; the same rule 5 with
  // threshold 300 on 8-bit data only copies. For float data even 1e9 needs one.
  const Case cases[] = {
      {CV_8UC3, 0, THRESH_BINARY | THRESH_OTSU, ERR_CHECK_FAILED, "src.type() == CV_8UC1"},
      {CV_32FC1, 0, THRESH_OTSU, ERR_CHECK_FAILED, "src.type() == CV_8UC1"},
      {CV_16UC1, 0, THRESH_BINARY, ERR_UNSUPPORTED_FORMAT, ""},
      {CV_64FC1, 0, THRESH_BINARY, ERR_UNSUPPORTED_FORMAT, ""},
      {CV_8UC1, 100, 5, ERR_BAD_ARGUMENT, "Unknown threshold type"},
      {CV_8UC3, 0, 7, ERR_BAD_ARGUMENT, "Unknown threshold type"},
      {CV_32SC1, 100, 6, ERR_BAD_ARGUMENT, "Unknown threshold type"},
      {CV_32FC1, 1e9, 5, ERR_BAD_ARGUMENT, "Unknown threshold type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " rule " << c.rule);
    // Large enough for several stripes: the failure comes once, from the caller, before any row.
    qortest::ScopedCpuCount cpus(4);
    Mat src(400, 480, c.type), dst(400, 480, c.type);
    src = Scalar::all(200);
    // A known fill, with the size and type already right, shows that a refused call leaves the
    // destination's contents alone.
    dst = Scalar::all(3);
    const Mat before = packedCopy(dst);
    qortest::Outcome o = outcomeOf([&] { threshold(src, dst, c.thresh, 50, c.rule); });
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.pending, c.code);
    EXPECT_EQ(c.code == ERR_CHECK_FAILED ? o.expression : o.message, c.text);
    EXPECT_TRUE(matEqual(dst, before));
  }
  // An unsupported depth fails after dst is made.
  Mat src(2, 3, CV_16UC2), dst;
  src = Scalar::all(0);
  EXPECT_EQ(outcomeOf([&] { threshold(src, dst, 0, 0, THRESH_BINARY); }).code, ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(dst.size(), Size(3, 2));
  EXPECT_EQ(dst.type(), CV_16UC2);
}

TEST_F(Thresh, EmptySourceGivesEmptyDestination) {
  for (int type : {CV_8UC1, CV_8UC3, CV_32SC1, CV_32FC2})
    for (int rule : {THRESH_BINARY, THRESH_TRUNC})
      for (double t : {-5.5, 100.5, 300.0}) {
        Mat src(0, 7, type), dst;
        const double r = threshold(src, dst, t, 1, rule);
        // The returned threshold follows the depth even with no elements: -5.5 comes back as -6
        // for 8-bit data and as -5.5 for the others.
        EXPECT_EQ(r, CV_GET_DEPTH(type) == CV_8U ? std::floor(t) : t);
        EXPECT_EQ(dst.size(), Size(7, 0));
        EXPECT_EQ(dst.type(), type);
      }
  Mat src(3, 0, CV_8UC1), dst;
  EXPECT_EQ(threshold(src, dst, 9, 1, THRESH_BINARY | THRESH_OTSU), 0);
  EXPECT_EQ(dst.size(), Size(0, 3));
}

}  // namespace
