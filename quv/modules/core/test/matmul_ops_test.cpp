#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linalg_check.hpp"
#include "platform/neon_exact.h"
#include "quv/core/core.hpp"
#include "quv/core/matmul_kernels.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Size;
using namespace linalgtest;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::sameValue;

namespace {

struct MatmulOpsTest : qortest::NoPendingError {};

// Values of every magnitude class, subnormals included, and no NaN (so results compare by bits).
float finiteValue(qortest::Rng& rng) {
  for (;;) {
    const float v = qortest::randomValue<float>(rng);
    if (std::isfinite(v)) return v;
  }
}

}  // namespace

// The vector stretch computes as ARMv7 lanes (subnormals flushed), the tail in plain IEEE.
TEST_F(MatmulOpsTest, ScaleAddFloatKernelAgainstItsRule) {
  qortest::Rng rng(3);
  for (int n : qortest::kernelWidths()) {
    std::vector<float> a(n), b(n), d(n + 1, 7.f);
    for (int i = 0; i < n; ++i) {
      a[i] = finiteValue(rng);
      b[i] = finiteValue(rng);
    }
    for (float alpha : {1.5f, -0.1f, 1e-30f, 3e30f}) {
      qor::scaleAdd_32f(a.data(), b.data(), d.data(), n, &alpha);
      const int vec = n / 4 * 4;
      for (int i = 0; i < n; ++i) {
        const float want =
            i < vec ? qor::neon_exact::add(qor::neon_exact::mul(a[i], alpha), b[i]) : a[i] * alpha + b[i];
        ASSERT_TRUE(sameValue(d[i], want)) << n << " " << i << " " << alpha;
      }
      ASSERT_EQ(d[n], 7.f);
    }
  }
}

TEST_F(MatmulOpsTest, ScaleAddTakesAlphaInTheElementType) {
  Mat a = randomT(5, 7, CV_32FC1, 1), b = randomT(5, 7, CV_32FC1, 2), d;
  qor::scaleAdd(a, 0.1, b, d);
  int differ = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 7; ++j) {
      const float x = a.at<float>(i, j), y = b.at<float>(i, j);
      EXPECT_EQ(d.at<float>(i, j), x * 0.1f + y);
      differ += d.at<float>(i, j) != float(double(x) * 0.1 + y);
    }
  EXPECT_GT(differ, 0);

  // Double data keeps alpha; views that are not continuous run row by row.
  Mat big = randomT(6, 9, CV_64FC1, 3), view = big(qor::Rect(1, 1, 5, 4)), other = randomT(4, 5, CV_64FC1, 4),
      dv;
  qor::scaleAdd(view, 0.1, other, dv);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(dv.at<double>(i, j), view.at<double>(i, j) * 0.1 + other.at<double>(i, j));

  // Multi-channel floats are scaled per value; 8-bit data saturates through the weighted add.
  Mat c2 = randomT(3, 3, CV_32FC2, 5), c2b = randomT(3, 3, CV_32FC2, 6), dc;
  qor::scaleAdd(c2, -2, c2b, dc);
  EXPECT_EQ(dc.type(), CV_32FC2);
  EXPECT_EQ(dc.ptr<float>(2)[5], c2.ptr<float>(2)[5] * -2.f + c2b.ptr<float>(2)[5]);
  Mat u8 = matOf<qor::uchar>(1, 4, {200, 10, 100, 0}), u8b = matOf<qor::uchar>(1, 4, {100, 3, 27, 5}), du;
  qor::scaleAdd(u8, 2, u8b, du);
  EXPECT_TRUE(matEqual(du, matOf<qor::uchar>(1, 4, {255, 23, 227, 5})));
  qor::scaleAdd(u8, -1, u8b, du);
  EXPECT_TRUE(matEqual(du, matOf<qor::uchar>(1, 4, {0, 0, 0, 5})));
}

