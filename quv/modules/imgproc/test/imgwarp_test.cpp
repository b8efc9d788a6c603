// Affine and perspective warps: every pixel against a scalar statement of the rule (positions built
// per stripe, four-lane groups computed as ARMv7 lanes compute them with the emulated reciprocal
// estimate, the last columns in plain float), the worked cases of the rule, and the refusals.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/neon_exact.h"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/imgwarp.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::Mat;
using qor::Size;
using qor::uchar;
using qortest::matEqual;
using qortest::matOf;
namespace ne = qor::neon_exact;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

int floorSat(float x) {
  if (x != x) return 0;
  const double f = std::floor(double(x));
  return f >= 2147483647.0 ? INT_MAX : f <= -2147483648.0 ? INT_MIN : int(f);
}
int truncSat(float x) {
  if (x != x) return 0;
  const double t = std::trunc(double(x));
  return t >= 2147483647.0 ? INT_MAX : t <= -2147483648.0 ? INT_MIN : int(t);
}

struct Rule {
  const Mat& src;
  int interp, borderType;
  double value;
  bool persp;

  uchar raise(uchar v) const { return persp && v == 0 ? 1 : v; }
  uchar at(int y, int x) const { return src.at<uchar>(y, x); }

  // The border rule at (x, y) outside the source; false leaves the pixel.
  bool outside(int x, int y, uchar& out) const {
    if (borderType == qor::BORDER_CONSTANT) {
      out = value <= 0 || value != value ? 0 : value >= 4294967295.0 ? 255 : uchar(uint32_t(value));
      return true;
    }
    if (borderType == qor::BORDER_TRANSPARENT) return false;
    if (x < 0 || x >= src.cols) x = qor::borderInterpolate(x, src.cols, borderType);
    if (y < 0 || y >= src.rows) y = qor::borderInterpolate(y, src.rows, borderType);
    out = raise(at(y, x));
    return true;
  }

  // Samples position (X, Y); in a group of four the nearest position truncates and the lanes are
  // flushed, in the last columns it rounds.
  bool sample(float X, float Y, bool group, uchar& out) const {
    if (interp == qor::INTER_NEAREST) {
      const int ix = group ? truncSat(X) : qor::roundHalfAway(X), iy = group ? truncSat(Y) : qor::roundHalfAway(Y);
      if (ix >= 0 && ix < src.cols && iy >= 0 && iy < src.rows) {
        out = raise(at(iy, ix));
        return true;
      }
      return outside(ix, iy, out);
    }
    if (group) X = ne::flush(X), Y = ne::flush(Y);
    const int sx = floorSat(X), sy = floorSat(Y);
    if (sx < 0 || sx >= src.cols || sy < 0 || sy >= src.rows) return outside(sx, sy, out);
    const float xm = float(src.cols - 1), ym = float(src.rows - 1);
    // min(X, cols - 1) keeps a NaN, whose weight rounds to 0.
    const int a = qor::roundHalfAway(((std::isnan(X) ? X : std::fmin(X, xm)) - float(sx)) * 2048.f);
    const int b = qor::roundHalfAway(((std::isnan(Y) ? Y : std::fmin(Y, ym)) - float(sy)) * 2048.f);
    const int x1 = std::min(sx + 1, src.cols - 1), y1 = std::min(sy + 1, src.rows - 1);
    const int t0 = ((2048 - a) * at(sy, sx) + a * at(sy, x1)) >> 11;
    const int t1 = ((2048 - a) * at(y1, sx) + a * at(y1, x1)) >> 11;
    out = raise(uchar(((2048 - b) * t0 + b * t1) >> 11));
    return true;
  }
};

// The four lanes of the first group of a row starting at v, with per-pixel step a: v, v + a,
// v + (a + a), v + 3a; each further group adds 4a to every lane, in ARMv7 lane arithmetic.
struct LaneRow {
  float lane[4];
  float step4;
  LaneRow(float v, float a) : step4(4.f * a) {
    const float off[4] = {0.f, a, a + a, 3.f * a};
    lane[0] = v;
    for (int k = 1; k < 4; ++k) lane[k] = ne::add(v, off[k]);
  }
  void next() {
    for (float& l : lane) l = ne::add(l, step4);
  }
};

