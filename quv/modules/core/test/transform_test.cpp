// Point transforms: the shape rules and sums of transform against a scalar statement of them, the
// float system of the perspective map, and the affine inverse with its float determinant.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::Mat;
using qor::Point2f;
using qortest::matEqual;
using qortest::matOf;

// Every point of src (continuous) through m in T, in the stated order: products summed from the
// first coefficient on, then the offset (0 in the linear form).
template <typename T>
std::vector<T> mapped(const Mat& src, const Mat& m, bool linear) {
  const int scn = linear ? m.cols : m.cols - 1, dcn = m.rows;
  const T* p = reinterpret_cast<const T*>(src.data);
  const size_t n = src.total() * src.channels() / scn;
  std::vector<T> out;
  for (size_t i = 0; i < n; ++i, p += scn)
    for (int j = 0; j < dcn; ++j) {
      auto coef = [&](int k) {
        return T(m.depth() == CV_64F ? m.at<double>(j, k) : m.at<float>(j, k));
      };
      T s = coef(0) * p[0];
      for (int k = 1; k < scn; ++k) s = s + coef(k) * p[k];
      out.push_back(s + (linear ? T(0) : coef(scn)));
    }
  return out;
}

template <typename T>
std::vector<T> valuesOf(const Mat& m) {
  std::vector<T> v;
  for (int y = 0; y < m.rows; ++y) {
    const T* r = m.ptr<T>(y);
    v.insert(v.end(), r, r + size_t(m.cols) * m.channels());
  }
  return v;
}

TEST(Transform, ShapesAndSumsFollowTheRule) {
  const struct {
    const char* what;
    int srcRows, srcCols, srcType;
    int mRows, mCols, mType;
    bool linear;
    int wantRows, wantCols, wantType;
  } cases[] = {
      {"points through a double 2x3", 4, 1, CV_32FC2, 2, 3, CV_64F, false, 4, 1, CV_32FC2},
      {"a row of points", 1, 7, CV_32FC2, 2, 3, CV_32F, false, 1, 7, CV_32FC2},
      {"N x 2 through 2x3", 6, 2, CV_32FC1, 2, 3, CV_32F, false, 6, 2, CV_32FC1},
      {"N x 2 through 3x3", 6, 2, CV_32FC1, 3, 3, CV_32F, false, 6, 1, CV_32FC3},
      {"N x 3 through 2x3 is linear", 5, 3, CV_32FC1, 2, 3, CV_32F, true, 5, 1, CV_32FC2},
      {"2 channels through 2x2", 5, 1, CV_32FC2, 2, 2, CV_32F, true, 5, 1, CV_32FC2},
      {"3 channels through 3x4", 5, 1, CV_32FC3, 3, 4, CV_32F, false, 5, 1, CV_32FC3},
      {"3 channels to 1 through 1x4", 5, 1, CV_32FC3, 1, 4, CV_64F, false, 5, 1, CV_32FC1},
      {"4 channels through 4x5", 3, 1, CV_32FC4, 4, 5, CV_32F, false, 3, 1, CV_32FC4},
      {"double 4 channels to 3", 3, 1, CV_MAKE_TYPE(CV_64F, 4), 3, 5, CV_32F, false, 3, 1, CV_MAKE_TYPE(CV_64F, 3)},
      {"double 2 channels through 2x3", 4, 1, CV_MAKE_TYPE(CV_64F, 2), 2, 3, CV_64F, false, 4, 1,
       CV_MAKE_TYPE(CV_64F, 2)},
      {"5 channels to 2, linear", 3, 1, CV_MAKE_TYPE(CV_32F, 5), 2, 5, CV_32F, true, 3, 1, CV_32FC2},
      {"N x 6 to 6 channels", 3, 6, CV_32FC1, 6, 7, CV_32F, false, 3, 6, CV_32FC1},
      // One-channel rows of results hold more values than an element has channels.
      {"N x 20 to 20 values", 3, 20, CV_32FC1, 20, 21, CV_64F, false, 3, 20, CV_32FC1},
      {"N x 18 to 18 values, linear", 2, 18, CV_64FC1, 18, 18, CV_64F, true, 2, 18, CV_64FC1},
  };
  uint64_t seed = 5;
  for (const auto& c : cases) {
    const Mat src = qortest::randomMat(c.srcRows, c.srcCols, c.srcType, seed++);
    // A view of a wider matrix, so the matrix is not continuous either.
    Mat mParent = qortest::randomMat(c.mRows, c.mCols + 1, c.mType, seed++);
    const Mat m = mParent.colRange(0, c.mCols);
    Mat dst;
    qor::transform(src, dst, m);
    ASSERT_EQ(dst.rows, c.wantRows) << c.what;
    ASSERT_EQ(dst.cols, c.wantCols) << c.what;
    ASSERT_EQ(dst.type(), c.wantType) << c.what;
    if (dst.depth() == CV_32F)
      EXPECT_EQ(valuesOf<float>(dst), mapped<float>(src, m, c.linear)) << c.what;
    else
      EXPECT_EQ(valuesOf<double>(dst), mapped<double>(src, m, c.linear)) << c.what;
  }
}

