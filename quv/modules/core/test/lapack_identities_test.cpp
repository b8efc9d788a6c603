// Every decomposition and solver on one table of inputs: well-conditioned, ill-conditioned,
// rank-deficient and non-finite, checked by the identities it must satisfy.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "linalg_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using namespace linalgtest;

namespace {

struct IdentitiesTest : qortest::NoPendingError {};

enum Kind { WELL, ILL, RANK_DEFICIENT, NON_FINITE };

struct Input {
  std::string name;
  Kind kind;
  Mat a;  // CV_64FC1; converted per type
};

Mat hilbert(int n) {
  Mat h(n, n, CV_64FC1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) h.at<double>(i, j) = 1.0 / (i + j + 1);
  return h;
}

std::vector<Input> inputs() {
  std::vector<Input> v;
  v.push_back({"random 6x6", WELL, randomT(6, 6, CV_64FC1, 1)});
  v.push_back({"random 7x4", WELL, randomT(7, 4, CV_64FC1, 2)});
  v.push_back({"hilbert 4", ILL, hilbert(4)});
  v.push_back({"hilbert 6", ILL, hilbert(6)});
  // Small integers, so that elimination meets an exact zero pivot: row 2 = 2 row 0, row 3 = row 0 + row 1.
  v.push_back({"rank 2 of 4", RANK_DEFICIENT,
               matT(4, 4, CV_64FC1, {1, 2, 0, 1, 0, 1, 1, 2, 2, 4, 0, 2, 1, 3, 1, 3})});
  v.push_back({"rank 1 of 5x3", RANK_DEFICIENT,
               matT(5, 3, CV_64FC1, {1, 2, 4, 2, 4, 8, -1, -2, -4, 0.5, 1, 2, 3, 6, 12})});
  Mat withNan = randomT(5, 5, CV_64FC1, 3), withInf = randomT(6, 4, CV_64FC1, 4);
  withNan.at<double>(2, 3) = std::nan("");
  withInf.at<double>(4, 1) = -HUGE_VAL;
  v.push_back({"NaN 5x5", NON_FINITE, withNan});
  v.push_back({"inf 6x4", NON_FINITE, withInf});
  return v;
}

// Relative tolerance of a backward-stable result: a few ulps per accumulated term.
double backward(int type, int n) { return 64.0 * n * epsOf(type); }

// |op(A) x - b| against the scale of its terms.
double residual(const Mat& a, const Mat& x, const Mat& b, bool normal) {
  Mat r;
  qor::gemm(a, x, 1, b, -1, r);
  if (!normal) return maxAbs(r) / (maxAbs(a) * maxAbs(x) * a.cols + maxAbs(b));
  Mat atr;
  qor::gemm(a, r, 1, Mat(), 0, atr, qor::GEMM_1_T);
  return maxAbs(atr) / (maxAbs(a) * (maxAbs(a) * maxAbs(x) * a.cols + maxAbs(b)) * a.rows);
}

}  // namespace

TEST_F(IdentitiesTest, SingularValueDecomposition) {
  for (const Input& in : inputs())
    for (int type : {CV_64FC1, CV_32FC1})
      for (int flags : {0, int(qor::SVD::FULL_UV)}) {
        SCOPED_TRACE(in.name + " " + typeName(type) + (flags ? " full" : ""));
        Mat a, w, u, vt;
        in.a.convertTo(a, type);
        qor::_SVDcompute(a, w, u, vt, flags);
        const int k = std::min(a.rows, a.cols);
        ASSERT_EQ(w.rows, k);
        if (in.kind == NON_FINITE) continue;  // it returns; nothing holds of the values
        if (flags) {
          EXPECT_TRUE(orthonormal(u, false, backward(type, a.rows)));
          EXPECT_TRUE(orthonormal(vt, true, backward(type, a.cols)));
          continue;
        }
        EXPECT_TRUE(decomposes(a, w, u, vt, backward(type, std::max(a.rows, a.cols))));
        if (in.kind == RANK_DEFICIENT) {
          EXPECT_LT(get(w, k - 1, 0), backward(type, k) * get(w, 0, 0));
        }
      }
}

TEST_F(IdentitiesTest, SymmetricEigenDecomposition) {
  for (const Input& in : inputs())
    for (int type : {CV_64FC1, CV_32FC1}) {
      SCOPED_TRACE(in.name + " " + typeName(type));
      Mat a, s, values, vectors;
      in.a.convertTo(a, type);
      // A symmetric matrix of the input's kind: a^T a (its rank, its conditioning squared).
      qor::mulTransposed(a, s, true, qor::noArray(), 1.0 / (maxAbs(a) * maxAbs(a) + 1e-300));
      const bool ok = qor::eigen(s, values, vectors);
      if (in.kind == NON_FINITE) {
        EXPECT_FALSE(ok);
        continue;
      }
      ASSERT_TRUE(ok);
      const int n = s.rows;
      const double tol = backward(type, n) * std::max(1.0, maxAbs(s));
      EXPECT_TRUE(orthonormal(vectors, true, backward(type, n)));
      for (int i = 0; i < n; ++i) {
        if (i + 1 < n) {
          EXPECT_GE(get(values, i, 0), get(values, i + 1, 0));
        }
        for (int r = 0; r < n; ++r) {
          double av = 0;
          for (int c = 0; c < n; ++c) av += get(s, r, c) * get(vectors, i, c);
          EXPECT_NEAR(av, get(values, i, 0) * get(vectors, i, r), tol) << i << " " << r;
        }
      }
    }
}