// The warp as stated, into a copy of before, with the destination rows cut into the given stripes.
Mat modelWarp(const Mat& src, const Mat& M, const Mat& before, int interp, int border, double value, bool persp,
              int stripes) {
  Mat Mf, inv;
  M.convertTo(Mf, CV_32F);
  if (persp)
    qor::invert(Mf, inv, qor::DECOMP_LU);
  else
    qor::invertAffineTransform(Mf, inv);
  const float* m = inv.ptr<float>();
  Mat dst;
  before.copyTo(dst);
  const Rule rule{src, interp, border, value, persp};
  const int cols = dst.cols, groups = cols > 4 ? (cols - 5) / 4 + 1 : 0;
  for (int i = 0; i < stripes; ++i) {
    const qor::Range rows = qor::parallelStripe(qor::Range(0, dst.rows), stripes, i);
    float X0 = m[2] + float(rows.start) * m[1], Y0 = m[5] + float(rows.start) * m[4];
    float W0 = persp ? m[8] + float(rows.start) * m[7] : 1.f;
    for (int y = rows.start; y < rows.end; ++y) {
      float tX = X0 + float(4 * groups) * m[0], tY = Y0 + float(4 * groups) * m[3];
      float tW = persp ? W0 + float(4 * groups) * m[6] : 1.f;
      LaneRow lx(X0, m[0]), ly(Y0, m[3]), lw(W0, persp ? m[6] : 0.f);
      for (int x = 0; x < cols; ++x) {
        float X, Y;
        const bool group = x < 4 * groups;
        if (group) {
          if (x > 0 && x % 4 == 0) lx.next(), ly.next(), lw.next();
          X = lx.lane[x % 4];
          Y = ly.lane[x % 4];
          if (persp) {
            const float W = lw.lane[x % 4];
            const float r = ne::recpe(W);
            X = W == 0 ? 0.f : ne::mul(X, r);
            Y = W == 0 ? 0.f : ne::mul(Y, r);
          }
        } else {
          X = tX, Y = tY;
          if (persp) {
            X = tW == 0 ? 0.f : (1.f / tW) * tX;
            Y = tW == 0 ? 0.f : (1.f / tW) * tY;
            tW = tW + m[6];
          }
          tX = tX + m[0], tY = tY + m[3];
        }
        uchar v;
        if (rule.sample(X, Y, group, v)) dst.at<uchar>(y, x) = v;
      }
      X0 = X0 + m[1], Y0 = Y0 + m[4];
      if (persp) W0 = W0 + m[7];
    }
  }
  return dst;
}

int stripesFor(Size dsize) {
  return qor::parallelStripeCount(dsize.height, double((unsigned(dsize.height) * unsigned(dsize.width)) >> 16),
                                  qor::getNumberOfCPUs());
}

void runWarp(bool persp, const Mat& src, Mat& dst, const Mat& M, Size dsize, int interp, int border, double value) {
  if (persp)
    qor::warpPerspective(src, dst, M, dsize, interp, border, qor::Scalar(value));
  else
    qor::warpAffine(src, dst, M, dsize, interp, border, qor::Scalar(value));
}

Mat affine(double angle, double scale, double tx, double ty) {
  const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
  return matOf<double>(2, 3, {c, -s, tx, s, c, ty});
}

struct MatrixCase {
  const char* what;
  bool persp;
  Mat M;
};

std::vector<MatrixCase> matrixCases() {
  return {
      {"rotation and zoom", false, affine(0.3, 1.7, -12.5, 4.25)},
      {"shrink past the edges", false, affine(-1.1, 0.45, 30.0, -3.0)},
      {"float matrix, mirror", false, matOf<float>(2, 3, {-1.f, 0.f, 35.f, 0.f, 1.f, -2.5f})},
      {"an infinite entry", false, matOf<float>(2, 3, {kInf, 0.f, 0.f, 0.f, 1.f, 0.f})},
      {"perspective", true, matOf<double>(3, 3, {1.2, 0.1, -3.0, -0.05, 0.9, 2.0, 0.004, -0.002, 1.0})},
      {"perspective, W crosses zero", true, matOf<double>(3, 3, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, -0.08, 0.01, 1.0})},
      {"perspective, identity", true, matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})},
  };
}

