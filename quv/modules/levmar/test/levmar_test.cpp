// The Levenberg-Marquardt solver: convergence, write-back, and every way it stops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quv/levmar/levmar.inl"
#include "quv/test/log_capture.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
// The callbacks see float parameters, residuals and Jacobians even when the caller's parameters
// are double.
typedef qor::LMSolverBasic_levmar<float> Solver;

namespace {

// y = a exp(b t) sampled at t = 0, 0.25, ..., with the residuals model - data.
struct ExpFit {
  std::vector<float> t, y;
  int evaluations = 0;
  ExpFit(double a, double b, int n) {
    for (int i = 0; i < n; ++i) {
      t.push_back(0.25f * i);
      y.push_back(float(a * std::exp(b * 0.25 * i)));
    }
  }
  // Either output may be null and is then skipped. The Jacobian is stored row by row, two entries
  // per residual: the derivative by a is exp(b t), and by b it is a t exp(b t). The user pointer
  // must be the ExpFit itself, since it is cast back unchecked.
  static bool call(const float* p, float* r, float* J, void* user) {
    ExpFit& f = *static_cast<ExpFit*>(user);
    ++f.evaluations;
    for (size_t i = 0; i < f.t.size(); ++i) {
      const float e = std::exp(p[1] * f.t[i]);
      if (r) r[i] = p[0] * e - f.y[i];
      if (J) {
        J[2 * i] = e;
        J[2 * i + 1] = p[0] * f.t[i] * e;
      }
    }
    return true;
  }
};

Solver solverFor(int residuals, int maxIters) {
  Solver s;
  s.residualCount = residuals;
  s.maxIters = maxIters;
  return s;
}

// One parameter whose residual grows whichever way it moves, while the Jacobian promises a descent:
// every step is rejected.
bool uphill(const float* p, float* r, float* J, void*) {
  // At p = 0 the residual is 1 and the slope of -1 suggests moving up, but p = 0.1 already gives
  // 11.
  if (r) r[0] = 1 + 1000 * p[0] * p[0];
  if (J) J[0] = -1;
  return true;
}

bool refuses(const float*, float*, float*, void*) { return false; }

// r = p - 3: any step away from 0 lands on an infinite residual.
bool cliff(const float* p, float* r, float* J, void*) {
  // The exact comparison with 0 is sound because the test starts at exactly 0.
  if (r) r[0] = p[0] == 0 ? -3.f : std::numeric_limits<float>::infinity();
  if (J) J[0] = 1;
  return true;
}

bool flat(const float*, float* r, float* J, void*) {
  // The residual is not zero, so the solver can't stop for that reason and has to notice the zero
  // gradient.
  if (r) r[0] = 1;
  if (J) J[0] = 0;
  return true;
}

bool solved(const float* p, float* r, float* J, void*) {
  if (r) r[0] = p[0] - 2;
  if (J) J[0] = 1;
  return true;
}

struct LevMar : qortest::NoPendingError {};

}  // namespace

TEST_F(LevMar, FitsAndWritesBackInTheParametersShapeAndType) {
  ExpFit fit(2.0, -0.7, 12);
  Solver s = solverFor(12, 100);
  struct Case {
    const char* name;
    Mat params;
  } cases[] = {
      {"float column", qortest::matOf<float>(2, 1, {1, 0})},
      {"float row", qortest::matOf<float>(1, 2, {1, 0})},
      {"double row", qortest::matOf<double>(1, 2, {1, 0})},
  };
  for (const Case& c : cases) {
    Mat p = c.params;
    // Remembers the data pointer, to show that the result is written into the caller's own memory
    // and not into a new block.
    const qor::uchar* block = p.data;
    s.run(p, &ExpFit::call, &fit);
    EXPECT_TRUE(s.succeeded()) << c.name << " reason " << s.reason;
    EXPECT_TRUE(s.reason == 2 || s.reason == 3 || s.reason == 4) << c.name << " reason " << s.reason;
    EXPECT_EQ(p.data, block) << c.name;
    EXPECT_EQ(p.size(), c.params.size()) << c.name;
    Mat d;
    p.convertTo(d, CV_64F);
    EXPECT_NEAR(d.at<double>(0, 0), 2.0, 1e-4) << c.name;
    // The converted copy is packed, so element 1 is the second parameter for a row and a column
    // alike.
    EXPECT_NEAR(d.ptr<double>()[1], -0.7, 1e-4) << c.name;
  }
  std::vector<float> vec = {1, 0};
  s.run(vec, &ExpFit::call, &fit);
  EXPECT_NEAR(vec[0], 2.0, 1e-4);
}

