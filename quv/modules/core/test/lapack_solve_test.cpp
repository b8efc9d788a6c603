#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Size;
using namespace linalgtest;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct SolveTest : qortest::NoPendingError {};

const int kTypes[] = {CV_64FC1, CV_32FC1};
const int LU = qor::DECOMP_LU, SVDm = qor::DECOMP_SVD, EIG = qor::DECOMP_EIG, CHOL = qor::DECOMP_CHOLESKY,
          QR = qor::DECOMP_QR, NORMAL = qor::DECOMP_NORMAL;

// A symmetric positive definite n x n matrix.
Mat spd(int n, int type, uint64_t seed) {
  Mat a = randomT(n, n, type, seed), s;
  qor::mulTransposed(a, s, true, qor::noArray(), 1e-4);
  for (int i = 0; i < n; ++i) set(s, i, i, get(s, i, i) + n);
  return s;
}

// The closed forms, in double from the elements.
Mat closedSolve3(const Mat& a, const Mat& b) {
  auto A = [&](int i, int j) { return get(a, i, j); };
  const double d = A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) +
                   A(0, 1) * (A(1, 2) * A(2, 0) - A(1, 0) * A(2, 2)) +
                   A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
  const double adj[3][3] = {{A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1), A(0, 2) * A(2, 1) - A(0, 1) * A(2, 2),
                             A(0, 1) * A(1, 2) - A(0, 2) * A(1, 1)},
                            {A(1, 2) * A(2, 0) - A(1, 0) * A(2, 2), A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0),
                             A(0, 2) * A(1, 0) - A(0, 0) * A(1, 2)},
                            {A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0), A(0, 1) * A(2, 0) - A(0, 0) * A(2, 1),
                             A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0)}};
  Mat x(3, b.cols == 0 ? 3 : 1, a.type());
  const double r = 1 / d;
  if (b.empty()) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) set(x, i, j, adj[i][j] * r);
  } else {
    for (int i = 0; i < 3; ++i)
      set(x, i, 0, (adj[i][0] * get(b, 0, 0) + adj[i][1] * get(b, 1, 0) + adj[i][2] * get(b, 2, 0)) * r);
  }
  return x;
}

}  // namespace

TEST_F(SolveTest, WorkedExamples) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const double tol = type == CV_64FC1 ? 1e-12 : 1e-5;
    Mat x;
    // No pivot in the closed form: a00 = 0 is fine; a zero determinant is not.
    EXPECT_TRUE(qor::solve(matT(2, 2, type, {0, 1, 2, 3}), matT(2, 1, type, {1, 2}), x, LU));
    EXPECT_TRUE(nearAll(x, matT(2, 1, type, {-0.5, 1}), tol));
    EXPECT_FALSE(qor::solve(matT(2, 2, type, {1, 2, 2, 4}), matT(2, 1, type, {1, 2}), x, LU));
    EXPECT_TRUE(allEqual(x, 0));

    // A pivot below epsilon fails LU elimination; the 3x3 closed form tests only d == 0.
    const double tiny = type == CV_64FC1 ? 1e-17 : 1e-8;
    Mat d4 = matT(4, 4, type, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, tiny});
    EXPECT_FALSE(qor::solve(d4, filled(4, 1, type, 1), x, LU));
    EXPECT_EQ(x.size(), Size(1, 4));
    EXPECT_TRUE(allEqual(x, 0));
    Mat d3 = matT(3, 3, type, {1, 0, 0, 0, 1, 0, 0, 0, tiny});
    EXPECT_TRUE(qor::solve(d3, filled(3, 1, type, 1), x, LU));
    EXPECT_EQ(get(x, 2, 0), double(type == CV_64FC1 ? 1 / tiny : float(1 / double(float(tiny)))));
    // Two right-hand columns take LU elimination, which refuses the tiny pivot.
    EXPECT_FALSE(qor::solve(d3, filled(3, 2, type, 1), x, LU));

    // Least squares and rank deficiency through the SVD.
    EXPECT_TRUE(qor::solve(matT(3, 2, type, {1, 0, 0, 2, 0, 0}), matT(3, 1, type, {1, 4, 5}), x, SVDm));
    EXPECT_TRUE(nearAll(x, matT(2, 1, type, {1, 2}), tol));
    EXPECT_TRUE(qor::solve(matT(2, 2, type, {1, 1, 1, 1}), matT(2, 1, type, {2, 2}), x, SVDm));
    EXPECT_TRUE(nearAll(x, matT(2, 1, type, {1, 1}), tol));
  }
}

