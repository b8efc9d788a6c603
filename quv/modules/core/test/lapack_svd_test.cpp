#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "linalg_check.hpp"
#include "quv/base/numeric.hpp"
#include "quv/core/core.hpp"
#include "quv/core/lapack_kernels.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Size;
using qor::SVD;
using namespace linalgtest;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct SvdTest : qortest::NoPendingError {};

// Departures from the rules, each of which the kernel must be told apart from.
struct Variant {
  bool bothInDouble = false;     // c and s both derived in double, then rounded
  bool alwaysRecompute = false;  // norms recomputed on odd sweeps too
  bool onePass = false;          // one orthogonalisation pass in the completion
  int bit = 8;                   // the bit of a draw that gives the sign
  bool fused = false;            // the dot products of two rows with fused products
};

// The one-sided Jacobi rule as described, on At (rows of m elements, at least nu of them).
template <typename T>
void svdRule(std::vector<T>& At, int m, int n, int nu, std::vector<T>& Wout, std::vector<T>& Vt,
             Variant v = {}) {
  const double eps = 2.220446049250313e-15;
  const double minval = sizeof(T) == 4 ? 1.1754943508222875e-38 : 2.2250738585072014e-308;
  auto row = [&](int i) { return At.data() + size_t(i) * m; };
  auto sq = [&](const T* x) {
    double s = 0;
    for (int k = 0; k < m; ++k) s += double(x[k]) * double(x[k]);
    return s;
  };
  std::vector<double> W(n);
  for (int i = 0; i < n; ++i) W[i] = sq(row(i));
  Vt.assign(size_t(n) * n, 0);
  for (int i = 0; i < n; ++i) Vt[i * n + i] = 1;
  auto hyp = [](double a, double b) {
    a = std::fabs(a), b = std::fabs(b);
    if (a > b) return a * std::sqrt(1 + (b / a) * (b / a));
    if (b > 0) return b * std::sqrt(1 + (a / b) * (a / b));
    return 0.0;
  };
  for (int sweep = 0; sweep < std::max(m, 30); ++sweep) {
    bool changed = false;
    for (int i = 0; i < n - 1; ++i)
      for (int j = i + 1; j < n; ++j) {
        T* x = row(i);
        T* y = row(j);
        const double a = W[i], b = W[j];
        double p = 0;
        for (int k = 0; k < m; ++k)
          p = v.fused ? std::fma(double(x[k]), double(y[k]), p) : p + double(x[k]) * double(y[k]);
        if (std::fabs(p) <= eps * std::sqrt(a * b)) continue;
        p *= 2;
        const double beta = a - b, gamma = hyp(p, beta);
        double delta, cd, sd;
        if (beta < 0) {
          delta = (gamma - beta) * 0.5;
          sd = std::sqrt(delta / gamma);
          cd = p / (gamma * (v.bothInDouble ? sd : double(T(sd))) * 2);
        } else {
          cd = std::sqrt((gamma + beta) / (gamma * 2));
          sd = p / (gamma * (v.bothInDouble ? cd : double(T(cd))) * 2);
          delta = p * p * 0.5 / (gamma + beta);
        }
        const T c = T(cd), s = T(sd);
        W[i] += delta;
        W[j] -= delta;
        const bool update = v.alwaysRecompute || sweep % 2 == 0 || !(W[i] > 0 && W[j] > 0);
        auto rot = [&](T* r0, T* r1, int len) {
          for (int k = 0; k < len; ++k) {
            const T t0 = c * r0[k] + s * r1[k], t1 = c * r1[k] - s * r0[k];
            r0[k] = t0;
            r1[k] = t1;
          }
        };
        rot(x, y, m);
        if (update) {
          W[i] = sq(x);
          W[j] = sq(y);
        }
        rot(&Vt[i * n], &Vt[j * n], n);
        changed = true;
      }
    if (!changed) break;
  }
  for (int i = 0; i < n; ++i) W[i] = std::sqrt(sq(row(i)));
  for (int i = 0; i < n - 1; ++i) {
    int j = i;
    for (int k = i + 1; k < n; ++k)
      if (W[k] > W[j]) j = k;
    if (j != i) {
      std::swap(W[i], W[j]);
      std::swap_ranges(row(i), row(i) + m, row(j));
      std::swap_ranges(&Vt[i * n], &Vt[i * n] + n, &Vt[j * n]);
    }
  }
  Wout.assign(n, 0);
  for (int i = 0; i < n; ++i) Wout[i] = T(W[i]);
  qor::RNG rng(305419896);
  const T val0 = T(1.0 / m);
  for (int i = 0; i < nu; ++i) {
    T* x = row(i);
    double sd = i < n ? W[i] : 0;
    while (sd <= minval) {
      for (int k = 0; k < m; ++k) x[k] = ((rng.next() >> v.bit) & 1) ? val0 : -val0;
      for (int pass = 0; pass < (v.onePass ? 1 : 2); ++pass)
        for (int j = 0; j < i; ++j) {
          const T* y = row(j);
          double d = 0;
          for (int k = 0; k < m; ++k) d += double(x[k] * y[k]);
          T asum = 0;
          for (int k = 0; k < m; ++k) {
            x[k] = T(double(x[k]) - d * double(y[k]));
            asum += std::fabs(x[k]);
          }
          const T r = asum > T(100) * std::numeric_limits<T>::epsilon() ? T(1) / asum : T(0);
          for (int k = 0; k < m; ++k) x[k] *= r;
        }
      double s2 = 0;
      for (int k = 0; k < m; ++k) s2 += double(x[k] * x[k]);
      sd = std::sqrt(s2);
    }
    const T r = T(1.0 / sd);
    for (int k = 0; k < m; ++k) x[k] *= r;
  }
}