TEST_F(MatmulOpsTest, ScaleAddRefusals) {
  Mat f = randomT(2, 3, CV_32FC1, 1), d64 = randomT(2, 3, CV_64FC1, 2), small = randomT(2, 2, CV_32FC1, 3),
      out;
  EXPECT_EQ(failedCheck([&] { qor::scaleAdd(f, 1, d64, out); }), "src1.type() == src2.type()");
  // The second source must cover the first.
  EXPECT_EQ(failedCheck([&] { qor::scaleAdd(f, 1, small, out); }), "src1.size() == src2.size()");
  EXPECT_TRUE(out.empty());
}

// r += ((p0 + p1) + p2) + p3 per group of four; with the groups reordered or summed in order the
// values below give another result.
TEST_F(MatmulOpsTest, DotSumsGroupsOfFour) {
  const double f = 9007199254740992.0;  // 2^53: adding 1 to it changes nothing, adding 2 does
  for (int type : {CV_32FC1, CV_64FC1}) {
    SCOPED_TRACE(typeName(type));
    Mat a = matT(1, 9, type, {f, 0, 0, 0, 1, 1, 0, 0, -f}), b = matT(1, 9, type, {1, 1, 1, 1, 1, 1, 1, 1, 1});
    // (f) + (1 + 1) - f = 2; one sum in order of k gives 0.
    EXPECT_EQ(a.dot(b), 2.0);
    double seq = 0;
    for (int k = 0; k < 9; ++k) seq += get(a, 0, k);
    EXPECT_EQ(seq, 0.0);
  }
  // A fused product would change the sums of random data.
  Mat ra = randomT(1, 37, CV_64FC1, 5), rb = randomT(1, 37, CV_64FC1, 6);
  double grouped = 0, fused = 0;
  int k = 0;
  for (; k + 4 <= 37; k += 4) {
    double p[4], f = get(ra, 0, k) * get(rb, 0, k);
    for (int q = 0; q < 4; ++q) p[q] = get(ra, 0, k + q) * get(rb, 0, k + q);
    for (int q = 1; q < 4; ++q) f = std::fma(get(ra, 0, k + q), get(rb, 0, k + q), f);
    grouped += ((p[0] + p[1]) + p[2]) + p[3];
    fused += f;
  }
  for (; k < 37; ++k) {
    grouped += get(ra, 0, k) * get(rb, 0, k);
    fused = std::fma(get(ra, 0, k), get(rb, 0, k), fused);
  }
  EXPECT_EQ(ra.dot(rb), grouped);
  EXPECT_NE(grouped, fused);

  // Views that are not continuous: one kernel call per row, the row results added in double.
  Mat big2 = randomT(7, 11, CV_32FC1, 9), other = randomT(7, 11, CV_32FC1, 10);
  Mat va = big2(qor::Rect(2, 1, 6, 5)), vb = other(qor::Rect(3, 2, 6, 5)), ca, cb;
  va.copyTo(ca);
  vb.copyTo(cb);
  double rows = 0;
  for (int y = 0; y < 5; ++y) rows += qor::dotProd_32f(va.ptr<float>(y), vb.ptr<float>(y), 6);
  EXPECT_EQ(va.dot(vb), rows);
  EXPECT_NEAR(va.dot(vb), ca.dot(cb), 1e-9 * std::fabs(rows) + 1e-6);
  EXPECT_EQ(ca.dot(cb), qor::dotProd_32f(ca.ptr<float>(), cb.ptr<float>(), 30));

  Mat i8(2, 2, CV_8UC1), f2 = randomT(2, 2, CV_32FC1, 1), f3 = randomT(2, 3, CV_32FC1, 1),
                         d2 = randomT(2, 2, CV_64FC1, 1);
  i8 = qor::Scalar(1);
  const std::string check = "mat.type() == type() && mat.size() == size() && func != 0";
  EXPECT_EQ(failedCheck([&] { i8.dot(i8); }), check);
  EXPECT_EQ(failedCheck([&] { f2.dot(f3); }), check);
  EXPECT_EQ(failedCheck([&] { f2.dot(d2); }), check);
}