// A 3x2 system: SVD gives least squares, LU refuses it, LU + NORMAL solves the normal equations,
// SVD + NORMAL is the eigen path; a 2x3 system is refused whatever the method.
TEST_F(SolveTest, ShapesAndMethods) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const double tol = type == CV_64FC1 ? 1e-10 : 2e-4;
    Mat a = randomT(3, 2, type, 1), b = randomT(3, 1, type, 2), x, xn, xe, xs;
    Mat ata, atb;
    qor::gemm(a, a, 1, Mat(), 0, ata, qor::GEMM_1_T);
    qor::gemm(a, b, 1, Mat(), 0, atb, qor::GEMM_1_T);
    EXPECT_TRUE(qor::solve(a, b, xs, SVDm));
    EXPECT_EQ(failedCheck([&] { qor::solve(a, b, x, LU); }),
              "(method != DECOMP_LU && method != DECOMP_CHOLESKY) || is_normal || src.rows == src.cols");
    EXPECT_TRUE(qor::solve(a, b, xn, LU | NORMAL));
    Mat resid;
    qor::gemm(ata, xn, 1, atb, -1, resid);
    EXPECT_LT(maxAbs(resid), tol * maxAbs(atb));
    EXPECT_TRUE(nearAll(xs, xn, tol * maxAbs(xn)));
    EXPECT_TRUE(qor::solve(a, b, x, SVDm | NORMAL));
    EXPECT_TRUE(qor::solve(a, b, xe, EIG | NORMAL));
    EXPECT_TRUE(matEqual(x, xe));
    EXPECT_TRUE(qor::solve(a, b, x, CHOL | NORMAL));
    EXPECT_TRUE(nearAll(x, xn, tol * maxAbs(xn)));

    Mat w = randomT(2, 3, type, 3), bw = randomT(2, 1, type, 4);
    for (int method : {SVDm, EIG, QR, LU | NORMAL, CHOL | NORMAL, SVDm | NORMAL}) {
      Mat out;
      qortest::Outcome o = outcomeOf([&] { qor::solve(w, bw, out, method); });
      EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << method;
      EXPECT_EQ(o.message, "The function can not solve under-determined linear systems") << method;
      EXPECT_EQ(out.size(), Size(1, 3)) << method;
    }
    Mat out;
    EXPECT_NE(failedCheck([&] { qor::solve(w, bw, out, CHOL); }), "");

    // NORMAL on a square system changes nothing; QR is SVD.
    Mat sq = randomT(5, 5, type, 5), rhs = randomT(5, 2, type, 6), x1, x2;
    for (int method : {LU, CHOL, SVDm, EIG}) {
      Mat s = method == CHOL || method == EIG ? spd(5, type, 7) : sq;
      qor::solve(s, rhs, x1, method);
      qor::solve(s, rhs, x2, method | NORMAL);
      EXPECT_TRUE(matEqual(x1, x2)) << method;
    }
    qor::solve(sq, rhs, x1, SVDm);
    qor::solve(sq, rhs, x2, QR);
    EXPECT_TRUE(matEqual(x1, x2));
  }
}

// A right-hand side without columns leaves nothing to solve for, on every path: an n x 0 solution
// (the back-substitution must not take the missing data for the identity and write n x m values).
TEST_F(SolveTest, RightHandSideWithoutColumns) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const Mat sq = spd(4, type, 11), tall = randomT(5, 3, type, 12);
    const struct {
      const Mat* a;
      int method;
    } cases[] = {{&sq, LU},    {&sq, CHOL},          {&sq, SVDm},          {&sq, EIG},
                 {&sq, QR},    {&tall, SVDm},        {&tall, LU | NORMAL}, {&tall, EIG | NORMAL},
                 {&tall, QR}, {&tall, CHOL | NORMAL}};
    for (const auto& c : cases) {
      Mat b(c.a->rows, 0, type), x;
      EXPECT_TRUE(qor::solve(*c.a, b, x, c.method)) << c.method;
      EXPECT_EQ(x.size(), Size(0, c.a->cols)) << c.method;
      EXPECT_EQ(x.type(), type) << c.method;
    }
  }
}

