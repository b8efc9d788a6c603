/*
 * Checks a Kalman filter against matrix arithmetic written out separately in double precision.
 * Expected values are built with the small matrix type and its free functions, converted to
 * library matrices to load the filter, and the filter's public members are converted back for
 * comparison. Tolerances are either per element or relative to the largest expected magnitude. The
 * tests cover construction, sizing, the predict and correct equations, a 100-step run, allocation
 * during steps and failing calls. Order matters throughout: predict fills the prior state and
 * covariance that the next correct reads.
 */
#include "quv/video/kalman.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quv/core/matexpr.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

// Plain row-major double matrices, independent of the library.
struct M {
  int r = 0, c = 0;
  std::vector<double> v;
  M() = default;
  M(int rows, int cols, double fill = 0) : r(rows), c(cols), v(size_t(rows) * cols, fill) {}
  // Element (i, j) sits at i * c + j, so in a 2x3 matrix (1, 2) is v[5]. Indices are not checked.
  double& at(int i, int j) { return v[size_t(i) * c + j]; }
  double at(int i, int j) const { return v[size_t(i) * c + j]; }
  // Rectangular shapes are allowed: eye(2, 4) has ones at (0, 0) and (1, 1) only, the form the
  // initial measurement matrix takes when there are fewer measurements than states.
  static M eye(int rows, int cols) {
    M m(rows, cols);
    for (int i = 0; i < std::min(rows, cols); ++i) m.at(i, i) = 1;
    return m;
  }
};

// Needs a.c == b.r, which is not checked. The sums accumulate into m, so they rely on its elements
// starting at zero.
M mul(const M& a, const M& b) {
  M m(a.r, b.c);
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < b.c; ++j)
      for (int k = 0; k < a.c; ++k) m.at(i, j) += a.at(i, k) * b.at(k, j);
  return m;
}
M tr(const M& a) {
  M m(a.c, a.r);
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < a.c; ++j) m.at(j, i) = a.at(i, j);
  return m;
}
// Returns a + s * b, so s = -1 subtracts. Both shapes must match, because the loop runs over a's
// elements and indexes b alike.
M add(const M& a, const M& b, double s = 1) {
  M m = a;
  for (size_t i = 0; i < m.v.size(); ++i) m.v[i] += s * b.v[i];
  return m;
}
// Gauss-Jordan with partial pivoting.
M inverse(M a) {
  // a is a by-value copy and is reduced to the identity while the same row operations turn inv
  // into the inverse. It must be square and nonsingular, since every pivot is used as a divisor.
  const int n = a.r;
  M inv = M::eye(n, n);
  for (int col = 0; col < n; ++col) {
    int p = col;
    // Picks the row with the largest magnitude in this column, at or below the diagonal, which
    // avoids dividing by a zero or tiny pivot when a better one exists.
    for (int i = col + 1; i < n; ++i)
      if (std::fabs(a.at(i, col)) > std::fabs(a.at(p, col))) p = i;
    for (int j = 0; j < n; ++j) std::swap(a.at(col, j), a.at(p, j)), std::swap(inv.at(col, j), inv.at(p, j));
    // Copied before the division loop, which overwrites the pivot itself with 1 when j reaches
    // col; the later columns still need the old value.
    const double d = a.at(col, col);
    for (int j = 0; j < n; ++j) a.at(col, j) /= d, inv.at(col, j) /= d;
    for (int i = 0; i < n; ++i) {
      if (i == col) continue;
      // Held in a local for the same reason as the pivot: the loop clears a(i, col) at j == col
      // and still needs the factor for the columns after it.
      const double f = a.at(i, col);
      for (int j = 0; j < n; ++j) a.at(i, j) -= f * a.at(col, j), inv.at(i, j) -= f * inv.at(col, j);
    }
  }
  return inv;
}

// Single-channel input only. Floats widen to double without loss, and every depth other than
// CV_32F is read as double.
M fromMat(const qor::Mat& m) {
  M r(m.rows, m.cols);
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j)
      r.at(i, j) = m.depth() == CV_32F ? double(m.at<float>(i, j)) : m.at<double>(i, j);
  return r;
}
// With CV_32F the values are rounded to float, so a test that needs the exact model the filter
// holds reads it back with fromMat.
qor::Mat toMat(const M& a, int type) {
  qor::Mat m(a.r, a.c, type);
  for (int i = 0; i < a.r; ++i)
    for (int j = 0; j < a.c; ++j) {
      if (type == CV_32F)
        m.at<float>(i, j) = float(a.at(i, j));
      else
        m.at<double>(i, j) = a.at(i, j);
    }
  return m;
}