TEST_F(LevMar, StopReasons) {
  // The expected reasons are the solver's numeric codes. Rejected steps don't use up iterations:
  // with one iteration allowed, uphill still ends with 5, the damping overflow, and not with 1,
  // the iteration limit.
  struct Case {
    const char* name;
    Solver::LMCallback cb;
    float start;
    int maxIters;
    double stepEpsilon;
    int reason;
  } cases[] = {
      {"residual already zero", solved, 2, 10, DBL_EPSILON, 3},
      {"no iterations", solved, 5, 0, DBL_EPSILON, 1},
      {"gradient zero", flat, 5, 10, DBL_EPSILON, 4},
      // Every step rejected: the damping grows until its multiplier would overflow.
      {"damping overflows", uphill, 0, 100, 0, 5},
      {"one iteration allowed", uphill, 0, 1, 0, 5},
      {"steps too small", uphill, 1, 100, DBL_EPSILON, 2},
      {"callback fails", refuses, 5, 10, DBL_EPSILON, 6},
      {"infinite residual", cliff, 0, 10, DBL_EPSILON, 8},
  };
  for (const Case& c : cases) {
    Solver s = solverFor(1, c.maxIters);
    s.stepEpsilon = c.stepEpsilon;
    Mat p = qortest::matOf<float>(1, 1, {c.start});
    s.run(p, c.cb, nullptr);
    EXPECT_EQ(s.reason, c.reason) << c.name;
    // Only a failing callback (6) and an infinite residual (8) count as failure here; running out
    // of iterations or damping still counts as success.
    EXPECT_EQ(s.succeeded(), c.reason != 6 && c.reason != 8) << c.name;
    // No step was accepted: what is written back, if anything, is the start.
    EXPECT_EQ(p.at<float>(0, 0), c.start) << c.name;
  }
  // The iteration limit replaces the reason found on the last allowed iteration.
  ExpFit fit(2.0, -0.7, 12);
  Solver s = solverFor(12, 1);
  Mat p = qortest::matOf<float>(2, 1, {1, 0});
  s.run(p, &ExpFit::call, &fit);
  EXPECT_EQ(s.reason, 1);
  EXPECT_NE(p.at<float>(0, 0), 1.f) << "an accepted step is written back";
  Solver fine = solverFor(1, 1);
  // With so large a tolerance any step counts as small, which alone would give reason 2. Starting
  // at 1 leaves a residual of -1, so the solver does take a step before the limit of one iteration
  // gives reason 1.
  fine.stepEpsilon = 1e30;
  Mat q = qortest::matOf<float>(1, 1, {1});
  fine.run(q, solved, nullptr);
  EXPECT_EQ(fine.reason, 1) << "a small step on the last iteration";
}

TEST_F(LevMar, Refusals) {
  Solver s = solverFor(1, 10);
  Mat p = qortest::matOf<float>(2, 1, {1, 0});
  ExpFit fit(1, 1, 1);
  // One residual can't determine two parameters. The refusal comes before anything is written
  // back, so the start values survive.
  qortest::Outcome o = qortest::outcomeOf([&] { s.run(p, &ExpFit::call, &fit); });
  EXPECT_EQ(o.code, qor::ERR_BAD_SIZE);
  EXPECT_EQ(o.message, "Cannot solve a problem with fewer measurements [1] than unknowns [2]");
  EXPECT_EQ(p.at<float>(0, 0), 1.f);
  EXPECT_EQ(p.at<float>(1, 0), 0.f);

  // The second matrix has float depth but two channels, so the check has to look at the full type
  // and not just the depth.
  Mat ints = qortest::matOf<int>(2, 1, {1, 0}), two(1, 1, CV_32FC2);
  EXPECT_EQ(qortest::failedCheck([&] { s.run(ints, &ExpFit::call, &fit); }),
            "ptype == CV_32F || ptype == CV_64F");
  EXPECT_EQ(qortest::failedCheck([&] { s.run(two, &ExpFit::call, &fit); }),
            "ptype == CV_32F || ptype == CV_64F");
  Solver::LMCallback none = nullptr;
  EXPECT_EQ(qortest::failedCheck([&] { s.run(p, none, &fit); }), "cb");
}

TEST_F(LevMar, ProgressLog) {
  ExpFit fit(2.0, -0.7, 12);
  Solver s = solverFor(12, 3);
  s.verbose = 1;
  Mat p = qortest::matOf<float>(2, 1, {1, 0});
  qortest::LogCapture log;
  s.run(p, &ExpFit::call, &fit);
  std::vector<qortest::LogLine> lines = log.lines();
  // Three header lines and at least one iteration line.
  ASSERT_GE(lines.size(), 4u);
  const std::string rule(69, '*');
  EXPECT_EQ(lines[0].text, rule);
  EXPECT_EQ(lines[1].text, "#  itr  nf     SUM(r^2)     ||b||_info    ||d||_2       mu");
  EXPECT_EQ(lines[2].text, rule);
  for (const qortest::LogLine& l : lines) {
    EXPECT_EQ(l.tag, "LM");
    EXPECT_EQ(l.prio, ANDROID_LOG_DEBUG);
  }
  // " itr   nf" then four numbers in %12.4e.
  EXPECT_EQ(lines[3].text.substr(0, 11), "    1    2 ");
  // The prefix takes 11 characters and ends in one space. The four numbers take 12 each and the
  // remaining separators 7, so the line is 66 characters long.
  EXPECT_EQ(lines[3].text.size(), 11u + 4 * 14 - 1);
}
