// Brute-force descriptor matching: every query row against every train row, through
// qor::batchDistance, reported as match records.
#pragma once

#include <memory>

#include "quv/base/alloc.hpp"
#include "quv/core/mat.hpp"
#include "quv/core/norm_types.hpp"

namespace qor {

struct DMatch {
  DMatch() = default;
  DMatch(int queryIdx_, int trainIdx_, int imgIdx_, float distance_)
      : queryIdx(queryIdx_), trainIdx(trainIdx_), imgIdx(imgIdx_), distance(distance_) {}

  // Row of the query descriptor.
  int queryIdx = -1;
  // Row of the train descriptor within its train matrix.
  int trainIdx = -1;
  // Index of the train matrix in the matcher's collection.
  int imgIdx = -1;
  // For Hamming distances, the number of differing bits.
  float distance = 0;
};
static_assert(sizeof(DMatch) == 16, "four 32-bit fields");

class BFMatcher;
typedef std::shared_ptr<BFMatcher> BFMatcherPtr;

// The owner fills normType and crossCheck and appends train matrices (headers sharing the
// caller's data). A matcher is used by one thread at a time.
class BFMatcher {
 public:
  // batchDistance reports (image index << IMGIDX_SHIFT) + train row as one neighbour index.
  enum { IMGIDX_SHIFT = 18, IMGIDX_ONE = 1 << IMGIDX_SHIFT };

  // A qor::NormTypes code; NORM_HAMMING for binary descriptors.
  int normType = 0;
  // Keep only matches whose train row has the query row as its own nearest; needs one nearest
  // neighbour, one train matrix and no mask.
  bool crossCheck = false;
  qor::vector<Mat> trainDescCollection;

  // A new matcher with the same normType and crossCheck, its blocks from fastMalloc; unless
  // emptyTrainData, with a deep copy of each train matrix, in order.
  BFMatcherPtr clone(bool emptyTrainData) const;

  // Only when masks is given: one mask per train matrix, and each non-empty mask of a non-empty
  // train matrix is CV_8UC1 with queryCount rows and a column per train row.
  void check(const qor::vector<Mat>& masks, int queryCount) const;

  // Appends, per query row, the list of its k nearest train rows over all train matrices,
  // nearest first (lower train matrix and row first among equals); with compactResult, rows
  // without a match get no list. Clears matches when the query or the collection is empty.
  // With several train matrices each must have at least k rows.
  void knn_impl(const Mat& query, qor::vector<qor::vector<DMatch>>& matches, int k,
                const qor::vector<Mat>& masks, bool compactResult) const;

  // Flattens lists of at most one match into matches (replaced).
  void convert(const qor::vector<qor::vector<DMatch>>& knnMatches, qor::vector<DMatch>& matches) const;

  // The nearest train row of each query row, rows without a match left out.
  void match(const Mat& query, qor::vector<DMatch>& matches, const qor::vector<Mat>& masks) const;
};

}  // namespace qor