TEST_F(IdentitiesTest, Solve) {
  const int LU = qor::DECOMP_LU, SVD = qor::DECOMP_SVD, EIG = qor::DECOMP_EIG, CHOL = qor::DECOMP_CHOLESKY,
            NORMAL = qor::DECOMP_NORMAL;
  for (const Input& in : inputs())
    for (int type : {CV_64FC1, CV_32FC1}) {
      Mat a, b, s;
      in.a.convertTo(a, type);
      randomT(a.rows, 2, type, 7).convertTo(b, type);
      const bool square = a.rows == a.cols;
      // Symmetric positive (semi-)definite companion for Cholesky and EIG, with its right-hand side.
      qor::mulTransposed(a, s, true);
      Mat bs = randomT(s.rows, 2, type, 8);
      struct Run {
        const Mat& m;
        const Mat& rhs;
        int method;
        bool normal;  // least squares: the normal equations hold
      };
      std::vector<Run> runs = {{s, bs, EIG, false}, {a, b, SVD, !square}, {a, b, qor::DECOMP_QR, !square}};
      if (square) runs.push_back({a, b, LU, false});
      if (!square) {
        runs.push_back({a, b, LU | NORMAL, true});
        runs.push_back({a, b, CHOL | NORMAL, true});
        runs.push_back({a, b, EIG | NORMAL, true});
      }
      if (in.kind == WELL || in.kind == NON_FINITE) runs.push_back({s, bs, CHOL, false});
      for (const Run& r : runs) {
        SCOPED_TRACE(in.name + " " + typeName(type) + " method " + std::to_string(r.method));
        Mat x;
        const bool ok = qor::solve(r.m, r.rhs, x, r.method);
        ASSERT_EQ(x.size(), qor::Size(r.rhs.cols, r.m.cols));
        const int base = r.method & ~NORMAL;
        if (in.kind == NON_FINITE || (in.kind == RANK_DEFICIENT && (base == LU || base == CHOL))) {
          // Elimination meets a zero pivot; a NaN or infinity is no system at all.
          EXPECT_FALSE(ok);
          EXPECT_TRUE(allEqual(x, 0));
          continue;
        }
        ASSERT_TRUE(ok);
        // SVD and EIG drop the zero values of a rank-deficient system and solve it in the
        // least-squares sense.
        const bool normal = r.normal || in.kind == RANK_DEFICIENT;
        const double cond = in.kind == ILL ? 1e8 : 1.0;
        const double tol = backward(type, r.m.rows) * (base == EIG || (r.method & NORMAL) ? cond : 1.0);
        if (type == CV_32FC1 && in.kind == ILL && (base == EIG || (r.method & NORMAL))) continue;
        EXPECT_LT(residual(r.m, x, r.rhs, normal), tol);
      }
    }
}

TEST_F(IdentitiesTest, Invert) {
  const int LU = qor::DECOMP_LU, SVD = qor::DECOMP_SVD, EIG = qor::DECOMP_EIG, CHOL = qor::DECOMP_CHOLESKY;
  for (const Input& in : inputs())
    for (int type : {CV_64FC1, CV_32FC1}) {
      Mat a, s;
      in.a.convertTo(a, type);
      qor::mulTransposed(a, s, true);
      const bool square = a.rows == a.cols;
      std::vector<std::pair<const Mat*, int>> runs = {{&a, SVD}, {&s, EIG}};
      if (square) runs.push_back({&a, LU});
      if (in.kind != RANK_DEFICIENT) runs.push_back({&s, CHOL});
      for (auto [m, method] : runs) {
        SCOPED_TRACE(in.name + " " + typeName(type) + " method " + std::to_string(method));
        Mat inv;
        const double r = qor::invert(*m, inv, method);
        ASSERT_EQ(inv.size(), qor::Size(m->rows, m->cols));
        if (in.kind == NON_FINITE || (in.kind == RANK_DEFICIENT && method == LU)) {
          EXPECT_EQ(r, 0.0);
          EXPECT_TRUE(allEqual(inv, 0));
          continue;
        }
        // Float matrices beyond the precision of their type: the values are rounding noise.
        if (type == CV_32FC1 && in.kind == ILL && m == &s) continue;
        if (in.kind == RANK_DEFICIENT) {
          // The back-substitution drops values below 2^-51 of their sum for float data too, so the
          // rounding noise of a float rank deficiency is inverted: no identity holds there.
          if (type == CV_32FC1) continue;
          // The pseudo-inverse: m inv m = m, and the ratio of the extreme values is about 0.
          Mat mi, mim;
          qor::gemm(*m, inv, 1, Mat(), 0, mi);
          qor::gemm(mi, *m, 1, Mat(), 0, mim);
          EXPECT_TRUE(nearAll(mim, *m, backward(type, m->rows) * 1e3 * maxAbs(*m)));
          EXPECT_LT(std::fabs(r), backward(type, m->rows));
          continue;
        }
        if (method == LU || method == CHOL) {
          EXPECT_EQ(r, 1.0);
        } else {
          EXPECT_GT(r, 0.0);
        }
        if (in.kind == ILL && (type == CV_32FC1 || m == &s)) continue;  // inverse beyond the precision
        // inv m = I (the left inverse, for a tall source).
        Mat im;
        qor::gemm(inv, *m, 1, Mat(), 0, im);
        Mat eye(im.rows, im.cols, type);
        qor::setIdentity(eye, qor::Scalar(1));
        const double cond = in.kind == ILL ? 1e8 : 1e3;
        EXPECT_TRUE(nearAll(im, eye, backward(type, m->rows) * cond));
      }
    }
}
