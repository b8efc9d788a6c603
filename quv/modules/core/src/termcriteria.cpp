/*
 * Validates a stopping rule in place: a value whose flag is set is checked and capped at the
 * caller's limit, while one whose flag is clear is replaced by the caller's default.
 */
#include "quv/core/termcriteria.hpp"

#include "quv/base/error.hpp"

namespace qor {

TermCriteria& TermCriteria::check(int defaultCount, double defaultEpsilon, int countLimit,
                                  double epsilonLimit) {
  if ((type & ~(COUNT | EPS)) != 0) QOR_Error(ERR_BAD_ARGUMENT, "Unknown type of term criteria");
  if (type & COUNT) {
    if (maxCount <= 0)
      QOR_Error(ERR_BAD_ARGUMENT, "Iterations flag is set and maximum number of iterations is <= 0");
    // A count of 500 with a limit of 100 becomes 100, while 50 stays; defaults are stored without
    // this cap.
    if (countLimit < maxCount) maxCount = countLimit;
  } else {
    maxCount = defaultCount;
  }
  if (type & EPS) {
    // A NaN epsilon fails neither test and is kept.
    if (epsilon < 0) QOR_Error(ERR_BAD_ARGUMENT, "Accuracy flag is set and epsilon is < 0");
    if (epsilonLimit <= epsilon) epsilon = epsilonLimit;
  } else {
    epsilon = defaultEpsilon;
    if (type == 0)
      QOR_Error(ERR_BAD_ARGUMENT,
                "Neither accuracy nor maximum iterations number flags are set in criteria type");
  }
  return *this;
}

}  // namespace qor