// Groups and the last columns meet at every position; all border rules; positions inside, outside,
// huge and NaN; a source that is a view of a larger image.
TEST(Warp, MatchesTheRule) {
  Mat parent = qortest::randomMat(40, 50, CV_8UC1, 11);
  for (int y = 0; y < 40; y += 7) parent.row(y) = qor::Scalar(0);
  const Mat src = parent(qor::Rect(3, 2, 41, 31));
  for (const MatrixCase& c : matrixCases())
    for (int w : {1, 3, 4, 5, 8, 9, 12, 13, 56, 67})
      for (int interp : {qor::INTER_NEAREST, qor::INTER_LINEAR})
        for (int border : {0, 1, 2, 3, 4, 5}) {
          SCOPED_TRACE(::testing::Message() << c.what << ", width " << w << ", interpolation " << interp << ", border "
                                            << border);
          const Size dsize(w, 9);
          const Mat before = qortest::randomMat(dsize.height, w, CV_8UC1, uint64_t(w));
          Mat dst;
          before.copyTo(dst);
          runWarp(c.persp, src, dst, c.M, dsize, interp, border, 300.0);
          EXPECT_TRUE(matEqual(dst, modelWarp(src, c.M, before, interp, border, 300.0, c.persp, 1)));
        }
}

// Around x = 3000 one unit in the last place of a float position is 1/4096 of a pixel, the size of
// a weight step, so a position rounded once more or once less than the rule says changes weights.
TEST(Warp, MatchesTheRuleWhereOneUlpShows) {
  const Mat src = qortest::randomMat(64, 4200, CV_8UC1, 12);
  Mat toAffine, toPersp;
  qor::invertAffineTransform(matOf<float>(2, 3, {0.9f, 0.37f, 2100.3f, 0.013f, 0.0191f, 1.1f}), toAffine);
  qor::invert(matOf<float>(3, 3, {0.9f, 0.37f, 2100.3f, 0.013f, 0.0191f, 1.1f, 1e-5f, 3e-6f, 0.93f}), toPersp);
  const MatrixCase cases[] = {{"affine", false, toAffine}, {"perspective", true, toPersp}};
  for (const MatrixCase& c : cases)
    for (int w : {13, 6}) {
      const Mat before = Mat(3000, w, CV_8UC1) = qor::Scalar(0);
      Mat dst;
      runWarp(c.persp, src, dst, c.M, before.size(), qor::INTER_LINEAR, qor::BORDER_REPLICATE, 0);
      EXPECT_TRUE(matEqual(dst, modelWarp(src, c.M, before, qor::INTER_LINEAR, qor::BORDER_REPLICATE, 0, c.persp, 1)))
          << c.what << ", width " << w;
    }
}

// Stripes start their positions afresh, so large destinations depend on where the stripes start.
TEST(Warp, StripesStartTheirOwnPositions) {
  const qortest::ScopedCpuCount cpus(4);
  const Mat src = qortest::randomMat(120, 160, CV_8UC1, 3);
  const Size dsize(403, 330);  // 132990 pixels: two stripes
  ASSERT_EQ(stripesFor(dsize), 2);
  const Mat before = Mat(dsize, CV_8UC1) = qor::Scalar(0);
  for (const MatrixCase& c : matrixCases()) {
    const int interp = c.persp ? qor::INTER_NEAREST : qor::INTER_LINEAR;
    Mat dst;
    runWarp(c.persp, src, dst, c.M, dsize, interp, qor::BORDER_REFLECT_101, 0);
    EXPECT_TRUE(matEqual(dst, modelWarp(src, c.M, before, interp, qor::BORDER_REFLECT_101, 0, c.persp, 2))) << c.what;
  }
  // The second stripe's positions differ from those one stripe would reach by adding row steps.
  const Mat rotation = matrixCases()[0].M;
  EXPECT_FALSE(matEqual(modelWarp(src, rotation, before, qor::INTER_LINEAR, qor::BORDER_REFLECT_101, 0, false, 1),
                        modelWarp(src, rotation, before, qor::INTER_LINEAR, qor::BORDER_REFLECT_101, 0, false, 2)));
}

TEST(Warp, InPlaceEqualsASeparateDestination) {
  for (bool persp : {false, true})
    for (int interp : {qor::INTER_NEAREST, qor::INTER_LINEAR}) {
      const Mat src = qortest::randomMat(30, 37, CV_8UC1, 21);
      const Mat M = persp ? matrixCases()[4].M : matrixCases()[0].M;
      Mat separate, same;
      runWarp(persp, src, separate, M, Size(), interp, qor::BORDER_WRAP, 0);
      src.copyTo(same);
      runWarp(persp, same, same, M, Size(), interp, qor::BORDER_WRAP, 0);
      EXPECT_TRUE(matEqual(same, separate)) << persp << " " << interp;
      // A destination inside the source's block.
      Mat big;
      src.copyTo(big);
      Mat inner = big(qor::Rect(2, 2, 30, 20));
      runWarp(persp, big, inner, M, Size(30, 20), interp, qor::BORDER_WRAP, 0);
      Mat want;
      runWarp(persp, src, want, M, Size(30, 20), interp, qor::BORDER_WRAP, 0);
      EXPECT_TRUE(matEqual(inner, want)) << persp << " " << interp;
    }
}

