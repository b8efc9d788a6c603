/*
 * Compares the brute-force Hamming matcher with slow reference versions written out in plain
 * loops. Descriptors are generated with deliberate ties, so the tests fix which of several equal
 * neighbours wins as well as the distances. A test fills trainDescCollection, calls match or
 * knn_impl, and turns the library vectors into standard ones to compare them with the reference.
 * Several cases run on one and on eight CPUs and expect identical results. The rest cover masks,
 * empty inputs, cloning, and the error code and exact text of each refusal.
 */
#include "quv/features2d/matchers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using qortest::outcomeOf;

// Found by argument lookup from the standard and test libraries' comparisons.
namespace qor {
// Distances are compared exactly, which works because Hamming distances are small whole numbers
// that a float holds without rounding.
inline bool operator==(const DMatch& a, const DMatch& b) {
  return a.queryIdx == b.queryIdx && a.trainIdx == b.trainIdx && a.imgIdx == b.imgIdx &&
         a.distance == b.distance;
}
inline std::ostream& operator<<(std::ostream& os, const DMatch& m) {
  return os << "{q " << m.queryIdx << ", t " << m.trainIdx << ", img " << m.imgIdx << ", d " << m.distance
            << "}";
}
}  // namespace qor

namespace {

struct Matcher : qortest::NoPendingError {};

// Number of differing bits between row i of a and row j of b. The width is taken from a, so b
// needs at least as many columns.
int hamming(const Mat& a, int i, const Mat& b, int j) {
  int n = 0;
  for (int x = 0; x < a.cols; ++x) n += __builtin_popcount(unsigned(a.at<uchar>(i, x) ^ b.at<uchar>(j, x)));
  return n;
}

// For each train row t (in order) its nearest query row q(t), the lowest among equals; q(t) keeps
// t when t is strictly nearer than what q(t) holds.
std::vector<DMatch> refCrossCheck(const Mat& query, const Mat& train) {
  // Per query row, the distance and index of the train row it holds. INT_MAX and -1 mean none yet,
  // so the first train row that chooses it is accepted.
  std::vector<int> best(size_t(query.rows), INT_MAX), chosen(size_t(query.rows), -1);
  for (int t = 0; t < train.rows; ++t) {
    int q = -1, dq = INT_MAX;
    for (int i = 0; i < query.rows; ++i) {
      int d = hamming(query, i, train, t);
      // Strictly less, so among query rows equally near the lowest index stays.
      if (d < dq) dq = d, q = i;
    }
    // Strictly less again: a later train row at the same distance does not displace the earlier
    // one. q stays -1 only when there are no query rows.
    if (q >= 0 && dq < best[size_t(q)]) best[size_t(q)] = dq, chosen[size_t(q)] = t;
  }
  std::vector<DMatch> out;
  // Query rows that no train row chose are left out, so the result can be shorter than the query
  // but stays in query order.
  for (int q = 0; q < query.rows; ++q)
    if (chosen[size_t(q)] >= 0) out.push_back(DMatch(q, chosen[size_t(q)], 0, float(best[size_t(q)])));
  return out;
}

// Per query row the k nearest of all train rows, by distance, then image, then row.
std::vector<std::vector<DMatch>> refKnn(const Mat& query, const std::vector<Mat>& trains, int k,
                                        const std::vector<Mat>& masks) {
  std::vector<std::vector<DMatch>> out;
  for (int q = 0; q < query.rows; ++q) {
    std::vector<DMatch> all;
    // No masks at all, or an empty mask for one image, admits every train row; otherwise a nonzero
    // byte at (q, t) admits row t. Candidates are gathered by image, then by row, and the sort
    // below depends on that.
    for (size_t img = 0; img < trains.size(); ++img)
      for (int t = 0; t < trains[img].rows; ++t)
        if (masks.empty() || masks[img].empty() || masks[img].at<uchar>(q, t))
          all.push_back(DMatch(q, t, int(img), float(hamming(query, q, trains[img], t))));
    // Sorting by distance alone is enough for the full tie order, because a stable sort leaves
    // equals as gathered. With std::sort the expected ties would be arbitrary.
    std::stable_sort(all.begin(), all.end(),
                     [](const DMatch& a, const DMatch& b) { return a.distance < b.distance; });
    // With fewer than k candidates the list stays shorter, down to empty when every train row is
    // masked out.
    if (all.size() > size_t(k)) all.resize(size_t(k));
    out.push_back(all);
  }
  return out;
}

std::vector<DMatch> flat(const qor::vector<DMatch>& m) { return std::vector<DMatch>(m.begin(), m.end()); }

std::vector<std::vector<DMatch>> lists(const qor::vector<qor::vector<DMatch>>& m) {
  std::vector<std::vector<DMatch>> out;
  for (const auto& l : m) out.push_back(std::vector<DMatch>(l.begin(), l.end()));
  return out;
}

// 32-byte descriptors with planted ties: repeated query rows (train rows then tie between query
// rows), repeated train rows (a query row ties between train rows), and rows one bit apart.
void tiedDescriptors(int nq, int nt, uint64_t seed, Mat& query, Mat& train) {
  query = qortest::randomMat(nq, 32, CV_8UC1, seed);
  train = qortest::randomMat(nt, 32, CV_8UC1, seed + 1);
  qortest::Rng rng(seed);
  // Source and destination rows are drawn independently, so a row may be copied onto itself or
  // overwritten twice; the number of distinct repeats varies with the seed.
  for (int i = 0; i < nq / 4; ++i)
    query.row(int(rng.below(uint32_t(nq)))).copyTo(query.row(int(rng.below(uint32_t(nq)))));
  for (int i = 0; i < nt / 4; ++i)
    train.row(int(rng.below(uint32_t(nt)))).copyTo(train.row(int(rng.below(uint32_t(nt)))));
  // Train rows near query rows, some exactly, some a bit or two off, so that choices compete.
  for (int i = 0; i < std::min(nq, nt) / 2; ++i) {
    const int q = int(rng.below(uint32_t(nq))), t = int(rng.below(uint32_t(nt)));
    query.row(q).copyTo(train.row(t));
    // Zero, one or two flips. Two flips can hit the same bit and cancel, leaving an exact copy.
    for (uint32_t flips = rng.below(3); flips > 0; --flips)
      train.at<uchar>(t, int(rng.below(32))) ^= uchar(1u << rng.below(8));
  }
}

BFMatcher hammingMatcher(bool crossCheck) {
  BFMatcher m;
  m.normType = NORM_HAMMING;
  m.crossCheck = crossCheck;
  return m;
}

TEST_F(Matcher, CrossCheckedMatchesEqualTheReferenceOnAnyCpuCount) {
  // Includes a single pair, few queries against many train rows and the reverse, where most query
  // rows end up unmatched.
  const struct { int nq, nt; } sizes[] = {{1, 1}, {5, 40}, {40, 5}, {60, 60}, {180, 600}};
  for (const auto& s : sizes) {
    Mat query, train;
    tiedDescriptors(s.nq, s.nt, uint64_t(s.nq * 1000 + s.nt), query, train);
    const std::vector<DMatch> expected = refCrossCheck(query, train);
    // The reference is computed once per size, so both CPU counts must reproduce the same matches
    // in the same order.
    for (int cpus : {1, 8}) {
      qortest::ScopedCpuCount pin(cpus);
      BFMatcher m = hammingMatcher(true);
      m.trainDescCollection.push_back(train);
      qor::vector<DMatch> got;
      // The mask list holds one empty Mat. Cross-checking takes that as no mask, whereas a filled
      // one is refused.
      m.match(query, got, qor::vector<Mat>(1));
      EXPECT_EQ(flat(got), expected) << s.nq << " x " << s.nt << " on " << cpus << " CPUs";
    }
  }
}

// Query 0 is nearest to train 0, but train 0 is nearer to query 1: query 0 keeps train 1, which
// chose it. Query 2 is nobody's nearest and is left out. Equal train rows: the lower one wins.
TEST_F(Matcher, CrossCheckKeepsOnlyMutualChoices) {
  // Bits apart: train 0 is 1, 0 and 5 from queries 0, 1 and 2, so it chooses query 1. Train 1
  // (0x06) is 2, 3 and 6 away and chooses query 0. Trains 2 and 3 equal train 0 and come too late
  // to replace it.
  const Mat query = qortest::matOf<uchar>(3, 1, {0x00, 0x01, 0xF0});
  const Mat train = qortest::matOf<uchar>(4, 1, {0x01, 0x06, 0x01, 0x01});
  BFMatcher m = hammingMatcher(true);
  m.trainDescCollection.push_back(train);
  qor::vector<DMatch> got;
  m.match(query, got, qor::vector<Mat>(1));
  const std::vector<DMatch> expected = {DMatch(0, 1, 0, 2.f), DMatch(1, 0, 0, 0.f)};
  EXPECT_EQ(flat(got), expected);
  EXPECT_EQ(flat(got), refCrossCheck(query, train));

  // Without compaction the unmatched query row keeps its empty list.
  qor::vector<qor::vector<DMatch>> knn;
  // The final false keeps one list per query row, so positions in knn equal query indices; true
  // would drop the empty ones.
  m.knn_impl(query, knn, 1, qor::vector<Mat>(), false);
  ASSERT_EQ(knn.size(), 3u);
  EXPECT_TRUE(knn[2].empty());
}

TEST_F(Matcher, NearestNeighboursOverSeveralTrainMatrices) {
  Mat query, t0, t1, t2;
  tiedDescriptors(30, 20, 5, query, t0);
  tiedDescriptors(30, 25, 6, query, t1);
  t2 = qortest::randomMat(12, 32, CV_8UC1, 9);
  // Exact copies across images tie at distance 0: the earlier image wins.
  query.row(4).copyTo(t0.row(3));
  // Query row 4 now equals row 3 of image 0 and row 7 of image 2, so its list must start with
  // image 0. The copies come after both tiedDescriptors calls because each call assigns query
  // anew.
  t0.row(3).copyTo(t2.row(7));
  const std::vector<Mat> trains = {t0, t1, t2};
  // 12 is the row count of t2, the smallest matrix, and so the largest k that several train
  // matrices allow here.
  for (int k : {1, 2, 5, 12}) {
    for (int cpus : {1, 8}) {
      qortest::ScopedCpuCount pin(cpus);
      BFMatcher m = hammingMatcher(false);
      for (const Mat& t : trains) m.trainDescCollection.push_back(t);
      qor::vector<qor::vector<DMatch>> got;
      m.knn_impl(query, got, k, qor::vector<Mat>(), false);
      EXPECT_EQ(lists(got), refKnn(query, trains, k, {})) << "k " << k << " on " << cpus << " CPUs";
    }
  }
}

TEST_F(Matcher, MasksExcludeTrainRows) {
  Mat query, t0, t1;
  tiedDescriptors(16, 10, 1, query, t0);
  tiedDescriptors(16, 14, 2, query, t1);
  const std::vector<Mat> trains = {t0, t1};
  // One mask per train matrix, with a row per query row and a column per train row.
  Mat mask0 = qortest::randomMat(16, 10, CV_8UC1, 3), mask1 = qortest::randomMat(16, 14, CV_8UC1, 4);
  for (Mat* mk : {&mask0, &mask1})
    for (int y = 0; y < mk->rows; ++y)
      for (int x = 0; x < mk->cols; ++x) mk->at<uchar>(y, x) = mk->at<uchar>(y, x) % 3 == 0 ? 0 : 1;
  // Query row 5 is closed off in both masks, and only after the loop above, which would otherwise
  // overwrite it.
  mask1.row(5) = Scalar::all(0);
  mask0.row(5) = Scalar::all(0);
  BFMatcher m = hammingMatcher(false);
  m.trainDescCollection = {t0, t1};
  qor::vector<Mat> masks = {mask0, mask1};
  qor::vector<qor::vector<DMatch>> got;
  // Not compacted, so row 5 must appear as an empty list, as it does in the reference.
  m.knn_impl(query, got, 2, masks, false);
  EXPECT_EQ(lists(got), refKnn(query, trains, 2, {mask0, mask1}));

  // Row 5 has every train row masked out: the compact flat result skips it.
  qor::vector<DMatch> one;
  m.match(query, one, masks);
  std::vector<DMatch> expected;
  for (const auto& l : refKnn(query, trains, 1, {mask0, mask1}))
    if (!l.empty()) expected.push_back(l[0]);
  EXPECT_EQ(flat(one), expected);
  // 16 query rows less row 5. This also shows that the masks left every other row at least one
  // train row.
  EXPECT_EQ(one.size(), 15u);
}

TEST_F(Matcher, PackedIndexCarriesTheImage) {
  const Mat query = qortest::randomMat(1, 32, CV_8UC1, 1);
  BFMatcher m = hammingMatcher(false);
  // Each train byte becomes the query byte inverted, with bit 0 at random turned back. Every byte
  // then differs in 7 or 8 bits, so every row is 224 to 256 away and only the copy planted below
  // can be nearest.
  for (int img = 0; img < 3; ++img) {
    Mat t = qortest::randomMat(8, 32, CV_8UC1, uint64_t(10 + img));
    for (int y = 0; y < t.rows; ++y)
      for (int x = 0; x < 32; ++x)
        t.at<uchar>(y, x) = uchar(~query.at<uchar>(0, x) ^ (t.at<uchar>(y, x) & 1));
    m.trainDescCollection.push_back(t);
  }
  // Writes through the row header into the stored matrix, so the match at distance 0 is row 5 of
  // the third image. A lost or mixed-up image index would show in got[0].
  query.copyTo(m.trainDescCollection[2].row(5));
  qor::vector<DMatch> got;
  m.match(query, got, qor::vector<Mat>());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], DMatch(0, 5, 2, 0.f));
}