::testing::AssertionResult near(const qor::Mat& got, const M& want, double rel, double abs = 0) {
  // An element passes within rel * |want| + abs. With abs left at 0 an expected zero must be met
  // exactly, and rel = 0 asks for equality everywhere.
  const M g = fromMat(got);
  if (g.r != want.r || g.c != want.c) return ::testing::AssertionFailure() << "shape " << g.r << "x" << g.c;
  for (size_t i = 0; i < g.v.size(); ++i)
    if (std::fabs(g.v[i] - want.v[i]) > rel * std::fabs(want.v[i]) + abs)
      return ::testing::AssertionFailure() << "element " << i << ": " << g.v[i] << " want " << want.v[i];
  return ::testing::AssertionSuccess();
}

// Every element within rel of the largest magnitude of want.
::testing::AssertionResult nearNorm(const qor::Mat& got, const M& want, double rel) {
  // One tolerance serves all elements: for want {100, 0.001} and rel 1e-4 each may be off by 0.01.
  // Small elements left over from cancelling large terms would fail a per-element relative test.
  double scale = 0;
  for (double v : want.v) scale = std::max(scale, std::fabs(v));
  return near(got, want, 0, rel * scale);
}

bool sharesData(const qor::Mat& a, const qor::Mat& b) { return a.data == b.data; }

}  // namespace

TEST(KalmanFilter, EmptyAfterConstruction) {
  qor::KalmanFilter kf;
  // Walks the filter's matrices as an array, which relies on statePre being the first of fifteen
  // matrices declared one after another.
  const qor::Mat* members = &kf.statePre;
  for (int i = 0; i < 15; ++i) {
    EXPECT_EQ(members[i].data, nullptr) << i;
    EXPECT_EQ(members[i].rows, 0) << i;
    EXPECT_EQ(members[i].flags, 0) << i;
  }
}

TEST(KalmanFilter, InitSizesAndResetsEveryMember) {
  struct Case {
    // The cases cover more states than measurements, fewer, and equal counts; the control size -3
    // must behave like 0.
    int dp, mp, cp, type;
  } cases[] = {{6, 2, 0, CV_32F}, {3, 5, 2, CV_64F}, {4, 4, -3, CV_32F}, {1, 1, 1, CV_64F}};
  for (const Case& c : cases) {
    qor::KalmanFilter kf;
    // A first init with other sizes makes the second one resize and reset matrices already in use.
    kf.init(2, 2, 1, CV_32F);
    kf.statePost = qor::Scalar(7);  // a used filter is reset
    kf.init(c.dp, c.mp, c.cp, c.type);
    const int cp = std::max(c.cp, 0);
    struct Member {
      const qor::Mat* m;
      int rows, cols;
      M value;  // empty: contents not fixed
    } members[] = {
        {&kf.statePre, c.dp, 1, M(c.dp, 1)},
        {&kf.statePost, c.dp, 1, M(c.dp, 1)},
        {&kf.transitionMatrix, c.dp, c.dp, M::eye(c.dp, c.dp)},
        {&kf.controlMatrix, cp ? c.dp : 0, cp, M(cp ? c.dp : 0, cp)},
        {&kf.measurementMatrix, c.mp, c.dp, M::eye(c.mp, c.dp)},
        {&kf.processNoiseCov, c.dp, c.dp, M::eye(c.dp, c.dp)},
        {&kf.measurementNoiseCov, c.mp, c.mp, M::eye(c.mp, c.mp)},
        {&kf.errorCovPre, c.dp, c.dp, M(c.dp, c.dp)},
        {&kf.gain, c.dp, c.mp, M(c.dp, c.mp)},
        {&kf.errorCovPost, c.dp, c.dp, M(c.dp, c.dp)},
        {&kf.temp1, c.dp, c.dp, M()},
        {&kf.temp2, c.mp, c.dp, M()},
        {&kf.temp3, c.mp, c.mp, M()},
        {&kf.temp4, c.mp, c.dp, M()},
        {&kf.temp5, c.mp, 1, M()},
    };
    for (size_t i = 0; i < sizeof members / sizeof members[0]; ++i) {
      const Member& m = members[i];
      EXPECT_EQ(m.m->rows, m.rows) << "member " << i << " of " << c.dp << "," << c.mp << "," << c.cp;
      EXPECT_EQ(m.m->cols, m.cols) << "member " << i;
      // Without control inputs the control matrix is 0x0 and holds no data, so there is no type or
      // content to compare.
      if (m.rows == 0) {
        EXPECT_EQ(m.m->data, nullptr) << "member " << i;
        continue;
      }
      EXPECT_EQ(m.m->type(), c.type) << "member " << i;
      // The temporaries carry an empty M: their shape and type are checked, their contents are
      // not.
      if (!m.value.v.empty()) {
        EXPECT_TRUE(near(*m.m, m.value, 0)) << "member " << i;
      }
    }
  }
}