namespace {

// The rule of the triangle kernels: differences in the result type DT, R sums in order of k,
// L sums in groups of four added together, then singly.
template <typename DT>
Mat modelMulTransposed(const Mat& src, bool ata, const Mat& delta, double scale) {
  const int H = src.rows, W = src.cols, n = ata ? W : H;
  const bool isFloat = sizeof(DT) == 4;
  Mat dst(n, n, isFloat ? CV_32FC1 : CV_64FC1);
  auto diff = [&](int r, int c) -> DT {
    const DT v = DT(get(src, r, c));
    if (delta.empty()) return v;
    return DT(v - DT(get(delta, delta.rows == 1 ? 0 : r, delta.cols == 1 ? 0 : c)));
  };
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) {
      double s = 0;
      if (ata) {
        for (int k = 0; k < H; ++k) s += double(diff(k, i)) * double(diff(k, j));
      } else {
        int k = 0;
        for (; k + 4 <= W; k += 4) {
          double p[4];
          for (int q = 0; q < 4; ++q) p[q] = double(diff(i, k + q)) * double(diff(j, k + q));
          s += ((p[0] + p[1]) + p[2]) + p[3];
        }
        for (; k < W; ++k) s += double(diff(i, k)) * double(diff(j, k));
      }
      set(dst, i, j, DT(s * scale));
      set(dst, j, i, DT(s * scale));
    }
  return dst;
}

}  // namespace

// Kernel path: bit for bit by the rule, for every delta shape and both orientations.
TEST_F(MatmulOpsTest, MulTransposedKernelsFollowTheirRule) {
  struct Types {
    int src, dtype, result;
  } types[] = {{CV_32FC1, -1, CV_32FC1}, {CV_32FC1, CV_64F, CV_64FC1}, {CV_64FC1, -1, CV_64FC1}};
  const Size deltas[] = {Size(0, 0), Size(9, 6), Size(9, 1), Size(1, 6), Size(1, 1)};
  for (const Types& t : types)
    for (Size ds : deltas)
      for (bool ata : {true, false}) {
        SCOPED_TRACE(testing::Message() << typeName(t.src) << " -> " << typeName(t.result) << " delta "
                                        << ds.height << "x" << ds.width << " ata " << ata);
        Mat src = randomT(6, 9, t.src, 1), delta = ds.area() ? randomT(ds.height, ds.width, t.src, 2) : Mat(),
            dst;
        qor::mulTransposed(src, dst, ata, delta, 0.75, t.dtype);
        ASSERT_EQ(dst.type(), t.result);
        const Mat want = t.result == CV_32FC1 ? modelMulTransposed<float>(src, ata, delta, 0.75)
                                              : modelMulTransposed<double>(src, ata, delta, 0.75);
        ASSERT_TRUE(matEqual(dst, want));
      }
  // The orders matter: in double, the L sums of four differ from sums in order of k for this data.
  Mat src = randomT(5, 23, CV_64FC1, 4), dst;
  qor::mulTransposed(src, dst, false);
  int differ = 0;
  for (int i = 0; i < 5; ++i)
    for (int j = i; j < 5; ++j) {
      double s = 0;
      for (int k = 0; k < 23; ++k) s += get(src, i, k) * get(src, j, k);
      differ += s != dst.at<double>(i, j);
    }
  EXPECT_GT(differ, 0);
  // And the R sums in order of k differ from fused ones.
  Mat tall = randomT(23, 3, CV_64FC1, 7), ata;
  qor::mulTransposed(tall, ata, true);
  int fusedDiffer = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = i; j < 3; ++j) {
      double f = 0;
      for (int k = 0; k < 23; ++k) f = std::fma(get(tall, k, i), get(tall, k, j), f);
      fusedDiffer += f != ata.at<double>(i, j);
    }
  EXPECT_GT(fusedDiffer, 0);
  // A double delta makes a float source's result double.
  Mat fsrc = randomT(4, 4, CV_32FC1, 5), ddelta = randomT(1, 4, CV_64FC1, 6), out;
  qor::mulTransposed(fsrc, out, true, ddelta, 1, -1);
  EXPECT_EQ(out.type(), CV_64FC1);
  EXPECT_TRUE(matEqual(out, modelMulTransposed<double>(fsrc, true, ddelta, 1)));
}