// Methods outside 0-4 (with or without NORMAL), and EIG on a tall system without NORMAL, are
// refused before dst is touched.
TEST_F(SolveTest, UnsoundMethodsAreRefused) {
  Mat a = randomT(3, 3, CV_64FC1, 1), b = randomT(3, 1, CV_64FC1, 2), dst = filled(2, 2, CV_64FC1, 5);
  for (int method : {5, 7, 15, 5 | NORMAL, 32, -1, 1 << 20}) {
    qortest::Outcome o = outcomeOf([&] { qor::solve(a, b, dst, method); });
    EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << method;
    EXPECT_EQ(o.pending, qor::ERR_BAD_ARGUMENT) << method;
  }
  qortest::Outcome o =
      outcomeOf([&] { qor::solve(randomT(4, 2, CV_64FC1, 3), randomT(4, 1, CV_64FC1, 4), dst, EIG); });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(dst.size(), Size(2, 2));
  EXPECT_TRUE(allEqual(dst, 5));

  Mat c2 = randomT(3, 3, CV_32FC2, 1), f = randomT(3, 3, CV_32FC1, 1);
  const std::string typeCheck = "type == _src2.type() && (type == CV_32F || type == CV_64F)";
  EXPECT_EQ(failedCheck([&] { qor::solve(c2, c2, dst); }), typeCheck);
  EXPECT_EQ(failedCheck([&] { qor::solve(f, b, dst); }), typeCheck);
  // The right-hand side must have src's rows.
  EXPECT_EQ(failedCheck([&] { qor::solve(a, randomT(2, 1, CV_64FC1, 1), dst); }), "src2.rows == src.rows");
}

// Closed forms: bit for bit in double from the elements; a false result leaves zeros.
TEST_F(SolveTest, ClosedFormsAndTheirFalseResult) {
  for (int type : kTypes) {
    Mat a = randomT(3, 3, type, 11), b = randomT(3, 1, type, 12), x, inv;
    EXPECT_TRUE(qor::solve(a, b, x, CHOL));
    EXPECT_TRUE(matEqual(x, closedSolve3(a, b)));
    EXPECT_EQ(qor::invert(a, inv, CHOL), 1.0);
    EXPECT_TRUE(matEqual(inv, closedSolve3(a, Mat())));

    // dst already of the right size keeps its block and is cleared on a singular system.
    Mat singular = matT(3, 3, type, {1, 2, 3, 2, 4, 6, 0, 1, 1});
    Mat out = filled(3, 1, type, 9);
    const qor::uchar* data = out.data;
    EXPECT_FALSE(qor::solve(singular, b, out, LU));
    EXPECT_EQ(out.data, data);
    EXPECT_TRUE(allEqual(out, 0));
  }
}

// dst over src2 (every method) and over src (invert); LU solving into its right-hand side.
TEST_F(SolveTest, InPlace) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    Mat a = randomT(5, 5, type, 1), s = spd(5, type, 2), b = randomT(5, 3, type, 3);
    for (int method : {LU, CHOL, SVDm, EIG, QR}) {
      const Mat& m = method == CHOL || method == EIG ? s : a;
      Mat want, rhs;
      qor::solve(m, b, want, method);
      b.copyTo(rhs);
      EXPECT_TRUE(qor::solve(m, rhs, rhs, method));
      EXPECT_TRUE(matEqual(rhs, want)) << method;
    }
    for (int n : {3, 5}) {
      Mat m = n == 3 ? randomT(3, 3, type, 4) : a, self, want;
      for (int method : {LU, SVDm, EIG, CHOL}) {
        Mat src = method == EIG || method == CHOL ? spd(n, type, 5) : m;
        qor::invert(src, want, method);
        src.copyTo(self);
        qor::invert(self, self, method);
        EXPECT_TRUE(matEqual(self, want)) << n << " " << method;
      }
    }
  }
}