// Hamming distances of 32-byte rows arrive as integer floats from 0 to 256.
TEST_F(Matcher, HammingDistancesAreIntegerFloats) {
  Mat query(3, 32, CV_8UC1), train(3, 32, CV_8UC1);
  query = Scalar::all(0);
  train = Scalar::all(0);
  train.row(1) = Scalar::all(255);
  train.row(2) = Scalar::all(0x11);
  query.row(1) = Scalar::all(255);
  query.row(2) = Scalar::all(0x10);
  BFMatcher m = hammingMatcher(false);
  m.trainDescCollection.push_back(train);
  qor::vector<qor::vector<DMatch>> got;
  // Each query byte repeats 32 times, so distances are 32 times the bits per byte. Query 0 sees 0,
  // 64 and 256. Query 1 sees 0, 192 (0xFF against 0x11 is 6 bits) and 256. Query 2 sees 32, 32 and
  // 224.
  m.knn_impl(query, got, 3, qor::vector<Mat>(), true);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][0].distance, 0.f);
  // All 256 bits differ; a distance kept in one byte would wrap to 0 here.
  EXPECT_EQ(got[0][2].distance, 256.f);
  EXPECT_EQ(got[2][0].distance, 32.f);
  EXPECT_EQ(got[1][1].distance, 192.f);
}