TEST(KalmanFilter, AlgebraFromTheInitialModel) {
  for (int type : {CV_32F, CV_64F}) {
    struct Case {
      int dp, mp;
    } cases[] = {{4, 2}, {3, 3}, {6, 2}};
    for (const Case& c : cases) {
      qor::KalmanFilter kf;
      // Right after init the posterior covariance is zero and the model matrices are identities,
      // so predict gives a prior covariance of I. Then H P H' + R = 2I, the gain is H' / 2, and
      // the state is half the measurement: z = (-2, -0.5) with four states gives (-1, -0.25, 0,
      // 0).
      kf.init(c.dp, c.mp, 0, type);
      kf.predict(qor::Mat());
      EXPECT_TRUE(near(kf.statePre, M(c.dp, 1), 0));
      EXPECT_TRUE(near(kf.errorCovPre, M::eye(c.dp, c.dp), 0));
      M z(c.mp, 1);
      for (int i = 0; i < c.mp; ++i) z.at(i, 0) = 1.5 * i - 2;
      kf.correct(toMat(z, type));
      const M H = M::eye(c.mp, c.dp);
      M half = tr(H);
      for (double& v : half.v) v *= 0.5;
      // correct leaves H P H' + R in temp3, so the test depends on that use of the temporary.
      EXPECT_TRUE(near(kf.temp3, add(M::eye(c.mp, c.mp), M::eye(c.mp, c.mp)), 1e-6));
      EXPECT_TRUE(near(kf.gain, half, 1e-6, 1e-7));
      EXPECT_TRUE(near(kf.statePost, mul(half, z), 1e-6, 1e-7));
      EXPECT_TRUE(near(kf.errorCovPost, add(M::eye(c.dp, c.dp), mul(half, H), -1), 1e-6, 1e-7));
    }
  }
}

TEST(KalmanFilter, PredictCopiesTheStateAndKeepsTheCovariance) {
  qor::KalmanFilter kf;
  kf.init(3, 1, 0, CV_32F);
  const M A = [] {
    M a = M::eye(3, 3);
    a.at(0, 1) = 1, a.at(1, 2) = 0.5, a.at(2, 0) = -0.25;
    return a;
  }();
  M x(3, 1), P(3, 3), Q = M::eye(3, 3);
  x.at(0, 0) = 1, x.at(1, 0) = -2, x.at(2, 0) = 3;
  for (int i = 0; i < 3; ++i) P.at(i, i) = i + 1.0, Q.at(i, i) = 0.1;
  P.at(0, 1) = P.at(1, 0) = 0.5;
  kf.transitionMatrix = toMat(A, CV_32F);
  kf.statePost = toMat(x, CV_32F);
  kf.errorCovPost = toMat(P, CV_32F);
  kf.processNoiseCov = toMat(Q, CV_32F);
  // Computed from the posterior covariance P set above; both predict calls should arrive at this
  // same matrix.
  const M Ppre = add(mul(mul(A, P), tr(A)), Q);

  kf.predict(qor::Mat());
  EXPECT_TRUE(near(kf.statePre, mul(A, x), 1e-6));
  EXPECT_TRUE(qortest::matEqual(kf.statePost, kf.statePre));
  EXPECT_FALSE(sharesData(kf.statePost, kf.statePre));
  // Writing to one state and looking at the other proves the copy is deep. The value is put back
  // afterwards because the next predict starts from statePost.
  kf.statePost.at<float>(0, 0) = 99.f;
  EXPECT_NE(kf.statePre.at<float>(0, 0), 99.f);
  kf.statePost.at<float>(0, 0) = kf.statePre.at<float>(0, 0);
  EXPECT_TRUE(near(kf.errorCovPost, P, 0));

  // A second predict advances the state again but not the covariance.
  kf.predict(qor::Mat());
  // The state moves from (1, -2, 3) to (-1, -0.5, 2.75) and then to (-1.5, 0.875, 3). The
  // covariance stays put because predict reads errorCovPost and leaves it unchanged.
  EXPECT_TRUE(near(kf.statePre, mul(A, mul(A, x)), 1e-6));
  EXPECT_TRUE(near(kf.errorCovPre, Ppre, 1e-6));

  // With a control input.
  qor::KalmanFilter kc;
  kc.init(3, 1, 2, CV_64F);
  M B(3, 2), u(2, 1);
  B.at(0, 0) = 1, B.at(1, 1) = 2, B.at(2, 0) = -1;
  u.at(0, 0) = 0.5, u.at(1, 0) = 4;
  kc.transitionMatrix = toMat(A, CV_64F);
  kc.statePost = toMat(x, CV_64F);
  kc.controlMatrix = toMat(B, CV_64F);
  kc.predict(toMat(u, CV_64F));
  // B u is (0.5, 8, -0.5), which added to A x gives (-0.5, 7.5, 2.25).
  EXPECT_TRUE(near(kc.statePre, add(mul(A, x), mul(B, u)), 1e-12));
}