TEST_F(SolveTest, InvertWorkedExamples) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const double tol = type == CV_64FC1 ? 1e-12 : 1e-6;
    Mat inv, a = matT(3, 3, type, {2, 1, 0, 1, 3, 1, 0, 1, 4}), check;
    EXPECT_EQ(qor::invert(a, inv, LU), 1.0);
    qor::gemm(a, inv, 1, Mat(), 0, check);
    EXPECT_TRUE(nearAll(check, matT(3, 3, type, {1, 0, 0, 0, 1, 0, 0, 0, 1}), tol * 10));
    EXPECT_EQ(qor::invert(matT(2, 2, type, {1, 2, 2, 4}), inv, LU), 0.0);
    EXPECT_TRUE(allEqual(inv, 0));

    // Cholesky: the 3x3 closed form inverts a matrix that is not positive definite; a 4x4 one is refused.
    Mat indefinite3 = matT(3, 3, type, {1, 2, 0, 2, 1, 0, 0, 0, 1});
    EXPECT_EQ(qor::invert(indefinite3, inv, CHOL), 1.0);
    qor::gemm(indefinite3, inv, 1, Mat(), 0, check);
    EXPECT_TRUE(nearAll(check, matT(3, 3, type, {1, 0, 0, 0, 1, 0, 0, 0, 1}), tol * 10));
    Mat indefinite4 = matT(4, 4, type, {1, 2, 0, 0, 2, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    EXPECT_EQ(qor::invert(indefinite4, inv, CHOL), 0.0);
    EXPECT_TRUE(allEqual(inv, 0));
    EXPECT_EQ(qor::invert(indefinite4, inv, LU), 1.0);

    // The pseudo-inverse of a 2x3 matrix and the ratio of its singular values.
    Mat wide = matT(2, 3, type, {1, 2, 3, 4, 5, 6});
    const double ratio = qor::invert(wide, inv, SVDm);
    EXPECT_EQ(inv.size(), Size(2, 3));
    EXPECT_TRUE(nearAll(inv,
                        matT(3, 2, type,
                             {-0.9444444444444444, 0.4444444444444444, -0.1111111111111111,
                              0.1111111111111111, 0.7222222222222222, -0.2222222222222222}),
                        tol * 10));
    EXPECT_NEAR(ratio, 0.0812860, 5e-8);
    // For float data the ratio is a float quotient.
    Mat w;
    qor::_SVDcompute(wide, w, qor::noArray(), qor::noArray());
    if (type == CV_32FC1) {
      EXPECT_EQ(ratio, double(w.at<float>(1, 0) / w.at<float>(0, 0)));
      EXPECT_NE(ratio, double(w.at<float>(1, 0)) / double(w.at<float>(0, 0)));
    } else {
      EXPECT_EQ(ratio, w.at<double>(1, 0) / w.at<double>(0, 0));
    }
    EXPECT_EQ(qor::invert(filled(2, 3, type, 0), inv, SVDm), 0.0);
    EXPECT_TRUE(allEqual(inv, 0));
    EXPECT_EQ(inv.size(), Size(2, 3));

    Mat d;
    EXPECT_EQ(failedCheck([&] { qor::invert(wide, d, LU); }), "m == n");
    EXPECT_EQ(failedCheck([&] { qor::invert(a, d, QR); }),
              "method == DECOMP_LU || method == DECOMP_CHOLESKY");
    EXPECT_EQ(failedCheck([&] { qor::invert(a, d, LU | NORMAL); }),
              "method == DECOMP_LU || method == DECOMP_CHOLESKY");
  }
  Mat d;
  EXPECT_EQ(failedCheck([&] { qor::invert(randomT(2, 2, CV_32FC2, 1), d); }),
            "type == CV_32F || type == CV_64F");
}

