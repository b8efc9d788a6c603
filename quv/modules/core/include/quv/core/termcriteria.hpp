// When an iterative method stops: after a number of iterations, below an accuracy, or both.
#pragma once

namespace qor {

// Filled by the caller; the method completes its own copy with check.
struct TermCriteria {
  enum Type { COUNT = 1, EPS = 2 };

  int type = 0;
  int maxCount = 0;
  double epsilon = 0;

  // Refuses an ill-formed record (ERR_BAD_ARGUMENT), gives a limit that is not switched on the
  // method's default and clamps one that is to the method's bound. Fields set before a failing
  // step stay set.
  TermCriteria& check(int defaultCount, double defaultEpsilon, int countLimit, double epsilonLimit);
};

}  // namespace qor