TEST(Transform, OneChannelIsScaleAndOffset) {
  const Mat src = matOf<float>(3, 1, {1.5f, -2.f, 4.f});
  Mat dst;
  qor::transform(src, dst, matOf<double>(1, 2, {2.0, 0.25}));
  EXPECT_TRUE(matEqual(dst, matOf<float>(3, 1, {3.25f, -3.75f, 8.25f})));
  // A 1x1 matrix has no offset: the linear form's offset is 0.
  qor::transform(src, dst, matOf<float>(1, 1, {-3.f}));
  EXPECT_TRUE(matEqual(dst, matOf<float>(3, 1, {-4.5f, 6.f, -12.f})));
}

TEST(Transform, InPlaceAndIntoAView) {
  const Mat m = matOf<float>(2, 3, {0.f, 1.f, 10.f, 1.f, 0.f, -10.f});
  Mat pts = matOf<float>(3, 1, {1.f, 2.f, 3.f, 4.f, 5.f, 6.f}, 2);
  qor::transform(pts, pts, m);
  EXPECT_TRUE(matEqual(pts, matOf<float>(3, 1, {12.f, -9.f, 14.f, -7.f, 16.f, -5.f}, 2)));
  // Rows of more values than an element holds: each row is read whole before it is written.
  Mat values = qortest::randomMat(2, 18, CV_64FC1, 3), separate;
  const Mat m18 = qortest::randomMat(18, 18, CV_64FC1, 4);
  qor::transform(values, separate, m18);
  qor::transform(values, values, m18);
  EXPECT_TRUE(matEqual(values, separate));

  // N x 2 rows into the first two columns of a wider matrix: rows with gaps.
  Mat rows = matOf<float>(3, 2, {1.f, 2.f, 3.f, 4.f, 5.f, 6.f});
  Mat wide(3, 4, CV_32FC1);
  wide = qor::Scalar(7);
  Mat view = wide.colRange(0, 2);
  qor::transform(rows, view, m);
  EXPECT_TRUE(matEqual(wide, matOf<float>(3, 4, {12.f, -9.f, 7.f, 7.f, 14.f, -7.f, 7.f, 7.f, 16.f, -5.f, 7.f, 7.f})));
}

TEST(Transform, Refusals) {
  const Mat m23 = matOf<float>(2, 3, {1, 0, 0, 0, 1, 0});
  const Mat image = qortest::randomMat(10, 10, CV_32FC2, 1);
  const Mat wide = qortest::randomMat(4, 3, CV_32FC1, 2);
  const struct {
    const char* what;
    Mat src, m;
    const char* want;
  } cases[] = {
      {"8-bit points", Mat(4, 1, CV_8UC2), m23, "sdepth == CV_32F || sdepth == CV_64F"},
      {"a view with gaps", wide.colRange(0, 2), m23, "scn > 0"},
      {"a two-dimensional image", image, m23, "scn > 0"},
      {"no points", Mat(0, 1, CV_32FC2), m23, "scn > 0"},
      {"a matrix without columns", Mat(4, 1, CV_32FC2), Mat(2, 0, CV_32F), "scn > 0"},
      {"an empty matrix", Mat(4, 1, CV_32FC2), Mat(), "scn > 0"},
      {"17 result channels", Mat(4, 1, CV_32FC2), Mat(17, 3, CV_32F), "m.channels() == 1 && 1 <= dcn && (valueRows || dcn <= CV_CN_MAX)"},
      {"a two-channel matrix", Mat(4, 1, CV_32FC2), Mat(2, 3, CV_32FC2), "m.channels() == 1 && 1 <= dcn && (valueRows || dcn <= CV_CN_MAX)"},
  };
  for (const auto& c : cases) {
    Mat dst;
    EXPECT_EQ(qortest::failedCheck([&] { qor::transform(c.src, dst, c.m); }), c.want) << c.what;
  }
}