// Runs the kernel of T and the rule on src (m x n, m >= n) given as its transpose.
template <typename T>
bool kernelMatchesRule(const Mat& src, bool full, Variant v = {}) {
  const int m = src.rows, n = src.cols, nu = full ? m : n;
  std::vector<T> at(size_t(nu) * m, T(0)), rule;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < m; ++k) at[size_t(i) * m + k] = T(get(src, k, i));
  rule = at;
  std::vector<T> w(n), vt(size_t(n) * n), ruleW, ruleVt;
  if (sizeof(T) == 4)
    qor::jacobiSVD_32f(reinterpret_cast<float*>(at.data()), m * sizeof(T), reinterpret_cast<float*>(w.data()),
                       reinterpret_cast<float*>(vt.data()), n * sizeof(T), m, n, nu, 1.1754943508222875e-38);
  else
    qor::jacobiSVD_64f(reinterpret_cast<double*>(at.data()), m * sizeof(T),
                       reinterpret_cast<double*>(w.data()), reinterpret_cast<double*>(vt.data()),
                       n * sizeof(T), m, n, nu, 2.2250738585072014e-308);
  svdRule<T>(rule, m, n, nu, ruleW, ruleVt, v);
  return at == rule && w == ruleW && vt == ruleVt;
}

}  // namespace

TEST_F(SvdTest, ValuesOfTheWorkedExamples) {
  Mat w, u, vt;
  qor::_SVDcompute(matT(2, 2, CV_64FC1, {3, 0, 0, 4}), w, u, vt);
  EXPECT_TRUE(matEqual(w, matT(2, 1, CV_64FC1, {4, 3})));
  EXPECT_TRUE(matEqual(u, matT(2, 2, CV_64FC1, {0, 1, 1, 0})));
  EXPECT_TRUE(matEqual(vt, matT(2, 2, CV_64FC1, {0, 1, 1, 0})));

  qor::_SVDcompute(matT(2, 2, CV_64FC1, {1, 2, 3, 4}), w, u, vt);
  EXPECT_EQ(w.at<double>(0, 0), 5.4649857042190435);
  EXPECT_EQ(w.at<double>(1, 0), 0.3659661906262578);
  EXPECT_TRUE(nearAll(u, matT(2, 2, CV_64FC1, {0.404554, 0.914514, 0.914514, -0.404554}), 5e-7));
  EXPECT_TRUE(nearAll(vt, matT(2, 2, CV_64FC1, {0.576048, 0.817416, -0.817416, 0.576048}), 5e-7));

  qor::_SVDcompute(matT(1, 3, CV_64FC1, {1, 2, 3}), w, u, vt);
  EXPECT_TRUE(matEqual(w, matT(1, 1, CV_64FC1, {3.7416573867739413})));
  EXPECT_TRUE(matEqual(u, matT(1, 1, CV_64FC1, {1})));
  EXPECT_TRUE(
      matEqual(vt, matT(1, 3, CV_64FC1, {0.2672612419124244, 0.5345224838248488, 0.8017837257372732})));

  // The third column of u is generated: (-1/3, -1/3, +1/3) made orthogonal to the first two.
  for (int type : {CV_64FC1, CV_32FC1}) {
    qor::_SVDcompute(matT(3, 2, type, {1, 0, 0, 1, 0, 0}), w, u, vt, SVD::FULL_UV);
    EXPECT_TRUE(matEqual(w, matT(2, 1, type, {1, 1})));
    EXPECT_TRUE(matEqual(u, matT(3, 3, type, {1, 0, 0, 0, 1, 0, 0, 0, 1})));
    EXPECT_TRUE(matEqual(vt, matT(2, 2, type, {1, 0, 0, 1})));
  }
}