// A NaN or infinity among the coefficients, or a solution that overflows, is no solution: false or
// 0.0 and zeros, also for the closed forms (whose determinant is then not 0).
TEST_F(SolveTest, NonFiniteInputsAndResults) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const double big = type == CV_64FC1 ? 1e300 : 1e30;
    struct Case {
      Mat a, b;
      bool closedOnly;
    } cases[] = {
        {matT(1, 1, type, {nan}), matT(1, 1, type, {1}), false},
        {matT(2, 2, type, {1, 2, 3, inf}), matT(2, 1, type, {1, 1}), false},
        {matT(3, 3, type, {1, 0, 0, 0, 1, 0, 0, 0, 1}), matT(3, 1, type, {1, nan, 1}), false},
        {matT(4, 4, type, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, inf, 1}), matT(4, 1, type, {1, 1, 1, 1}),
         false},
        // Finite, but the closed form's solution overflows: d = 1/big^2 is not 0. (The SVD's sums of
        // squares underflow here and drop both values.)
        {matT(2, 2, type, {1 / big, 0, 0, 1 / big}), matT(2, 1, type, {big, big}), true},
    };
    for (const Case& c : cases)
      for (int method : {LU, CHOL, SVDm, EIG}) {
        if (c.closedOnly && method != LU && method != CHOL) continue;
        Mat x = filled(c.a.rows, 1, type, 3);
        EXPECT_FALSE(qor::solve(c.a, c.b, x, method)) << c.a.rows << " " << method;
        EXPECT_TRUE(allEqual(x, 0)) << c.a.rows << " " << method;
      }
    for (const Mat& a :
         {matT(2, 2, type, {nan, 1, 1, 1}), matT(3, 3, type, {1, 2, 3, 4, inf, 6, 7, 8, 10}),
          matT(5, 5, type, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, nan, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1}),
          matT(1, 1, type, {0})})
      for (int method : {LU, CHOL, SVDm, EIG}) {
        Mat inv;
        EXPECT_EQ(qor::invert(a, inv, method), 0.0) << a.rows << " " << method;
        EXPECT_TRUE(allEqual(inv, 0)) << a.rows << " " << method;
      }
  }
}

namespace {

// LU elimination as described, in the element type (fused: products added with one rounding).
template <typename T>
bool luRule(std::vector<T>& A, int n, std::vector<T>& B, int k, bool fused = false) {
  auto mac = [&](T acc, T x, T y) { return fused ? T(std::fma(x, y, acc)) : T(acc + x * y); };
  for (int i = 0; i < n; ++i) {
    int p = i;
    for (int j = i + 1; j < n; ++j)
      if (std::fabs(A[j * n + i]) > std::fabs(A[p * n + i])) p = j;
    if (std::fabs(A[p * n + i]) < std::numeric_limits<T>::epsilon()) return false;
    if (p != i) {
      for (int c = i; c < n; ++c) std::swap(A[i * n + c], A[p * n + c]);
      for (int c = 0; c < k; ++c) std::swap(B[i * k + c], B[p * k + c]);
    }
    const T d = T(-1) / A[i * n + i];
    for (int j = i + 1; j < n; ++j) {
      const T alpha = A[j * n + i] * d;
      for (int c = i + 1; c < n; ++c) A[j * n + c] = mac(A[j * n + c], alpha, A[i * n + c]);
      for (int c = 0; c < k; ++c) B[j * k + c] = mac(B[j * k + c], alpha, B[i * k + c]);
    }
    A[i * n + i] = -d;
  }
  for (int i = n - 1; i >= 0; --i)
    for (int c = 0; c < k; ++c) {
      T s = B[i * k + c];
      for (int j = i + 1; j < n; ++j) s = mac(s, -A[i * n + j], B[j * k + c]);
      B[i * k + c] = s * A[i * n + i];
    }
  return true;
}

// Cholesky elimination as described: double running sums, float products rounded to float
// (productsInDouble: formed in double instead), diagonal squares in double.
template <typename T>
bool choleskyRule(std::vector<T>& L, int n, std::vector<T>& B, int k, bool productsInDouble = false) {
  auto prod = [&](T x, T y) { return productsInDouble ? double(x) * double(y) : double(x * y); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      double s = L[i * n + j];
      for (int q = 0; q < j; ++q) s -= prod(L[i * n + q], L[j * n + q]);
      L[i * n + j] = T(s * double(L[j * n + j]));
    }
    double s = L[i * n + i];
    for (int q = 0; q < i; ++q) s -= double(L[i * n + q]) * double(L[i * n + q]);
    if (s < std::numeric_limits<T>::epsilon()) return false;
    L[i * n + i] = T(1.0 / std::sqrt(s));
  }
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < k; ++c) {
      double s = B[i * k + c];
      for (int q = 0; q < i; ++q) s -= prod(L[i * n + q], B[q * k + c]);
      B[i * k + c] = T(s * double(L[i * n + i]));
    }
  for (int i = n - 1; i >= 0; --i)
    for (int c = 0; c < k; ++c) {
      double s = B[i * k + c];
      for (int q = i + 1; q < n; ++q) s -= prod(L[q * n + i], B[q * k + c]);
      B[i * k + c] = T(s * double(L[i * n + i]));
    }
  return true;
}