TEST_F(Matcher, EmptyInputsGiveNoMatches) {
  const Mat desc = qortest::randomMat(4, 32, CV_8UC1, 2);
  BFMatcher m = hammingMatcher(true);
  // The outputs start with stale entries, to show that an early exit still clears them.
  qor::vector<DMatch> flatOut(3);
  qor::vector<qor::vector<DMatch>> knn(2);
  m.match(desc, flatOut, qor::vector<Mat>());
  m.knn_impl(desc, knn, 1, qor::vector<Mat>(), true);
  EXPECT_TRUE(flatOut.empty());
  EXPECT_TRUE(knn.empty());
  // Now there are train rows but no query rows. The outputs are refilled first, as the calls above
  // emptied them.
  m.trainDescCollection.push_back(desc);
  flatOut.resize(3);
  knn.resize(2);
  m.match(Mat(), flatOut, qor::vector<Mat>());
  m.knn_impl(Mat(), knn, 1, qor::vector<Mat>(), true);
  EXPECT_TRUE(flatOut.empty());
  EXPECT_TRUE(knn.empty());
}

TEST_F(Matcher, CloneCopiesSettingsAndTrainData) {
  BFMatcher m = hammingMatcher(true);
  Mat train = qortest::randomMat(5, 32, CV_8UC1, 3);
  m.trainDescCollection.push_back(train);
  // true copies the settings only; false also copies the train matrices.
  BFMatcherPtr deep = m.clone(false), bare = m.clone(true);
  EXPECT_EQ(deep->normType, NORM_HAMMING);
  EXPECT_TRUE(deep->crossCheck);
  EXPECT_EQ(bare->normType, NORM_HAMMING);
  EXPECT_TRUE(bare->crossCheck);
  EXPECT_TRUE(bare->trainDescCollection.empty());
  ASSERT_EQ(deep->trainDescCollection.size(), 1u);
  // A different address means the clone has its own pixels, not a second header on the same
  // buffer.
  EXPECT_NE(deep->trainDescCollection[0].data, train.data);
  Mat before;
  // The snapshot needs a buffer of its own, because the next assignment fills train in place.
  train.copyTo(before);
  train = Scalar::all(7);
  EXPECT_TRUE(qortest::matEqual(deep->trainDescCollection[0], before));
}