Mat ramp(int rows, int cols) {
  Mat m(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) m.at<uchar>(y, x) = uchar((x * 7 + y * 13) % 251 + 2);
  return m;
}

TEST(Warp, IdentityPerspectiveShowsTheEstimate) {
  const qortest::ScopedCpuCount cpus(2);
  const Mat src = ramp(520, 600);
  Mat dst;
  qor::warpPerspective(src, dst, matOf<float>(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), Size(), qor::INTER_NEAREST,
                       qor::BORDER_CONSTANT, qor::Scalar(0));
  // W = 1 estimates to 0.998046875: the groups (columns 0 to 595) sample (x - 1, y - 1) up to 512,
  // index 0 at 0; the last four columns divide exactly.
  int wrong = 0;
  for (int y = 0; y <= 512; ++y)
    for (int x = 0; x < 600; ++x) {
      const int sx = x >= 596 ? x : x > 512 ? -1 : std::max(x - 1, 0);
      const int sy = x >= 596 ? y : std::max(y - 1, 0);
      if (sx >= 0 && dst.at<uchar>(y, x) != src.at<uchar>(sy, sx) && wrong++ < 5)
        ADD_FAILURE() << "(" << x << ", " << y << ") sampled " << int(dst.at<uchar>(y, x));
    }
}

TEST(Warp, WorkedCases) {
  // Half a pixel to the right, nearest: 13 groups truncate x - 0.5, the last four columns round it.
  const Mat src = ramp(4, 60);
  Mat dst;
  qor::warpAffine(src, dst, matOf<float>(2, 3, {1, 0, 0.5f, 0, 1, 0}), Size(56, 4), qor::INTER_NEAREST,
                  qor::BORDER_CONSTANT, qor::Scalar(0));
  for (int x = 0; x < 56; ++x) EXPECT_EQ(dst.at<uchar>(1, x), src.at<uchar>(1, x < 52 ? std::max(x - 1, 0) : x)) << x;

  // Bilinear half a pixel beyond the last column: the last column, mixed in y only; half a pixel
  // before the first: the border value. Both in a group (8 wide) and in the last columns (1 wide).
  const Mat small = ramp(4, 5);
  for (int w : {1, 8}) {
    Mat out;
    qor::warpAffine(small, out, matOf<float>(2, 3, {1, 0, -4.5f, 0, 1, -0.25f}), Size(w, 2), qor::INTER_LINEAR,
                    qor::BORDER_CONSTANT, qor::Scalar(9));
    const int want = ((2048 - 512) * small.at<uchar>(1, 4) + 512 * small.at<uchar>(2, 4)) >> 11;
    EXPECT_EQ(out.at<uchar>(1, 0), want) << w;
    qor::warpAffine(small, out, matOf<float>(2, 3, {1, 0, 0.5f, 0, 1, 0}), Size(w, 2), qor::INTER_LINEAR,
                    qor::BORDER_CONSTANT, qor::Scalar(9));
    EXPECT_EQ(out.at<uchar>(0, 0), 9) << w;
  }

  // The constant keeps the low 8 bits of its unsigned truncation.
  const struct {
    double value;
    uchar want;
  } constants[] = {{300, 44}, {-5, 0}, {255.9, 255}, {1e12, 255}, {std::nan(""), 0}};
  for (const auto& k : constants) {
    Mat out;
    qor::warpAffine(small, out, matOf<float>(2, 3, {1, 0, 100, 0, 1, 0}), Size(6, 2), qor::INTER_NEAREST,
                    qor::BORDER_CONSTANT, qor::Scalar(k.value));
    EXPECT_TRUE(matEqual(out, Mat(2, 6, CV_8UC1) = qor::Scalar(k.want))) << k.value;
  }

  // A black image through a perspective map: 1 where it is sampled, the constant 0 elsewhere.
  const Mat black = Mat(10, 10, CV_8UC1) = qor::Scalar(0);
  Mat out;
  qor::warpPerspective(black, out, matOf<float>(3, 3, {1, 0, 3, 0, 1, 3, 0, 0, 1}), Size(20, 20), qor::INTER_LINEAR,
                       qor::BORDER_CONSTANT, qor::Scalar(0));
  EXPECT_EQ(out.at<uchar>(8, 8), 1);
  EXPECT_EQ(out.at<uchar>(0, 0), 0);
  EXPECT_EQ(out.at<uchar>(19, 19), 0);

  // A singular matrix maps everything to (0, 0); a NaN matrix positions everything at NaN, which
  // samples (0, 0) too.
  const Mat zeros2 = Mat(2, 3, CV_32F) = qor::Scalar(0), zeros3 = Mat(3, 3, CV_64F) = qor::Scalar(0);
  const Mat nan2 = Mat(2, 3, CV_32F) = qor::Scalar(std::nan(""));
  for (int interp : {qor::INTER_NEAREST, qor::INTER_LINEAR}) {
    for (const Mat* M : {&zeros2, &nan2}) {
      qor::warpAffine(small, out, *M, Size(7, 3), interp, qor::BORDER_REPLICATE, qor::Scalar());
      EXPECT_TRUE(matEqual(out, Mat(3, 7, CV_8UC1) = qor::Scalar(small.at<uchar>(0, 0)))) << interp;
    }
    qor::warpPerspective(black, out, zeros3, Size(7, 3), interp, qor::BORDER_REPLICATE, qor::Scalar());
    EXPECT_TRUE(matEqual(out, Mat(3, 7, CV_8UC1) = qor::Scalar(1))) << interp;
  }

  // dsize (0, 0) is the source size.
  qor::warpAffine(src, out, matOf<float>(2, 3, {1, 0, 0, 0, 1, 0}), Size(), qor::INTER_LINEAR, qor::BORDER_CONSTANT,
                  qor::Scalar());
  EXPECT_TRUE(matEqual(out, src));
}