template <typename T>
std::vector<T> valuesOf(const Mat& m) {
  std::vector<T> v;
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) v.push_back(m.at<T>(i, j));
  return v;
}

template <typename T>
void checkEliminationRules() {
  const int type = sizeof(T) == 4 ? CV_32FC1 : CV_64FC1;
  for (int n : {4, 7}) {
    SCOPED_TRACE(testing::Message() << typeName(type) << " n " << n);
    Mat a = randomT(n, n, type, n), s = spd(n, type, n), b = randomT(n, 3, type, n + 1), x;
    std::vector<T> A = valuesOf<T>(a), B = valuesOf<T>(b), Af = A, Bf = B;
    ASSERT_TRUE(qor::solve(a, b, x, LU));
    ASSERT_TRUE(luRule(A, n, B, 3));
    EXPECT_EQ(valuesOf<T>(x), B);
    luRule(Af, n, Bf, 3, true);
    if (type == CV_64FC1) {
      EXPECT_NE(Bf, B);
    }

    std::vector<T> L = valuesOf<T>(s), C = valuesOf<T>(b), Ld = L, Cd = C;
    ASSERT_TRUE(qor::solve(s, b, x, CHOL));
    ASSERT_TRUE(choleskyRule(L, n, C, 3));
    EXPECT_EQ(valuesOf<T>(x), C);
    choleskyRule(Ld, n, Cd, 3, true);
    if (type == CV_32FC1) {
      EXPECT_NE(Cd, C);
    }

    // The inverse by elimination against the identity.
    Mat inv;
    std::vector<T> Ai = valuesOf<T>(a), I(size_t(n) * n, T(0));
    for (int i = 0; i < n; ++i) I[i * n + i] = 1;
    ASSERT_EQ(qor::invert(a, inv, LU), 1.0);
    luRule(Ai, n, I, n);
    EXPECT_EQ(valuesOf<T>(inv), I);
  }
}

}  // namespace

// Bit for bit as the elimination rules compute; a fused product (LU in double) or float products
// formed in double (Cholesky) change the result.
TEST_F(SolveTest, EliminationFollowsItsRules) {
  checkEliminationRules<double>();
  checkEliminationRules<float>();
}

// The pivot and diagonal tests are against epsilon of the element type: at epsilon the system is
// solved, just below it refused; the closed forms of orders 1 and 2 compute as written.
TEST_F(SolveTest, ThresholdsAndSmallClosedForms) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    const double eps = epsOf(type);
    const double below =
        type == CV_64FC1 ? std::nextafter(eps, 0.0) : double(std::nextafter(float(eps), 0.f));
    for (int method : {LU, CHOL})
      for (double last : {eps, below}) {
        Mat d = filled(5, 5, type, 0), x;
        for (int i = 0; i < 4; ++i) set(d, i, i, 1);
        set(d, 4, 4, last);
        EXPECT_EQ(qor::solve(d, filled(5, 1, type, 1), x, method), last == eps) << method << " " << last;
      }
    Mat a1 = matT(1, 1, type, {3}), b1 = matT(1, 1, type, {1}), x;
    ASSERT_TRUE(qor::solve(a1, b1, x, LU));
    EXPECT_EQ(get(x, 0, 0), double(type == CV_64FC1 ? 1.0 / 3 : float(1.0 / 3)));
    Mat a2 = randomT(2, 2, type, 3), b2 = randomT(2, 1, type, 4), inv;
    ASSERT_TRUE(qor::solve(a2, b2, x, CHOL));
    const double A00 = get(a2, 0, 0), A01 = get(a2, 0, 1), A10 = get(a2, 1, 0), A11 = get(a2, 1, 1);
    const double B0 = get(b2, 0, 0), B1 = get(b2, 1, 0), r = 1 / (A00 * A11 - A01 * A10);
    EXPECT_TRUE(matEqual(x, matT(2, 1, type, {(B0 * A11 - B1 * A01) * r, (B1 * A00 - B0 * A10) * r})));
    ASSERT_EQ(qor::invert(a2, inv, LU), 1.0);
    EXPECT_TRUE(matEqual(inv, matT(2, 2, type, {A11 * r, -A01 * r, -A10 * r, A00 * r})));
  }
}