// Every refusal comes before any matching, with the bad-argument code and its text.
TEST_F(Matcher, RefusesBadArguments) {
  const Mat q = qortest::randomMat(4, 32, CV_8UC1, 1), t = qortest::randomMat(6, 32, CV_8UC1, 2);
  // t31 has the right type and one column too few; tf has the right width and another type. Each
  // therefore breaks a single condition.
  const Mat t31 = qortest::randomMat(6, 31, CV_8UC1, 3), tf = qortest::randomMat(6, 32, CV_32FC1, 4);
  // Query and train agree in type and width here, so only the restriction to CV_32F or CV_8U
  // refuses them.
  const Mat qd = qortest::randomMat(4, 8, CV_64FC1, 5), td = qortest::randomMat(6, 8, CV_64FC1, 6);
  Mat mask46(4, 6, CV_8UC1), mask45(4, 5, CV_8UC1), mask46s(4, 6, CV_16UC1);
  mask46 = Scalar::all(1);
  // The texts are compared whole, so rewording a checked condition in the matcher means changing
  // it here too.
  const std::string typeText =
      "type == src2.type() && src1.cols == src2.cols && (type == CV_32F || type == CV_8U)";
  const std::string maskText =
      "masks[i].rows == queryDescriptorsCount && masks[i].cols == descs[i].rows && masks[i].type() == "
      "CV_8UC1";
  // t has 6 rows, so k = 2 is not cut down to 1 before this check. mask46 fits q and t, so that
  // case is refused for the presence of a mask and not for its shape.
  const std::string crossText = "K == 1 && update == 0 && mask.empty()";
  const struct {
    const char* name;
    bool cross;
    Mat query;
    std::vector<Mat> trains;
    int k;
    std::vector<Mat> masks;
    std::string message;
  } cases[] = {
      {"query type", false, q, {tf}, 1, {}, "queryDescriptors.type() == descs[0].type()"},
      {"column count", false, q, {t, t31}, 1, {}, typeText},
      {"empty train matrix", false, q, {t, Mat()}, 1, {}, typeText},
      {"64-bit descriptors", false, qd, {td}, 1, {}, typeText},
      {"mask count", false, q, {t, t}, 1, {mask46}, "masks.size() == imageCount"},
      {"mask columns", false, q, {t}, 1, {mask45}, maskText},
      {"mask type", false, q, {t}, 1, {mask46s}, maskText},
      {"cross-check with k = 2", true, q, {t}, 2, {}, crossText},
      {"cross-check over two images", true, q, {t, t}, 1, {}, crossText},
      {"cross-check with a mask", true, q, {t}, 1, {mask46}, crossText},
  };
  for (const auto& c : cases) {
    BFMatcher m = hammingMatcher(c.cross);
    for (const Mat& tr : c.trains) m.trainDescCollection.push_back(tr);
    qor::vector<Mat> masks(c.masks.begin(), c.masks.end());
    qor::vector<qor::vector<DMatch>> knn;
    qortest::Outcome o = outcomeOf([&] { m.knn_impl(c.query, knn, c.k, masks, true); });
    // Both the returned code and the pending error must carry the refusal.
    EXPECT_EQ(o.code, ERR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(o.pending, ERR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(o.message, c.message) << c.name;
  }
}

// knn_impl checks the masks itself, not only through the one-to-one path.
TEST_F(Matcher, KnnChecksTheMasksItself) {
  const Mat q = qortest::randomMat(4, 32, CV_8UC1, 1), t = qortest::randomMat(6, 32, CV_8UC1, 2);
  // The type is right but 4 x 6 is needed, so the size alone causes the refusal.
  Mat small(2, 2, CV_8UC1);
  small = Scalar::all(1);
  BFMatcher m = hammingMatcher(false);
  m.trainDescCollection.push_back(t);
  qor::vector<qor::vector<DMatch>> knn;
  qortest::Outcome o = outcomeOf([&] { m.knn_impl(q, knn, 1, qor::vector<Mat>{small}, true); });
  EXPECT_EQ(o.code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message,
            "masks[i].rows == queryDescriptorsCount && masks[i].cols == descs[i].rows && masks[i].type() == "
            "CV_8UC1");
}

// With several train matrices, k above one's row count would change the width of the merged
// neighbour lists from image to image: refused. One matrix limits k to its rows.
TEST_F(Matcher, SeveralTrainMatricesNeedKRowsEach) {
  const Mat q = qortest::randomMat(4, 32, CV_8UC1, 1), t6 = qortest::randomMat(6, 32, CV_8UC1, 2);
  const Mat t2 = qortest::randomMat(2, 32, CV_8UC1, 3);
  BFMatcher m = hammingMatcher(false);
  m.trainDescCollection = {t6, t2};
  qor::vector<qor::vector<DMatch>> knn;
  // 3 is within the 6 rows of t6 but above the 2 rows of t2, and the smaller matrix decides. The
  // next call, with k = 2, is exactly at the limit.
  EXPECT_EQ(outcomeOf([&] { m.knn_impl(q, knn, 3, qor::vector<Mat>(), false); }).code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(outcomeOf([&] { m.knn_impl(q, knn, 2, qor::vector<Mat>(), false); }).code, 0);
  EXPECT_EQ(lists(knn), refKnn(q, {t6, t2}, 2, {}));

  BFMatcher one = hammingMatcher(false);
  one.trainDescCollection = {t2};
  knn.clear();
  // k = 5 is cut to the 2 rows present, so each list holds two matches, as the reference gives
  // after finding nothing to trim.
  one.knn_impl(q, knn, 5, qor::vector<Mat>(), false);
  EXPECT_EQ(lists(knn), refKnn(q, {t2}, 5, {}));
  // Cross-checking limits k first, so k = 3 against one train row is one neighbour.
  BFMatcher cross = hammingMatcher(true);
  cross.trainDescCollection = {t2.row(1)};
  qor::vector<DMatch> got;
  knn.clear();
  EXPECT_EQ(outcomeOf([&] { cross.knn_impl(q, knn, 3, qor::vector<Mat>(), true); }).code, 0);
  // The single train row can choose only one query row, and compaction drops the empty lists of
  // the other three.
  EXPECT_EQ(knn.size(), 1u);
}

TEST_F(Matcher, ConvertTakesListsOfAtMostOneMatch) {
  BFMatcher m = hammingMatcher(false);
  qor::vector<qor::vector<DMatch>> lists(3);
  lists[0].push_back(DMatch(0, 4, 0, 3.f));
  lists[2].push_back(DMatch(2, 1, 1, 9.f));
  // Five stale entries must give way to the two matches; the empty list between them adds nothing.
  qor::vector<DMatch> out(5);
  m.convert(lists, out);
  const std::vector<DMatch> expected = {DMatch(0, 4, 0, 3.f), DMatch(2, 1, 1, 9.f)};
  EXPECT_EQ(flat(out), expected);
  // Two entries in one list cannot be flattened one to one, so the whole call is refused.
  lists[1].resize(2);
  qortest::Outcome o = outcomeOf([&] { m.convert(lists, out); });
  EXPECT_EQ(o.code, ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message, "knnMatches[i].size() <= 1");
}

}  // namespace