TEST(KalmanFilter, MeasurementAtThePredictionShrinksOnlyTheCovariance) {
  qor::KalmanFilter kf;
  kf.init(4, 2, 0, CV_64F);
  M x(4, 1);
  x.at(0, 0) = 3, x.at(1, 0) = -1, x.at(2, 0) = 0.5, x.at(3, 0) = 2;
  kf.statePost = toMat(x, CV_64F);
  kf.errorCovPost = toMat(M::eye(4, 4), CV_64F);
  kf.predict(qor::Mat());
  // Formed from the filter's own prior, so the innovation z - H x is zero and the state correction
  // vanishes, which is why the states can be compared exactly.
  const qor::Mat z = kf.measurementMatrix * kf.statePre;
  kf.correct(z);
  EXPECT_TRUE(qortest::matEqual(kf.statePost, kf.statePre));
  const M Pp = fromMat(kf.errorCovPre), K = fromMat(kf.gain), H = fromMat(kf.measurementMatrix);
  EXPECT_TRUE(near(kf.errorCovPost, add(Pp, mul(mul(K, H), Pp), -1), 1e-12));
  // Correcting again with the same measurement gives the same result.
  const M post = fromMat(kf.statePost), cov = fromMat(kf.errorCovPost);
  // Repeating is harmless because correct works from statePre and errorCovPre, not from its
  // previous output; hence the zero tolerance.
  kf.correct(z);
  EXPECT_TRUE(near(kf.statePost, post, 0));
  EXPECT_TRUE(near(kf.errorCovPost, cov, 0));
}