// Bit for bit as the rule computes, for both element types and with completion; each part of the
// rule (float c before s, norms updated on odd sweeps, two orthogonalisation passes, the sign from
// bit 8, products added with two roundings) changes the result on some of these inputs.
TEST_F(SvdTest, KernelFollowsTheJacobiRule) {
  const int sizes[][2] = {{2, 2}, {3, 3}, {4, 4}, {5, 4}, {8, 8}, {9, 9}, {12, 3}};
  for (const auto& sz : sizes)
    for (bool full : {false, true}) {
      SCOPED_TRACE(testing::Message() << sz[0] << "x" << sz[1] << " full " << full);
      EXPECT_TRUE(kernelMatchesRule<double>(randomT(sz[0], sz[1], CV_64FC1, sz[0]), full));
      EXPECT_TRUE(kernelMatchesRule<float>(randomT(sz[0], sz[1], CV_32FC1, sz[0]), full));
    }
  // Rank 1 and zero columns: values at minval and below are completed.
  Mat rank1(6, 3, CV_64FC1), zeros(4, 2, CV_64FC1);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 3; ++j) rank1.at<double>(i, j) = (i + 1) * (j - 1.5);
  zeros = qor::Scalar(0);
  // Eight columns, the perspective map's size: one zero column and one repeated column.
  Mat deficient = randomT(8, 8, CV_64FC1, 23);
  for (int i = 0; i < 8; ++i) {
    deficient.at<double>(i, 2) = 0;
    deficient.at<double>(i, 6) = deficient.at<double>(i, 1);
  }
  for (bool full : {false, true}) {
    EXPECT_TRUE(kernelMatchesRule<double>(rank1, full));
    EXPECT_TRUE(kernelMatchesRule<float>(rank1, full));
    EXPECT_TRUE(kernelMatchesRule<double>(zeros, full));
    EXPECT_TRUE(kernelMatchesRule<double>(deficient, full));
    EXPECT_TRUE(kernelMatchesRule<float>(deficient, full));
  }
  for (uint64_t seed : {31, 32, 33}) {
    EXPECT_TRUE(kernelMatchesRule<double>(randomT(8, 8, CV_64FC1, seed), false));
    EXPECT_TRUE(kernelMatchesRule<float>(randomT(8, 8, CV_32FC1, seed), false));
  }

  Variant both, always, onePass, bit0, fused;
  fused.fused = true;
  EXPECT_FALSE(kernelMatchesRule<double>(randomT(9, 9, CV_64FC1, 9), false, fused));
  both.bothInDouble = true;
  always.alwaysRecompute = true;
  onePass.onePass = true;
  bit0.bit = 0;
  EXPECT_FALSE(kernelMatchesRule<float>(randomT(8, 8, CV_32FC1, 8), false, both));
  EXPECT_FALSE(kernelMatchesRule<double>(randomT(9, 9, CV_64FC1, 9), false, always));
  EXPECT_FALSE(kernelMatchesRule<double>(randomT(5, 2, CV_64FC1, 2), true, onePass));
  EXPECT_FALSE(kernelMatchesRule<double>(rank1, true, bit0));
}