namespace {

// The float system of four point pairs solved by SVD as a 3 x 3 map (zeros where solve fails),
// its last element 1.
Mat systemSolution(const Point2f from[4], const Point2f to[4]) {
  float a[64] = {}, b[8];
  for (int i = 0; i < 4; ++i) {
    const float x = from[i].x, y = from[i].y, X = to[i].x, Y = to[i].y;
    const float r0[8] = {x, y, 1, 0, 0, 0, -x * X, -y * X}, r1[8] = {0, 0, 0, x, y, 1, -x * Y, -y * Y};
    for (int k = 0; k < 8; ++k) a[8 * i + k] = r0[k], a[8 * (i + 4) + k] = r1[k];
    b[i] = X, b[i + 4] = Y;
  }
  Mat h, M(3, 3, CV_32F);
  qor::solve(Mat(8, 8, CV_32F, a), Mat(8, 1, CV_32F, b), h, qor::DECOMP_SVD);
  for (int i = 0; i < 8; ++i) M.ptr<float>()[i] = h.at<float>(i, 0);
  M.at<float>(2, 2) = 1.f;
  return M;
}

}  // namespace

TEST(PerspectiveTransform, SquaresAndTheFloatSystem) {
  const Point2f square[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  Mat M = qor::getPerspectiveTransform(square, square);
  ASSERT_EQ(M.type(), CV_32FC1);
  ASSERT_EQ(M.size(), qor::Size(3, 3));
  EXPECT_EQ(M.at<float>(2, 2), 1.f);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(M.ptr<float>()[i], i % 4 == 0 ? 1.f : 0.f, 1e-5) << i;

  const Point2f stretched[4] = {{0, 0}, {2, 0}, {2, 1}, {0, 1}};
  M = qor::getPerspectiveTransform(square, stretched);
  const float diag[9] = {2, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(M.ptr<float>()[i], diag[i], 1e-5) << i;

  // A general quadrilateral: the eight unknowns are the SVD solution of the float system of the pairs.
  const Point2f from[4] = {{10.5f, 3.25f}, {90.f, 12.f}, {80.75f, 70.f}, {5.f, 60.5f}};
  const Point2f to[4] = {{0, 0}, {56, 0}, {56, 56}, {0, 56}};
  M = qor::getPerspectiveTransform(from, to);
  EXPECT_TRUE(matEqual(M, systemSolution(from, to)));
  for (int i = 0; i < 4; ++i) {
    const float* p = M.ptr<float>();
    const double x = from[i].x, y = from[i].y, w = p[6] * x + p[7] * y + p[8];
    EXPECT_NEAR((p[0] * x + p[1] * y + p[2]) / w, to[i].x, 1e-3) << i;
    EXPECT_NEAR((p[3] * x + p[4] * y + p[5]) / w, to[i].y, 1e-3) << i;
  }

  // The array form takes four points as a vector or as a 4 x 2 matrix.
  const std::vector<Point2f> vfrom(from, from + 4), vto(to, to + 4);
  EXPECT_TRUE(matEqual(qor::getPerspectiveTransform(vfrom, vto), M));
  EXPECT_TRUE(matEqual(qor::getPerspectiveTransform(Mat(4, 2, CV_32F, const_cast<Point2f*>(from)), vto), M));
}

// The same bits as solve gives, for degenerate and non-finite pairs as well: a rank-deficient
// system (its vectors of zero values are not needed), and zeros where a value is not finite.
TEST(PerspectiveTransform, IsTheSolutionOfTheFloatSystem) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* what;
    Point2f from[4], to[4];
  } cases[] = {
      {"tracked quadrilateral", {{141.5f, 62.25f}, {322.f, 71.f}, {310.75f, 205.5f}, {132.f, 197.f}},
       {{6, 6}, {50, 6}, {50, 50}, {6, 50}}},
      {"moved copy", {{141.5f, 62.25f}, {322.f, 71.f}, {310.75f, 205.5f}, {132.f, 197.f}},
       {{144.f, 60.5f}, {325.25f, 73.f}, {312.f, 208.f}, {130.5f, 199.25f}}},
      {"nearly a frame", {{0, 0}, {640, 0.5f}, {639.5f, 480}, {0.25f, 479.75f}}, {{8, 8}, {48, 8}, {48, 48}, {8, 48}}},
      {"collinear", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"one point four times", {{5, 7}, {5, 7}, {5, 7}, {5, 7}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"on the y axis (zero columns)", {{0, 1}, {0, 2}, {0, 5}, {0, 9}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"all zero", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
      {"a NaN", {{0, 0}, {1, 0}, {1, nan}, {0, 1}}, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
      {"products overflow", {{0, 0}, {3e38f, 0}, {1, 1}, {0, 1}}, {{0, 0}, {3e38f, 0}, {1, 1}, {0, 1}}},
  };
  for (const auto& c : cases) {
    const Mat M = qor::getPerspectiveTransform(c.from, c.to);
    EXPECT_TRUE(matEqual(M, systemSolution(c.from, c.to))) << c.what;
  }
  const Mat bad = qor::getPerspectiveTransform(cases[7].from, cases[7].to);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(bad.ptr<float>()[i], i == 8 ? 1.f : 0.f) << i;
}

TEST(PerspectiveTransform, RefusesOtherPointArrays) {
  const std::vector<Point2f> four(4), three(3);
  const Mat wide = qortest::randomMat(4, 3, CV_32FC1, 9);
  const char* want = "src.checkVector(2, CV_32F) == 4 && dst.checkVector(2, CV_32F) == 4";
  EXPECT_EQ(qortest::failedCheck([&] { qor::getPerspectiveTransform(three, four); }), want);
  EXPECT_EQ(qortest::failedCheck([&] { qor::getPerspectiveTransform(four, Mat(4, 1, CV_64FC2)); }), want);
  EXPECT_EQ(qortest::failedCheck([&] { qor::getPerspectiveTransform(wide.colRange(0, 2), four); }), want);
}

TEST(InvertAffine, WorkedValues) {
  Mat inv;
  // -a12 / D is -0 for a12 = 0: compared by value.
  qor::invertAffineTransform(matOf<float>(2, 3, {2, 0, 4, 0, 2, 6}), inv);
  EXPECT_EQ(valuesOf<float>(inv), (std::vector<float>{0.5f, 0, -2, 0, 0.5f, -3}));

  qor::invertAffineTransform(Mat(2, 3, CV_32F) = qor::Scalar(0), inv);
  EXPECT_TRUE(matEqual(inv, Mat(2, 3, CV_32F) = qor::Scalar(0)));
  // Proportional rows: a zero determinant, zeros (not -0 or NaN from a division by 0).
  qor::invertAffineTransform(matOf<float>(2, 3, {-1, 2, 5, 2, -4, 7}), inv);
  EXPECT_TRUE(matEqual(inv, Mat(2, 3, CV_32F) = qor::Scalar(0)));

  // The determinant is formed in float: (1 + 2^-12)^2 - 1 rounds to 2^-11 in float, while the double
  // value is 2^-11 + 2^-24. The inverse itself is computed in double.
  const float e = 1.f + std::ldexp(1.f, -12);
  Mat M = matOf<float>(2, 3, {e, 1, 3, 1, e, -2});
  qor::invertAffineTransform(M, inv);
  const double iD = 1. / std::ldexp(1., -11);
  const double A11 = e * iD, A12 = -1 * iD, A21 = -1 * iD, A22 = e * iD;
  EXPECT_TRUE(matEqual(inv, matOf<float>(2, 3, {float(A11), float(A12), float(-A11 * 3 - A12 * -2), float(A21),
                                                float(A22), float(-A21 * 3 - A22 * -2)})));
  // In place.
  qor::invertAffineTransform(M, M);
  EXPECT_TRUE(matEqual(M, inv));
}

TEST(InvertAffine, Refusals) {
  Mat inv;
  EXPECT_EQ(qortest::failedCheck([&] { qor::invertAffineTransform(Mat(3, 3, CV_32F) = qor::Scalar(1), inv); }),
            "matM.rows == 2 && matM.cols == 3");
  EXPECT_TRUE(inv.empty());
  const qortest::Outcome o = qortest::outcomeOf([&] { qor::invertAffineTransform(Mat(2, 3, CV_64F) = qor::Scalar(1), inv); });
  EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.message, "");
  EXPECT_EQ(inv.type(), CV_64FC1) << "created before the type is refused";
  EXPECT_EQ(inv.size(), qor::Size(3, 2));
}

}  // namespace
