/*
 * Tests qor::eigen and the kernel qor::jacobiEigen_64f against known results and against a plain
 * Jacobi solver written here. eigenRule repeats the rotations in the element type itself, and
 * sameAsRule compares its values and vectors with the library's without a tolerance. That makes
 * the order of operations, the casts and the choice among equal pivots in the reference part of
 * what is tested, so rewriting a formula into an equivalent one can fail the tests. Eigenvalues
 * come out in descending order, and row i of the vector matrix belongs to value i.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg_check.hpp"
#include "quv/core/core.hpp"
#include "quv/core/lapack_kernels.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using namespace linalgtest;
using qortest::failedCheck;
using qortest::matEqual;

namespace {

struct EigenTest : qortest::NoPendingError {};

// Square root of a² + b², computed by dividing by the larger magnitude so that the squares cannot
// overflow. The ratio and the sum are rounded in T, and only the root and the last product use
// double. For (3, 4): a becomes 0.75, the sum 1.5625, its root 1.25, and the result 5.
template <typename T>
T hypotRule(T a, T b) {
  a = std::fabs(a);
  b = std::fabs(b);
  if (a > b) {
    b /= a;
    return T(double(a) * std::sqrt(double(T(1) + b * b)));
  }
  if (b > 0) {
    a /= b;
    return T(double(b) * std::sqrt(double(T(1) + a * a)));
  }
  // Reached when both are zero, and also when b is NaN, because both comparisons are then false.
  return 0;
}

// The Jacobi rule as described: largest off-diagonal element first (lastMax: the last of equal
// ones instead), W carrying the diagonal, at most 30 n^2 rotations, descending selection sort.
template <typename T>
void eigenRule(const Mat& src, std::vector<T>& W, std::vector<T>& V, bool lastMax = false) {
  const int n = src.rows;
  std::vector<T> A(size_t(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = T(get(src, i, j));
  W.assign(n, 0);
  V.assign(size_t(n) * n, 0);
  // V starts as the identity and its rows are rotated, so the eigenvectors end up in rows, not
  // columns.
  for (int i = 0; i < n; ++i) V[i * n + i] = 1, W[i] = A[i * n + i];
  auto better = [&](T v, T best) { return lastMax ? v >= best : v > best; };
  std::vector<int> indR(n), indC(n);
  // Remembers the largest candidates for index k: indR[k] is the column of the largest magnitude
  // right of the diagonal in row k, indC[k] the row of the largest above the diagonal in column k.
  // The last row and the first column have no such elements, hence the two guards.
  auto search = [&](int k) {
    if (k < n - 1) {
      int m = k + 1;
      for (int i = k + 2; i < n; ++i)
        if (better(std::fabs(A[k * n + i]), std::fabs(A[k * n + m]))) m = i;
      indR[k] = m;
    }
    if (k > 0) {
      int m = 0;
      for (int i = 1; i < k; ++i)
        if (better(std::fabs(A[i * n + k]), std::fabs(A[m * n + k]))) m = i;
      indC[k] = m;
    }
  };
  for (int k = 0; k < n; ++k) search(k);
  const T eps = std::numeric_limits<T>::epsilon();
  // With n == 1 there is no off-diagonal element, and the pivot below would be the diagonal one,
  // so the loop is skipped. The cap also ends runs in which NaN keeps the pivot test from
  // succeeding.
  for (int iter = 0; n > 1 && iter < 30 * n * n; ++iter) {
    int k = 0, l = indR[0];
    T mv = std::fabs(A[l]);
    for (int i = 1; i < n - 1; ++i)
      if (better(std::fabs(A[i * n + indR[i]]), mv)) mv = std::fabs(A[i * n + indR[i]]), k = i, l = indR[i];
    for (int i = 1; i < n; ++i)
      if (better(std::fabs(A[indC[i] * n + i]), mv)) mv = std::fabs(A[indC[i] * n + i]), k = indC[i], l = i;
    // With p the pivot and y half the difference of the two diagonal values, c and s are the
    // rotation's cosine and sine and t is the amount moved between those values. For diagonal 4, 3
    // and p = 1: y = -0.5, t = 1.618, c = 0.851, s = 0.526, then t = 0.618. As y < 0, s and t
    // change sign, and W becomes 4.618 and 2.382.
    const T p = A[k * n + l];
    if (std::fabs(p) <= eps) break;
    const T y = (W[l] - W[k]) * T(0.5);
    T t = std::fabs(y) + hypotRule(p, y);
    T s = hypotRule(p, t);
    const T c = t / s;
    s = p / s;
    t = (p / t) * p;
    if (y < 0) s = -s, t = -t;
    A[k * n + l] = 0;
    W[k] -= t;
    W[l] += t;
    // Both results need both old values, so these are copied before either is overwritten.
    auto rot = [&](T& x, T& z) {
      const T x0 = x, z0 = z;
      x = x0 * c - z0 * s;
      z = x0 * s + z0 * c;
    };
    // Three ranges keep each access above the diagonal: before k the elements lie in columns k and
    // l, between them in row k and column l, and after l in rows k and l.
    for (int i = 0; i < k; ++i) rot(A[i * n + k], A[i * n + l]);
    for (int i = k + 1; i < l; ++i) rot(A[k * n + i], A[i * n + l]);
    for (int i = l + 1; i < n; ++i) rot(A[k * n + i], A[l * n + i]);
    for (int i = 0; i < n; ++i) rot(V[k * n + i], V[l * n + i]);
    // Only rows and columns k and l are searched again. Another row keeps its remembered index
    // even if that element has just changed, so the next pivot is the largest of the remembered
    // candidates.
    search(k);
    search(l);
  }
  // The strict comparison takes the first of equal values, and each swap moves the vector row
  // along with its value.
  for (int k = 0; k < n - 1; ++k) {
    int m = k;
    for (int i = k + 1; i < n; ++i)
      if (W[i] > W[m]) m = i;
    if (m != k) {
      std::swap(W[k], W[m]);
      for (int i = 0; i < n; ++i) std::swap(V[k * n + i], V[m * n + i]);
    }
  }
}

Mat symmetricRandom(int n, int type, uint64_t seed) {
  Mat a = randomT(n, n, type, seed);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) set(a, i, j, get(a, j, i));
  return a;
}

// Exact comparison in which two NaNs count as equal. The reference is computed from src, so src
// must still hold the input that was given to eigen.
template <typename T>
testing::AssertionResult sameAsRule(const Mat& src, const Mat& evals, const Mat& evects,
                                    bool lastMax = false) {
  std::vector<T> W, V;
  eigenRule<T>(src, W, V, lastMax);
  const int n = src.rows;
  for (int i = 0; i < n; ++i) {
    if (evals.at<T>(i, 0) != W[i] && !(std::isnan(W[i]) && std::isnan(evals.at<T>(i, 0))))
      return testing::AssertionFailure() << "value " << i << ": " << evals.at<T>(i, 0) << " vs " << W[i];
    for (int j = 0; j < n; ++j)
      if (evects.at<T>(i, j) != V[i * n + j] && !(std::isnan(V[i * n + j]) && std::isnan(evects.at<T>(i, j))))
        return testing::AssertionFailure() << "vector (" << i << ", " << j << ")";
  }
  return testing::AssertionSuccess();
}

}  // namespace

TEST_F(EigenTest, ValuesOfTheWorkedExamples) {
  // The 2x2 block {4, 1, 1, 3} has trace 7 and determinant 11, so its values are (7 ± √5) / 2; (a,
  // b) is the unit vector of the larger one.
  const double h = 0.7071067811865475, a = 0.8506508083520399, b = 0.5257311121191336;
  struct Case {
    Mat src;
    std::vector<double> values, vectors;
  } cases[] = {
      {matT(2, 2, CV_64FC1, {2, 1, 1, 2}), {3, 1}, {h, h, h, -h}},
      // Values below the diagonal are not read.
      {matT(2, 2, CV_64FC1, {2, 1, 7, 2}), {3, 1}, {h, h, h, -h}},
      {matT(3, 3, CV_64FC1, {1, 0, 0, 0, 3, 0, 0, 0, 2}), {3, 2, 1}, {0, 1, 0, 0, 0, 1, 1, 0, 0}},
      {matT(3, 3, CV_64FC1, {4, 1, 0, 1, 3, 0, 0, 0, 5}),
       {5, 4.618033988749895, 2.381966011250105},
       {0, 0, 1, a, b, 0, -b, a, 0}},
      {matT(1, 1, CV_64FC1, {-2.5}), {-2.5}, {1}},
  };
  for (const Case& c : cases) {
    for (int type : {CV_64FC1, CV_32FC1}) {
      SCOPED_TRACE(testing::Message() << typeName(type) << " n " << c.src.rows);
      Mat src;
      c.src.convertTo(src, type);
      Mat evals, evects;
      EXPECT_TRUE(qor::eigen(src, evals, evects));
      const int n = src.rows;
      ASSERT_EQ(evals.size(), qor::Size(1, n));
      ASSERT_EQ(evects.size(), qor::Size(n, n));
      ASSERT_EQ(evals.type(), type);
      // Exactly the values given for double; float to its precision.
      const double tol = type == CV_64FC1 ? 0 : 2e-7 * 5;
      for (int i = 0; i < n; ++i) {
        EXPECT_NEAR(get(evals, i, 0), c.values[i], tol) << i;
        // The signs are checked too, although a negated eigenvector would be just as valid
        // mathematically.
        for (int j = 0; j < n; ++j)
          EXPECT_NEAR(get(evects, i, j), c.vectors[i * n + j], tol) << i << " " << j;
      }
    }
  }
}

// Bit for bit as the rotation rule computes, for both element types; on matrices with equal
// off-diagonal magnitudes the first maximum must win.
TEST_F(EigenTest, FollowsTheRotationRule) {
  for (int type : {CV_64FC1, CV_32FC1})
    for (int n : {2, 3, 5, 9, 16}) {
      SCOPED_TRACE(testing::Message() << typeName(type) << " n " << n);
      Mat src = symmetricRandom(n, type, n), evals, evects;
      qor::eigen(src, evals, evects);
      if (type == CV_64FC1)
        EXPECT_TRUE(sameAsRule<double>(src, evals, evects));
      else
        EXPECT_TRUE(sameAsRule<float>(src, evals, evects));
    }
  const Mat ties[] = {matT(3, 3, CV_64FC1, {1, 1, 1, 1, 1, 1, 1, 1, 1}),
                      matT(4, 4, CV_64FC1, {0, 1, -1, 1, 1, 0, 1, -1, -1, 1, 0, 1, 1, -1, 1, 0})};
  for (const Mat& t : ties) {
    Mat evals, evects;
    qor::eigen(t, evals, evects);
    EXPECT_TRUE(sameAsRule<double>(t, evals, evects));
    // Taking the last maximum must give a different result; otherwise these matrices could not
    // tell the two tie rules apart and the check above would prove nothing about them.
    EXPECT_FALSE(sameAsRule<double>(t, evals, evects, true));
  }
}

TEST_F(EigenTest, EigenvectorsAreOptionalAndInputsChecked) {
  Mat src = symmetricRandom(4, CV_64FC1, 3), evals, untouched = filled(2, 2, CV_32FC1, 7), withVectors, vecs;
  EXPECT_TRUE(qor::eigen(src, false, evals, untouched));
  EXPECT_TRUE(allEqual(untouched, 7));
  EXPECT_EQ(untouched.size(), qor::Size(2, 2));
  qor::eigen(src, true, withVectors, vecs);
  EXPECT_TRUE(matEqual(evals, withVectors));

  // The vectors may be written over the source.
  Mat self = symmetricRandom(5, CV_32FC1, 4), copy, values, want;
  // The last call overwrites self, so the expected vectors are computed from a copy.
  self.copyTo(copy);
  qor::eigen(copy, values, want);
  qor::eigen(self, values, self);
  EXPECT_TRUE(matEqual(self, want));

  Mat out1, out2;
  EXPECT_EQ(failedCheck([&] { qor::eigen(randomT(3, 2, CV_64FC1, 1), out1, out2); }), "src.rows == src.cols");
  // Two channels of a supported depth are refused as well, since the whole type is compared.
  EXPECT_EQ(failedCheck([&] { qor::eigen(randomT(2, 2, CV_32FC2, 1), out1, out2); }),
            "type == CV_32F || type == CV_64F");
  EXPECT_EQ(failedCheck([&] { qor::eigen(Mat(2, 2, CV_32SC1), out1, out2); }),
            "type == CV_32F || type == CV_64F");
}

// NaN and infinity: the rotation budget ends the iteration; the result says the values are unusable.
TEST_F(EigenTest, NonFiniteInputEndsWithinTheBudget) {
  for (int type : {CV_64FC1, CV_32FC1})
    for (double bad : {std::nan(""), HUGE_VAL}) {
      // Element (1, 4) lies above the diagonal, in the part that is read; its mirror (4, 1) keeps
      // its finite value.
      Mat src = symmetricRandom(6, type, 9), evals, evects;
      set(src, 1, 4, bad);
      EXPECT_FALSE(qor::eigen(src, evals, evects)) << typeName(type) << " " << bad;
      EXPECT_EQ(evals.rows, 6);
    }
  // An empty matrix also gives false, without a failed check.
  Mat empty(0, 0, CV_64FC1), evals, evects;
  EXPECT_FALSE(qor::eigen(empty, evals, evects));
}

// The iteration stops at the first pivot of magnitude at most epsilon of the element type.
TEST_F(EigenTest, StopsAtEpsilon) {
  for (int type : {CV_64FC1, CV_32FC1}) {
    const double eps = epsOf(type);
    Mat evals, evects;
    // A pivot equal to epsilon already stops the iteration, so the vectors remain the identity.
    EXPECT_TRUE(qor::eigen(matT(2, 2, type, {1, eps, eps, 1}), evals, evects));
    EXPECT_TRUE(matEqual(evals, matT(2, 1, type, {1, 1})));
    EXPECT_TRUE(matEqual(evects, matT(2, 2, type, {1, 0, 0, 1})));
    // Twice epsilon is enough to rotate. The diagonal values are equal, so y = 0 and the turn is
    // 45 degrees however small the pivot is, which gives components of magnitude 0.7071.
    EXPECT_TRUE(qor::eigen(matT(2, 2, type, {1, 2 * eps, 2 * eps, 1}), evals, evects));
    EXPECT_NEAR(std::fabs(get(evects, 0, 0)), 0.70710678118654752, 1e-6) << typeName(type);
  }
}

// The kernel's scratch holds its two index arrays of n ints each, wherever the int-aligned buffer
// starts: nothing before or after them is written.
TEST_F(EigenTest, KernelKeepsToAScratchOfTwoIndexArrays) {
  const int n = 6;
  const int kGuard = 0x5a5a5a5a;
  Mat src = symmetricRandom(n, CV_64FC1, 21), evals, evects;
  ASSERT_TRUE(qor::eigen(src, evals, evects));
  for (int offset = 0; offset < 4; ++offset) {
    // The start moves at most 7 ints into the buffer: 4 fixed and up to 3 to reach the wanted
    // remainder modulo 16. The 12 scratch ints then end by 19 of 28, leaving guard values on both
    // sides.
    std::vector<int> storage(2 * n + 16, kGuard);
    int* start = storage.data() + 4;
    while (reinterpret_cast<uintptr_t>(start) % 16 != size_t(4 * offset)) ++start;
    Mat a, w(n, 1, CV_64FC1), v(n, n, CV_64FC1);
    // Each offset works on a fresh copy, so src stays the same for the next one whatever the
    // kernel writes to its matrix.
    src.copyTo(a);
    EXPECT_TRUE(qor::jacobiEigen_64f(a.ptr<double>(), a.step, w.ptr<double>(), v.ptr<double>(), v.step, n,
                                     reinterpret_cast<qor::uchar*>(start)));
    EXPECT_TRUE(matEqual(w, evals)) << offset;
    EXPECT_TRUE(matEqual(v, evects)) << offset;
    for (const int* q = storage.data(); q != storage.data() + storage.size(); ++q)
      if (q < start || q >= start + 2 * n) {
        EXPECT_EQ(*q, kGuard) << "offset " << offset << " at " << q - start;
      }
  }
}