// Output shapes of every flag for tall and wide sources, and the identities they satisfy.
TEST_F(SvdTest, FlagsChooseTheOutputs) {
  for (int type : {CV_64FC1, CV_32FC1})
    for (Size sz : {Size(3, 5), Size(5, 3), Size(4, 4)}) {
      const int r = sz.height, c = sz.width, k = std::min(r, c);
      SCOPED_TRACE(testing::Message() << typeName(type) << " " << r << "x" << c);
      Mat a = randomT(r, c, type, r * 10 + c), w, u, vt;
      const double tol = type == CV_64FC1 ? 1e-12 : 2e-5;
      qor::_SVDcompute(a, w, u, vt, 0);
      ASSERT_EQ(w.size(), Size(1, k));
      ASSERT_EQ(u.size(), Size(k, r));
      ASSERT_EQ(vt.size(), Size(c, k));
      EXPECT_TRUE(decomposes(a, w, u, vt, tol));

      Mat fw, fu, fvt;
      qor::_SVDcompute(a, fw, fu, fvt, SVD::FULL_UV);
      EXPECT_EQ(fu.size(), r >= c ? Size(r, r) : Size(k, r));
      EXPECT_EQ(fvt.size(), r >= c ? Size(c, k) : Size(c, c));
      EXPECT_TRUE(orthonormal(fu, false, tol));
      EXPECT_TRUE(orthonormal(fvt, true, tol));
      EXPECT_TRUE(matEqual(fw, w));

      Mat tu, tv, ww, ut, vtt;
      qor::_SVDcompute(a, ww, tu, tv, SVD::RETURN_UT | SVD::RETURN_V);
      qor::transpose(tu, ut);
      qor::transpose(tv, vtt);
      EXPECT_TRUE(matEqual(ut, u));
      EXPECT_TRUE(matEqual(vtt, vt));

      // One of the two vectors alone; values alone when neither is asked.
      Mat onlyU, w2;
      qor::_SVDcompute(a, w2, onlyU, qor::noArray(), 0);
      EXPECT_TRUE(matEqual(onlyU, u));
      Mat w3;
      qor::_SVDcompute(a, w3, qor::noArray(), qor::noArray(), 0);
      EXPECT_TRUE(matEqual(w3, w));

      Mat nu = filled(2, 2, type, 1), nvt = filled(2, 2, type, 1), w4;
      qor::_SVDcompute(a, w4, nu, nvt, SVD::NO_UV | SVD::FULL_UV | 1);
      EXPECT_TRUE(nu.empty());
      EXPECT_TRUE(nvt.empty());
      EXPECT_TRUE(matEqual(w4, w));
    }
  Mat w, u, vt;
  EXPECT_EQ(failedCheck([&] { qor::_SVDcompute(randomT(2, 2, CV_32FC2, 1), w, u, vt); }),
            "type == CV_32F || type == CV_64F");
}

TEST_F(SvdTest, BackSubstitution) {
  for (int type : {CV_64FC1, CV_32FC1}) {
    SCOPED_TRACE(typeName(type));
    Mat a = randomT(2, 2, type, 3), w, u, vt, rhs = randomT(2, 3, type, 4);
    qor::_SVDcompute(a, w, u, vt);
    Mat diag = filled(2, 2, type, 0), row, x1, x2, x3;
    set(diag, 0, 0, get(w, 0, 0));
    set(diag, 1, 1, get(w, 1, 0));
    qor::transpose(w, row);
    SVD::backSubst(w, u, vt, rhs, x1);
    SVD::backSubst(diag, u, vt, rhs, x2);
    SVD::backSubst(row, u, vt, rhs, x3);
    EXPECT_TRUE(matEqual(x1, x2));
    EXPECT_TRUE(matEqual(x1, x3));
    Mat check;
    qor::gemm(a, x1, 1, rhs, -1, check);
    EXPECT_LT(maxAbs(check), type == CV_64FC1 ? 1e-9 : 0.5);

    // dst over the right-hand side: the answer is the same.
    Mat inPlace;
    rhs.copyTo(inPlace);
    SVD::backSubst(w, u, vt, inPlace, inPlace);
    EXPECT_TRUE(matEqual(inPlace, x1));

    // A zero singular value is dropped: the pseudo-inverse of diag(1, 0) is itself.
    Mat p = matT(2, 2, type, {1, 0, 0, 0}), pw, pu, pvt, pinv;
    qor::_SVDcompute(p, pw, pu, pvt);
    SVD::backSubst(pw, pu, pvt, Mat(), pinv);
    EXPECT_TRUE(nearAll(pinv, p, 0));
  }
  Mat w8(2, 1, CV_8UC1), u8(2, 2, CV_8UC1), dst;
  w8 = qor::Scalar(1);
  u8 = qor::Scalar(1);
  qortest::Outcome o = outcomeOf([&] { SVD::backSubst(w8, u8, u8, Mat(), dst); });
  EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.pending, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(dst.size(), Size(2, 2));

  Mat w = matT(2, 1, CV_64FC1, {2, 1}), u = matT(2, 2, CV_64FC1, {1, 0, 0, 1}),
      wf = matT(2, 1, CV_32FC1, {2, 1});
  EXPECT_EQ(failedCheck([&] { SVD::backSubst(wf, u, u, Mat(), dst); }),
            "w.type() == u.type() && u.type() == vt.type() && u.data && vt.data && w.data");
  EXPECT_EQ(
      failedCheck([&] {
        SVD::backSubst(matT(3, 1, CV_64FC1, {1, 2, 3}), u, u, Mat(), dst);
      }),
      "u.cols >= nm && vt.rows >= nm && (w.size() == Size(nm, 1) || w.size() == Size(1, nm) || w.size() == "
      "Size(vt.rows, u.cols))");
  EXPECT_EQ(failedCheck([&] { SVD::backSubst(w, u, u, randomT(3, 1, CV_64FC1, 1), dst); }),
            "rhs.data == 0 || (rhs.type() == type && rhs.rows == m)");
}