TEST(Warp, Refusals) {
  const Mat src = ramp(6, 7), M2 = matOf<float>(2, 3, {1, 0, 0, 0, 1, 0}), M3 = Mat(3, 3, CV_32F) = qor::Scalar(1);
  const char* srcCheck = "src.type() == CV_8UC1 && src.cols > 0 && src.rows > 0";
  const char* affineCheck = "(M0.type() == CV_32F || M0.type() == CV_64F) && M0.rows == 2 && M0.cols == 3";
  const char* perspCheck = "(M0.type() == CV_32F || M0.type() == CV_64F) && M0.rows == 3 && M0.cols == 3";
  Mat dst;
  EXPECT_EQ(qortest::failedCheck([&] { qor::warpAffine(Mat(4, 4, CV_8UC3), dst, M2, Size(), 0, 1, 0); }), srcCheck);
  EXPECT_EQ(qortest::failedCheck([&] { qor::warpAffine(Mat(0, 4, CV_8UC1), dst, M2, Size(), 0, 1, 0); }), srcCheck);
  EXPECT_EQ(qortest::failedCheck([&] { qor::warpAffine(src, dst, M3, Size(), 0, 1, 0); }), affineCheck);
  EXPECT_EQ(qortest::failedCheck([&] { qor::warpAffine(src, dst, Mat(2, 3, CV_32S), Size(), 0, 1, 0); }), affineCheck);
  EXPECT_EQ(qortest::failedCheck([&] { qor::warpPerspective(src, dst, M2, Size(), 0, 1, 0); }), perspCheck);
  EXPECT_TRUE(dst.empty());

  // Codes are checked before the destination is touched, whether a sample would need them or not.
  const struct {
    int flags, border;
    const char* message;
  } codes[] = {{2, 1, "Unknown interpolation method"},
               {-1, 1, "Unknown interpolation method"},
               {0, 6, "Unknown/unsupported border type"},
               {1, qor::BORDER_REFLECT_101 | qor::BORDER_ISOLATED, "Unknown/unsupported border type"},
               {1, -1, "Unknown/unsupported border type"}};
  for (const auto& c : codes)
    for (bool persp : {false, true}) {
      Mat out = Mat(6, 7, CV_8UC1) = qor::Scalar(5);
      const qortest::Outcome o =
          qortest::outcomeOf([&] { runWarp(persp, src, out, persp ? M3 : M2, Size(), c.flags, c.border, 0); });
      EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << c.flags << " " << c.border;
      EXPECT_EQ(o.message, c.message);
      EXPECT_TRUE(matEqual(out, Mat(6, 7, CV_8UC1) = qor::Scalar(5)));
    }
}

}  // namespace
