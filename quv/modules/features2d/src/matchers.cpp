/*
 * Finds, by comparing with every stored train descriptor, the nearest neighbours of each query
 * row. One pair of distance and index matrices is carried through all train images, with image and
 * row number packed into a single int, and unpacked into DMatch lists at the end. The single-match
 * call is the k = 1 search followed by flattening. Arguments are checked before the first distance
 * is computed.
 */
#include "quv/features2d/matchers.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "quv/base/error.hpp"
#include "quv/core/stat.hpp"

namespace qor {

// The train matrices are copied element by element with copyTo, so the clone does not share their
// pixels; with emptyTrainData it gets the settings alone.
BFMatcherPtr BFMatcher::clone(bool emptyTrainData) const {
  BFMatcherPtr m = std::allocate_shared<BFMatcher>(FastAllocator<BFMatcher>());
  m->normType = normType;
  m->crossCheck = crossCheck;
  if (!emptyTrainData) {
    m->trainDescCollection.resize(trainDescCollection.size());
    for (size_t i = 0; i < trainDescCollection.size(); ++i)
      trainDescCollection[i].copyTo(m->trainDescCollection[i]);
  }
  return m;
}

// No masks at all means no restriction. Otherwise there must be one per train image, in the same
// order, with a row per query and a column per train descriptor.
void BFMatcher::check(const qor::vector<Mat>& masks, int queryCount) const {
  if (masks.empty()) return;
  const size_t imageCount = trainDescCollection.size();
  if (masks.size() != imageCount) QOR_Error(ERR_BAD_ARGUMENT, "masks.size() == imageCount");
  for (size_t i = 0; i < imageCount; ++i) {
    const Mat& mask = masks[i];
    const Mat& train = trainDescCollection[i];
    // An empty mask leaves its image unrestricted, and an empty train matrix has nothing to mask.
    if (mask.empty() || train.empty()) continue;
    if (!(mask.rows == queryCount && mask.cols == train.rows && mask.type() == CV_8UC1))
      QOR_Error(ERR_BAD_ARGUMENT,
                "masks[i].rows == queryDescriptorsCount && masks[i].cols == descs[i].rows && masks[i].type() "
                "== CV_8UC1");
  }
}

// Lists are appended to matches, while an empty query or an empty train collection clears it.
void BFMatcher::knn_impl(const Mat& query, qor::vector<qor::vector<DMatch>>& matches, int k,
                         const qor::vector<Mat>& masks, bool compactResult) const {
  const qor::vector<Mat>& descs = trainDescCollection;
  if (query.empty() || descs.empty()) {
    matches.clear();
    return;
  }
  check(masks, query.rows);

  // Everything batchDistance would refuse is refused here, before the first image is matched.
  const int type = query.type();
  if (type != descs[0].type()) QOR_Error(ERR_BAD_ARGUMENT, "queryDescriptors.type() == descs[0].type()");
  const size_t imgCount = descs.size();
  // Image i is stored as i << IMGIDX_SHIFT above the row number, so the image count is bounded to
  // keep packed indices within a positive int; negative ones mark empty slots.
  if (!(int64_t(imgCount) * IMGIDX_ONE < INT_MAX))
    QOR_Error(ERR_BAD_ARGUMENT, "(int64_t)imgCount*IMGIDX_ONE < INT_MAX");
  for (size_t i = 0; i < imgCount; ++i) {
    const Mat& train = descs[i];
    if (!(train.rows < IMGIDX_ONE)) QOR_Error(ERR_BAD_ARGUMENT, "descs[iIdx].rows < IMGIDX_ONE");
    if (!(type == train.type() && query.cols == train.cols && (type == CV_32F || type == CV_8U)))
      QOR_Error(ERR_BAD_ARGUMENT,
                "type == src2.type() && src1.cols == src2.cols && (type == CV_32F || type == CV_8U)");
    // The merged neighbour lists keep one width only when every image fills k of them.
    if (imgCount > 1 && train.rows < k)
      QOR_Error(ERR_BAD_ARGUMENT, "k (%d) exceeds the %d rows of train matrix %d of %d", k, train.rows,
                int(i), int(imgCount));
  }
  // Cross checking works for one neighbour, one image and no mask. The neighbour count is capped
  // by the train rows, so k = 5 against a single row still passes.
  if (crossCheck &&
      !(std::min(k, descs[0].rows) == 1 && imgCount == 1 && (masks.empty() || masks[0].empty())))
    QOR_Error(ERR_BAD_ARGUMENT, "K == 1 && update == 0 && mask.empty()");

  // Hamming distances and L1 over bytes are whole numbers and are gathered as ints; the rest are
  // gathered as floats.
  const bool intDistance =
      normType == NORM_HAMMING || normType == NORM_HAMMING2 || (normType == NORM_L1 && type == CV_8U);
  const int dtype = intDistance ? CV_32S : CV_32F;
  Mat dist, nidx;
  for (size_t i = 0; i < imgCount; ++i)
    batchDistance(query, descs[i], dist, dtype, nidx, normType, k, masks.empty() ? Mat() : masks[i],
                  int(i) << IMGIDX_SHIFT, crossCheck);
  // DMatch takes its distance from a float row, so integer distances are converted first.
  Mat fdist = dist;
  if (dtype == CV_32S) dist.convertTo(fdist, CV_32F, 1, 0);

  matches.reserve(matches.size() + size_t(query.rows));
  for (int q = 0; q < query.rows; ++q) {
    const int* idx = nidx.ptr<int>(q);
    const float* d = fdist.ptr<float>(q);
    // Filled slots come first, so counting stops at the first negative index: 12, 40, -1 gives n =
    // 2.
    int n = 0;
    while (n < nidx.cols && idx[n] >= 0) ++n;
    // Without compactResult a query with no neighbour still gets an empty list, which keeps one
    // list per query row.
    if (n == 0 && compactResult) continue;
    matches.emplace_back();
    qor::vector<DMatch>& list = matches.back();
    list.reserve(size_t(n));
    for (int c = 0; c < n; ++c) list.emplace_back(q, idx[c] & (IMGIDX_ONE - 1), idx[c] >> IMGIDX_SHIFT, d[c]);
  }
}

// Queries with an empty list leave no entry, so a position in the result need not be the query
// row; the DMatch carries that row itself. A list of two or more is an error.
void BFMatcher::convert(const qor::vector<qor::vector<DMatch>>& knnMatches,
                        qor::vector<DMatch>& matches) const {
  matches.clear();
  matches.reserve(knnMatches.size());
  for (const qor::vector<DMatch>& list : knnMatches) {
    if (!(list.size() <= 1)) QOR_Error(ERR_BAD_ARGUMENT, "knnMatches[i].size() <= 1");
    if (!list.empty()) matches.push_back(list[0]);
  }
}

void BFMatcher::match(const Mat& query, qor::vector<DMatch>& matches, const qor::vector<Mat>& masks) const {
  // Cleared before the early return, so empty input gives an empty result.
  matches.clear();
  if (trainDescCollection.empty() || query.empty()) return;
  check(masks, query.rows);
  qor::vector<qor::vector<DMatch>> lists;
  knn_impl(query, lists, 1, masks, true);
  convert(lists, matches);
}

}  // namespace qor