// 100 or more in every dimension without a type change, or a source that is dst, go through gemm;
// the results are the full symmetric products either way.
TEST_F(MatmulOpsTest, MulTransposedProductPath) {
  for (int rows : {100, 99}) {
    Mat src = randomT(rows, 100, CV_32FC1, rows), dst;
    qor::mulTransposed(src, dst, true);
    Mat want;
    qor::gemm(src, src, 1, Mat(), 0, want, qor::GEMM_1_T);
    if (rows == 100) {
      EXPECT_TRUE(matEqual(dst, want));
    } else {
      EXPECT_TRUE(matEqual(dst, modelMulTransposed<float>(src, true, Mat(), 1)));
    }
    Mat prod, mag;
    naiveProduct(src, true, src, false, prod, mag);
    EXPECT_TRUE(nearAll(dst, prod, maxAbs(mag) * 4e-7)) << rows;
  }
  // With a delta of the source's size or tiled from a row, on the product path.
  Mat src = randomT(100, 100, CV_64FC1, 3), delta = randomT(1, 100, CV_64FC1, 4), dst, tiled, diff, want;
  qor::mulTransposed(src, dst, false, delta, 2);
  qor::repeat(delta, 100, 1, tiled);
  qor::subtract(src, tiled, diff);
  qor::gemm(diff, diff, 2, Mat(), 0, want, qor::GEMM_2_T);
  EXPECT_TRUE(matEqual(dst, want));

  // In place: the source is the result.
  Mat sq = randomT(5, 5, CV_64FC1, 5), sq0, inPlace;
  sq.copyTo(sq0);
  qor::mulTransposed(sq, sq, true, qor::noArray(), 0.5);
  qor::gemm(sq0, sq0, 0.5, Mat(), 0, inPlace, qor::GEMM_1_T);
  EXPECT_TRUE(matEqual(sq, inPlace));

  // A float source with a double result always takes the kernels.
  Mat big = randomT(100, 100, CV_32FC1, 6), d64;
  qor::mulTransposed(big, d64, false, qor::noArray(), 1, CV_64F);
  EXPECT_TRUE(matEqual(d64, modelMulTransposed<double>(big, false, Mat(), 1)));
}

TEST_F(MatmulOpsTest, MulTransposedSmallCasesAndRefusals) {
  Mat row = matT(1, 4, CV_32FC1, {1, 2, 3, 4}), d;
  qor::mulTransposed(row, d, false, qor::noArray(), 2);
  EXPECT_TRUE(matEqual(d, matT(1, 1, CV_32FC1, {60})));
  Mat one = matT(1, 1, CV_64FC1, {1.5}), m = matT(2, 2, CV_64FC1, {1, 2, 3, 4});
  qor::mulTransposed(m, d, true, one);
  EXPECT_TRUE(matEqual(d, matT(2, 2, CV_64FC1, {2.5, 3.5, 3.5, 6.5})));

  Mat u8(3, 3, CV_8UC1), out;
  u8 = qor::Scalar(1);
  qortest::Outcome o = outcomeOf([&] { qor::mulTransposed(u8, out, true); });
  EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.pending, qor::ERR_UNSUPPORTED_FORMAT);
  // The result was made before the refusal.
  EXPECT_EQ(out.size(), Size(3, 3));
  EXPECT_EQ(out.type(), CV_32FC1);
  Mat d64 = randomT(3, 3, CV_64FC1, 1);
  EXPECT_EQ(outcomeOf([&] { qor::mulTransposed(d64, out, true, qor::noArray(), 1, CV_32F); }).code,
            qor::ERR_UNSUPPORTED_FORMAT);

  Mat c2 = randomT(3, 3, CV_32FC2, 1), f = randomT(3, 4, CV_32FC1, 1), bad = randomT(2, 4, CV_32FC1, 2);
  EXPECT_EQ(failedCheck([&] { qor::mulTransposed(c2, out, true); }), "src.channels() == 1");
  const std::string deltaCheck =
      "delta.channels() == 1 && (delta.rows == src.rows || delta.rows == 1) && (delta.cols == src.cols || "
      "delta.cols "
      "== 1)";
  EXPECT_EQ(failedCheck([&] { qor::mulTransposed(f, out, true, bad); }), deltaCheck);
  EXPECT_EQ(failedCheck([&] { qor::mulTransposed(f, out, true, c2.row(0)); }), deltaCheck);
}