// Against a textbook filter in double precision over 100 random steps.
TEST(KalmanFilter, AgreesWithAnIndependentFilter) {
  for (int type : {CV_32F, CV_64F}) {
    const int dp = 6, mp = 2, cp = 1;
    // Seeded anew for each type, so the float and double runs draw the same sequence.
    qortest::Rng rng(5);
    auto uniform = [&](double lo, double hi) {
      return lo + (hi - lo) * rng.below(1u << 30) / double(1u << 30);
    };
    M A = M::eye(dp, dp), B(dp, cp), H(mp, dp), Q(dp, dp), R(mp, mp), x(dp, 1), P = M::eye(dp, dp);
    for (int i = 0; i < dp; ++i) {
      for (int j = 0; j < dp; ++j) A.at(i, j) += uniform(-0.1, 0.1);
      B.at(i, 0) = uniform(-1, 1);
      Q.at(i, i) = uniform(0.05, 0.5);
      x.at(i, 0) = uniform(-10, 10);
    }
    for (int i = 0; i < mp; ++i) {
      for (int j = 0; j < dp; ++j) H.at(i, j) = uniform(-1, 1);
      R.at(i, i) = uniform(0.5, 2);
    }
    // With diagonal entries of at least 0.5 the determinant stays at or above 0.25 - 0.04, so R is
    // positive definite and the innovation covariance can be inverted.
    R.at(0, 1) = R.at(1, 0) = 0.2;
    qor::KalmanFilter kf;
    kf.init(dp, mp, cp, type);
    kf.transitionMatrix = toMat(A, type);
    kf.controlMatrix = toMat(B, type);
    kf.measurementMatrix = toMat(H, type);
    kf.processNoiseCov = toMat(Q, type);
    kf.measurementNoiseCov = toMat(R, type);
    kf.statePost = toMat(x, type);
    kf.errorCovPost = toMat(P, type);
    // The reference takes the library's rounded model, so only the arithmetic differs.
    A = fromMat(kf.transitionMatrix), B = fromMat(kf.controlMatrix), H = fromMat(kf.measurementMatrix);
    // P is not read back: it is still the identity, which both types hold exactly.
    Q = fromMat(kf.processNoiseCov), R = fromMat(kf.measurementNoiseCov), x = fromMat(kf.statePost);
    for (int step = 0; step < 100; ++step) {
      M u(cp, 1), z(mp, 1);
      u.at(0, 0) = uniform(-1, 1);
      for (int i = 0; i < mp; ++i) z.at(i, 0) = uniform(-20, 20);
      const qor::Mat uu = toMat(u, type), zz = toMat(z, type);
      // Inputs are read back too, so both filters see the same rounded control and measurement.
      u = fromMat(uu), z = fromMat(zz);
      kf.predict(uu);
      const M xp = add(mul(A, x), mul(B, u));
      const M Pp = add(mul(mul(A, P), tr(A)), Q);
      kf.correct(zz);
      const M K = mul(mul(Pp, tr(H)), inverse(add(mul(mul(H, Pp), tr(H)), R)));
      x = add(xp, mul(K, add(z, mul(H, xp), -1)));
      P = add(Pp, mul(mul(K, H), Pp), -1);
      // Stops at the first mismatch, since each step builds on the last and later differences
      // would only repeat it.
      ASSERT_TRUE(nearNorm(kf.statePost, x, 1e-4)) << "step " << step << " type " << type;
      ASSERT_TRUE(nearNorm(kf.errorCovPost, P, 1e-4)) << "step " << step << " type " << type;
    }
  }
}

TEST(KalmanFilter, NoAllocationPerStepAfterInit) {
  qor::KalmanFilter kf;
  kf.init(6, 2, 0, CV_32F);
  kf.measurementNoiseCov = qor::Mat::eye(2, 2, CV_32F) * 5.0;
  const qor::Mat z = qortest::randomMat(2, 1, CV_32F, 3);
  // Created after the setup, so only the steps are counted. There is no warm-up step: even the
  // first predict and correct must manage with the buffers they already have.
  qortest::AllocSpy spy;
  for (int i = 0; i < 5; ++i) {
    kf.predict(qor::Mat());
    kf.correct(z);
  }
  EXPECT_EQ(spy.allocations(), 0);
}

TEST(KalmanFilter, RecoverableFailures) {
  qor::KalmanFilter kf;
  // The expected strings are the text of the failed checks, so rewording a condition in init means
  // changing them here.
  EXPECT_EQ(qortest::failedCheck([&] { kf.init(0, 2, 0, CV_32F); }), "DP > 0 && MP > 0");
  EXPECT_EQ(qortest::failedCheck([&] { kf.init(6, -1, 0, CV_32F); }), "DP > 0 && MP > 0");
  EXPECT_EQ(qortest::failedCheck([&] { kf.init(6, 2, 0, CV_8U); }), "type == CV_32F || type == CV_64F");
  // The type must match in full: two-channel float is refused although its depth is CV_32F.
  EXPECT_EQ(qortest::failedCheck([&] { kf.init(6, 2, 0, CV_32FC2); }), "type == CV_32F || type == CV_64F");
  // Members made inconsistent fail in the matrix operations, and the filter stays usable.
  kf.init(4, 2, 0, CV_32F);
  kf.transitionMatrix = qor::Mat::eye(3, 3, CV_32F);
  // A 3x3 transition matrix cannot multiply the 4x1 state. Only a nonzero error code is asked for,
  // as the failure comes from the matrix operation rather than a check in the filter.
  EXPECT_NE(qortest::outcomeOf([&] { kf.predict(qor::Mat()); }).code, 0);
  kf.transitionMatrix = qor::Mat::eye(4, 4, CV_32F);
  // Three measurement rows against the two the filter was set up for; only the shape matters here,
  // not the contents.
  EXPECT_NE(qortest::outcomeOf([&] { kf.correct(qor::Mat(3, 1, CV_32F)); }).code, 0);
  kf.predict(qor::Mat());
  kf.correct(qor::Mat::zeros(2, 1, CV_32F));
  EXPECT_EQ(kf.statePost.rows, 4);
}