// NaN and infinity: the sweep budget ends the rotations and the calls return.
TEST_F(SvdTest, NonFiniteInputEndsWithinTheSweepBudget) {
  for (int type : {CV_64FC1, CV_32FC1})
    for (double bad : {std::nan(""), HUGE_VAL}) {
      Mat a = randomT(7, 5, type, 1), w, u, vt;
      set(a, 3, 2, bad);
      qor::_SVDcompute(a, w, u, vt, SVD::FULL_UV);
      EXPECT_EQ(w.rows, 5);
      EXPECT_EQ(u.size(), Size(7, 7));
    }
}

// The draws that complete u are made orthogonal to the vectors before them; a draw lying in their
// span (here: every earlier vector has x0 + x2 = 0, and the draw has opposite signs there) leaves
// rounding noise only, and is drawn again instead of being normalised.
TEST_F(SvdTest, CompletionRedrawsVectorsInTheSpanOfEarlierOnes) {
  for (int type : {CV_64FC1, CV_32FC1}) {
    Mat a = matT(5, 3, type, {1, 2, 4, 2, 4, 8, -1, -2, -4, 0.5, 1, 2, 3, 6, 12}), w, u, vt;
    qor::_SVDcompute(a, w, u, vt, SVD::FULL_UV);
    EXPECT_TRUE(orthonormal(u, false, 1e3 * epsOf(type))) << typeName(type);
  }
}

namespace {

// x = sum over the kept values of (1/w_i) v_i (u_i^T b): float products u b formed in float
// (inDouble: in double), sums and the updates of x in double, x rounded after each update; the
// threshold is the signed sum of w times 2^-51.
template <typename T>
Mat backSubstRule(const Mat& w, const Mat& u, const Mat& vt, const Mat& b, bool inDouble = false) {
  const int m = u.rows, n = vt.cols, nm = std::min(m, n), nb = b.empty() ? m : b.cols;
  Mat x(n, nb, u.type());
  x = qor::Scalar(0);
  double threshold = 0;
  for (int i = 0; i < nm; ++i) threshold += double(w.at<T>(i, 0));
  threshold *= 4.440892098500626e-16;
  for (int i = 0; i < nm; ++i) {
    const double wi = w.at<T>(i, 0);
    if (!(std::fabs(wi) > threshold)) continue;
    const double r = 1 / wi;
    for (int col = 0; col < nb; ++col) {
      double t;
      if (b.empty()) {
        t = r * double(u.at<T>(col, i));
      } else {
        double sum = 0;
        for (int j = 0; j < m; ++j) {
          const T uj = u.at<T>(j, i), bj = b.at<T>(j, col);
          sum += inDouble ? double(uj) * double(bj) : double(uj * bj);
        }
        t = r * sum;
      }
      for (int row = 0; row < n; ++row)
        x.at<T>(row, col) = T(double(x.at<T>(row, col)) + double(vt.at<T>(i, row)) * t);
    }
  }
  return x;
}

template <typename T>
void checkBackSubstRule() {
  const int type = sizeof(T) == 4 ? CV_32FC1 : CV_64FC1;
  Mat u = randomT(6, 4, type, 1), vt = randomT(4, 4, type, 2), w = matT(4, 1, type, {3, -1, 0.5, 1e-30});
  for (int nb : {1, 3, 0}) {
    SCOPED_TRACE(testing::Message() << typeName(type) << " nb " << nb);
    Mat b = nb ? randomT(6, nb, type, 3) : Mat(), x;
    SVD::backSubst(w, u, vt, b, x);
    EXPECT_TRUE(matEqual(x, backSubstRule<T>(w, u, vt, b)));
    if (type == CV_32FC1 && nb) {
      EXPECT_FALSE(matEqual(x, backSubstRule<T>(w, u, vt, b, true)));
    }
  }
}

}  // namespace

