// Completion and refusal of termination criteria under the two settings the library's iterative
// methods use: optical flow (30, 0.01, 100, 10.0) and corner refinement (100, 0, INT_MAX, DBL_MAX).
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "quv/core/termcriteria.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using qor::TermCriteria;

// The four arguments of check in the order it takes them: the values for a field whose flag is
// missing, then the upper limits for a field whose flag is set.
struct Settings {
  int defaultCount;
  double defaultEpsilon;
  int countLimit;
  double epsilonLimit;
};
// The kSubPix limits are the largest int and the largest finite double, so no count or finite
// epsilon can exceed them and only the defaults have an effect.
const Settings kFlow = {30, 0.01, 100, 10.0}, kSubPix = {100, 0.0, INT_MAX, DBL_MAX};
const int kCount = TermCriteria::COUNT, kEps = TermCriteria::EPS, kBoth = kCount | kEps;

// Each field is settled by its own flag. With {kCount, 500, 0.5} under kFlow, the count is given
// and cut from 500 to 100, while epsilon has no flag, so 0.5 gives way to the default 0.01.
TEST(TermCriteria, CompletesAndClamps) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Settings s;
    TermCriteria in;
    int maxCount;
    double epsilon;
  } cases[] = {
      {"count above the limit", kFlow, {kCount, 500, 0.5}, 100, 0.01},
      {"count below the limit", kFlow, {kCount, 20, 0.5}, 20, 0.01},
      {"count at the limit", kFlow, {kCount, 100, 0}, 100, 0.01},
      {"no count flag: default, not clamped", kFlow, {kEps, 500, 0.5}, 30, 0.5},
      {"no count flag, count 0", kFlow, {kEps, 0, 0.5}, 30, 0.5},
      {"epsilon 0 kept", kFlow, {kEps, 7, 0.0}, 30, 0.0},
      {"epsilon above the limit", kFlow, {kEps, 7, 25.0}, 30, 10.0},
      {"epsilon at the limit", kFlow, {kEps, 7, 10.0}, 30, 10.0},
      {"both flags", kFlow, {kBoth, 20, 0.03}, 20, 0.03},
      {"refinement: epsilon only", kSubPix, {kEps, -5, 0.25}, 100, 0.25},
      {"refinement: count only", kSubPix, {kCount, 7, 99.0}, 7, 0.0},
      {"refinement: the largest count", kSubPix, {kBoth, INT_MAX, 1e300}, INT_MAX, 1e300},
      {"refinement: the largest epsilon", kSubPix, {kEps, 1, DBL_MAX}, 100, DBL_MAX},
  };
  for (const auto& c : cases) {
    // check writes into the object it is called on, so it gets a copy and c.in keeps the type to
    // compare with.
    TermCriteria t = c.in;
    TermCriteria& r = t.check(c.s.defaultCount, c.s.defaultEpsilon, c.s.countLimit, c.s.epsilonLimit);
    // The result is the object itself, not a copy.
    EXPECT_EQ(&r, &t) << c.name;
    // Filling in a missing field does not add its flag.
    EXPECT_EQ(t.type, c.in.type) << c.name;
    EXPECT_EQ(t.maxCount, c.maxCount) << c.name;
    // Exact comparison holds because epsilon is kept or replaced by a given value, not calculated.
    EXPECT_EQ(t.epsilon, c.epsilon) << c.name;
  }
  // A NaN epsilon fails neither comparison: neither refused nor clamped.
  TermCriteria t{kEps, 1, nan};
  t.check(kFlow.defaultCount, kFlow.defaultEpsilon, kFlow.countLimit, kFlow.epsilonLimit);
  // NaN is unequal even to itself, so this case cannot go through the table's EXPECT_EQ.
  EXPECT_TRUE(std::isnan(t.epsilon));
}

// Rows with two faults fix the order: -1 has both known flags set but is refused for its other
// bits, and a bad count is reported before a bad epsilon.
TEST(TermCriteria, RefusesInOrder) {
  const std::string kUnknown = "Unknown type of term criteria",
                    kIterations = "Iterations flag is set and maximum number of iterations is <= 0",
                    kAccuracy = "Accuracy flag is set and epsilon is < 0",
                    kNeither =
                        "Neither accuracy nor maximum iterations number flags are set in criteria type";
  const struct {
    const char* name;
    TermCriteria in;
    // Refers to one of the strings above, which must outlive the table.
    const std::string& message;
  } cases[] = {
      {"type 0", {0, 10, 0.1}, kNeither},
      {"type 4", {4, 10, 0.1}, kUnknown},
      {"type -1", {-1, 10, 0.1}, kUnknown},
      {"unknown bit with valid fields", {kBoth | 8, 10, 0.1}, kUnknown},
      {"count 0, epsilon valid", {kBoth, 0, 0.1}, kIterations},
      {"negative count before negative epsilon", {kBoth, -3, -1.0}, kIterations},
      {"negative epsilon", {kEps, 10, -0.001}, kAccuracy},
      {"negative epsilon with a valid count", {kBoth, 10, -0.001}, kAccuracy},
  };
  for (const auto& c : cases) {
    TermCriteria t = c.in;
    qortest::Outcome o = qortest::outcomeOf([&] { t.check(30, 0.01, 100, 10.0); });
    EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(o.pending, qor::ERR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
  // With type 0 both defaults are stored before the refusal.
  TermCriteria t{0, 55, 0.5};
  qortest::outcomeOf([&] { t.check(30, 0.01, 100, 10.0); });
  // Without flags, 55 and 0.5 do not count as given, so the defaults overwrite them although the
  // call fails.
  EXPECT_EQ(t.maxCount, 30);
  EXPECT_EQ(t.epsilon, 0.01);
}

}  // namespace