namespace {

// solve by SVD against the rule: the decomposition of src^T with all n left vectors, then the
// back-substitution; true when the solutions are the same bits.
template <typename T>
bool solveMatchesRules(const Mat& src, const Mat& b) {
  const int m = src.rows, n = src.cols, type = src.type();
  std::vector<T> at(size_t(n) * m), w, vtv;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < m; ++k) at[size_t(i) * m + k] = T(get(src, k, i));
  svdRule<T>(at, m, n, n, w, vtv);
  Mat u(m, n, type), wm(n, 1, type), vt(n, n, type);
  for (int i = 0; i < n; ++i) {
    wm.at<T>(i, 0) = w[i];
    for (int k = 0; k < m; ++k) u.at<T>(k, i) = at[size_t(i) * m + k];
    for (int k = 0; k < n; ++k) vt.at<T>(i, k) = vtv[size_t(i) * n + k];
  }
  Mat x;
  EXPECT_TRUE(qor::solve(src, b, x, qor::DECOMP_SVD));
  return matEqual(x, backSubstRule<T>(wm, u, vt, b));
}

template <typename T>
void checkSolveRules() {
  const int type = sizeof(T) == 4 ? CV_32FC1 : CV_64FC1;
  // Values from a quarter of the type's smallest normal to twice it: the left vectors of the four
  // at or below it are drawn, and used (the right-hand side is as small).
  const double tiny = (sizeof(T) == 4 ? 1.1754943508222875e-38 : 2.2250738585072014e-308) / 4;
  Mat small = filled(8, 8, type, 0), deficient = randomT(8, 8, type, 41);
  for (int i = 0; i < 8; ++i) {
    set(small, i, i, tiny * (i + 1));
    set(deficient, i, 3, 0);
    set(deficient, i, 5, get(deficient, i, 0));
  }
  const struct {
    const char* what;
    Mat a;
  } cases[] = {{"8x8", randomT(8, 8, type, 42)}, {"8x8 zero and repeated columns", deficient},
               {"8x8 tiny values", small},     {"6x4", randomT(6, 4, type, 43)}, {"4x4", randomT(4, 4, type, 46)},
               {"9x9", randomT(9, 9, type, 44)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << typeName(type) << " " << c.what);
    for (int nb : {1, 2}) {
      Mat b = randomT(c.a.rows, nb, type, 45);
      if (c.a.data == small.data) b.convertTo(b, type, tiny);
      EXPECT_TRUE(solveMatchesRules<T>(c.a, b));
    }
  }
}

}  // namespace

// solve's SVD path makes left vectors only as far as the back-substitution reads them: the same
// solution as the full decomposition, also where vectors of tiny values are drawn and used.
TEST_F(SvdTest, SolveIsTheDecompositionThenTheBackSubstitution) {
  checkSolveRules<double>();
  checkSolveRules<float>();
}

// Bit for bit as the back-substitution rule computes. The threshold is a signed sum: with values
// 1, -1 and 1e-17 it is about 4e-33, so 1e-17 is kept (a sum of magnitudes would drop it).
TEST_F(SvdTest, BackSubstitutionFollowsItsRule) {
  checkBackSubstRule<double>();
  checkBackSubstRule<float>();
  Mat eye = matT(3, 3, CV_64FC1, {1, 0, 0, 0, 1, 0, 0, 0, 1}), w = matT(3, 1, CV_64FC1, {1, -1, 1e-17}), x;
  SVD::backSubst(w, eye, eye, matT(3, 1, CV_64FC1, {1, 1, 1}), x);
  EXPECT_TRUE(matEqual(x, matT(3, 1, CV_64FC1, {1, -1, 1e17})));
}
