// The keyframe's corner pyramids and the texture self-similarity test of a first keyframe.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "corner_grid.hpp"
#include "keyframe.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/core/stat_kernels.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/imgproc/cornersubpix.hpp"
#include "quv/imgproc/smooth.hpp"
#include "utils_cvt.hpp"

namespace kst {

namespace {

// Cell maxima of the threshold grid are capped here, so one sharp corner cannot lift the mean.
const int kGridCap = 30000;

// Threshold from the mean capped cell maximum: 0.75 of it, between floor and 12000.
int gridThreshold(int64_t sum, int64_t cells, int floor) {
  const int64_t mean = cells > 0 ? sum / cells : 0;
  return std::min(std::max(qor::roundHalfAway(0.75 * double(mean)), floor), 12000);
}

// Column maxima of every eight rows of resp, the last block holding what remains: the cells'
// bands mostly start and end on block bounds, so a level reads far fewer rows.
const int kBlock = 8;

void blockMax(const qor::Mat& resp, qor::Mat& blocks) {
  const int r = resp.rows, c = resp.cols;
  blocks.create((r + kBlock - 1) / kBlock, c, CV_32SC1);
  for (int j = 0; j < blocks.rows; ++j)
    columnMax(resp.ptr<int>(j * kBlock), resp.step / sizeof(int), std::min(kBlock, r - j * kBlock), c, INT_MIN,
              blocks.ptr<int>(j));
}

// Rows [a, b) of [y0, y1) are whole blocks, those before and after them are not.
inline void blockSpan(int y0, int y1, int& a, int& b) {
  a = std::min((y0 + kBlock - 1) / kBlock * kBlock, y1);
  b = std::max(a, y1 / kBlock * kBlock);
}

// best[x0 + i] for i < n: the maxima of the columns over rows [y0, y1), at least thr; the rows
// between block bounds are read through their blocks.
void bandMax(const qor::Mat& resp, const qor::Mat& blocks, int y0, int y1, int x0, int n, int thr, int* best) {
  const size_t stride = resp.step / sizeof(int);
  int a, b;
  blockSpan(y0, y1, a, b);
  columnMax(resp.ptr<int>(y0) + x0, stride, a - y0, n, thr, best + x0);
  if (b > a) columnMaxInto(blocks.ptr<int>(a / kBlock) + x0, blocks.step / sizeof(int), (b - a) / kBlock, n, best + x0);
  if (y1 > b) columnMaxInto(resp.ptr<int>(b) + x0, stride, y1 - b, n, best + x0);
}

// The cell of columns [x0, x1) and rows [y0, y1) of resp, whose column maxima above thr are
// best: appends the first position in row order holding the cell's maximum, when that beats thr.
// cols has room for x1 - x0 columns.
void pickCorner(const qor::Mat& resp, const qor::Mat& blocks, const int* best, int thr, int x0, int x1, int y0,
                int y1, int* cols, PointList& pts) {
  const int m = rangeMax(best + x0, x1 - x0, thr);
  if (m == thr) return;
  // Only the columns whose maximum it is can hold it.
  int n = 0;
  for (int x = x0; x < x1; ++x)
    if (best[x] == m) cols[n++] = x;
  const auto found = [&](int from, int to) {
    for (int y = from; y < to; ++y) {
      const int* row = resp.ptr<int>(y);
      for (int i = 0; i < n; ++i) {
        if (row[cols[i]] == m) {
          pts.push_back(qor::Point2f(float(cols[i]), float(y)));
          return true;
        }
      }
    }
    return false;
  };
  int a, b;
  blockSpan(y0, y1, a, b);
  if (found(y0, a)) return;
  // No value of the cell exceeds m, so a block whose maxima at these columns all fall short of
  // it holds none of its rows.
  for (int j = a / kBlock; j < b / kBlock; ++j) {
    const int* block = blocks.ptr<int>(j);
    bool holds = false;
    for (int i = 0; i < n; ++i) holds = holds || block[cols[i]] == m;
    if (holds && found(j * kBlock, (j + 1) * kBlock)) return;
  }
  found(b, y1);
}

// Sum over a grid of h x h cells (bands from row and column 1) of each cell's maximum, capped.
int64_t gridSum(const qor::Mat& resp, const qor::Mat& blocks, int h, int* best, int64_t& cells) {
  const int r = resp.rows, c = resp.cols;
  const int bandsY = int((int64_t(r) + h - 1) / h), bandsX = int((int64_t(c) + h - 1) / h);
  cells = int64_t(bandsY) * bandsX;
  int64_t sum = 0;
  for (int by = 0; by < bandsY; ++by) {
    const int y0 = std::max(by * h, 1), y1 = int(std::min<int64_t>(int64_t(by + 1) * h, r));
    if (y0 >= y1) continue;
    bandMax(resp, blocks, y0, y1, 1, c - 1, 0, best);
    for (int bx = 0; bx < bandsX; ++bx) {
      const int x0 = std::max(bx * h, 1), x1 = int(std::min<int64_t>(int64_t(bx + 1) * h, c));
      sum += std::min(rangeMax(best + x0, x1 - x0, 0), kGridCap);
    }
  }
  return sum;
}

void appendLevel(FeatureLevels& levels, const PointList& pts) {
  FeatureLevelPtr level = FeatureLevelPtr::make();
  level->points = pts;
  levels.push_back(std::move(level));
}

inline uint32_t floatBits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

size_t lastCount(const FeatureLevels& levels) { return levels.empty() ? 0 : levels.back()->points.size(); }

// Sum of the 16 x 16 patch of img at (x, y).
int patchSum(const qor::Mat& img, int x, int y) {
  int s = 0;
  for (int i = 0; i < 16; ++i) {
    const qor::uchar* p = img.ptr(y + i) + x;
    for (int j = 0; j < 16; ++j) s += p[j];
  }
  return s;
}

}  // namespace

void KeyFrame::detectCorners(const qor::Mat& image, const qor::Mat& mask, int cell, int cellStep, int minCell) {
  if (image.empty()) return;
  const int r = image.rows, c = image.cols;
  qor::Mat inResp, outResp(r, c, CV_32SC1);
  qor::cornerEigenValsVecs(image, inResp, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101);
  for (int y = 0; y < r; ++y) splitByMask(inResp.ptr<int>(y), mask.ptr(y), outResp.ptr<int>(y), c);

  qor::AlignedScratch<int, 3072> scratch(3 * size_t(c));
  int* bestIn = scratch.data();
  int* bestOut = bestIn + c;
  int* cols = bestOut + c;
  // The caller keeps cells of at least 2 pixels; a smaller one still gives a one-pixel grid.
  const int h = std::max(cell / 2, 1);
  int64_t cells = 0;
  qor::Mat inBlocks, outBlocks;
  blockMax(inResp, inBlocks);
  blockMax(outResp, outBlocks);
  const int64_t sumIn = gridSum(inResp, inBlocks, h, bestIn, cells);
  const int64_t sumOut = gridSum(outResp, outBlocks, h, bestOut, cells);
  const int thrIn = gridThreshold(sumIn, cells, 900), thrOut = gridThreshold(sumOut, cells, 1000);

  bool inActive = true, outActive = true;
  PointList ptsIn, ptsOut;
  // Nothing is searched within 3 pixels of the border.
  const int cx0 = 3, cx1 = c - 3;
  for (int z = cell; z >= minCell && z > 0 && (inActive || outActive); z -= cellStep) {
    ptsIn.clear();
    ptsOut.clear();
    for (int top = 0; top < r && cx0 < cx1; top += z) {
      const int y0 = std::max(top, 3), y1 = int(std::min<int64_t>(int64_t(top) + z, r - 3));
      if (y0 >= y1) continue;
      if (inActive) bandMax(inResp, inBlocks, y0, y1, cx0, cx1 - cx0, thrIn, bestIn);
      if (outActive) bandMax(outResp, outBlocks, y0, y1, cx0, cx1 - cx0, thrOut, bestOut);
      for (int left = 0; left < c; left += z) {
        const int x0 = std::max(left, cx0), x1 = int(std::min<int64_t>(int64_t(left) + z, cx1));
        if (x0 >= x1) continue;
        if (inActive) pickCorner(inResp, inBlocks, bestIn, thrIn, x0, x1, y0, y1, cols, ptsIn);
        if (outActive) pickCorner(outResp, outBlocks, bestOut, thrOut, x0, x1, y0, y1, cols, ptsOut);
      }
    }
    if (inActive) {
      if (ptsIn.size() > 3 && ptsIn.size() > lastCount(inners)) appendLevel(inners, ptsIn);
      if (ptsIn.size() > 50) inActive = false;
    }
    if (outActive) {
      if (ptsOut.size() > 2 && ptsOut.size() > lastCount(outers)) appendLevel(outers, ptsOut);
      if (ptsOut.size() > 80) outActive = false;
    }
  }
}

void KeyFrame::refineCorners(FeatureLevels& levels, const qor::Mat& image, int minGap) {
  if (levels.empty()) return;
  // Which levels stay depends on their counts alone.
  size_t n = levels.back()->points.size();
  const size_t gap = size_t(std::max(n > 40 ? 5 : 3, minGap));
  for (size_t i = levels.size() - 1; i-- > 0;) {
    const size_t e = levels[i]->points.size();
    if (e + gap > n)
      levels.erase(levels.begin() + long(i));
    else
      n = e;
  }

  // Coarse levels mostly repeat points of finer ones, and each point is refined on its own, so
  // every distinct start is refined once. Keys are the coordinates' bits, y first.
  struct Ref {
    uint64_t key;
    qor::Point2f* point;
  };
  qor::vector<Ref> refs;
  size_t total = 0;
  for (const FeatureLevelPtr& level : levels) total += level->points.size();
  refs.reserve(total);
  for (FeatureLevelPtr& level : levels)
    for (qor::Point2f& p : level->points) refs.push_back({(uint64_t(floatBits(p.y)) << 32) | floatBits(p.x), &p});
  std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.key < b.key; });
  PointList starts;
  starts.reserve(refs.size());
  for (size_t i = 0; i < refs.size(); ++i)
    if (i == 0 || refs[i].key != refs[i - 1].key) starts.push_back(*refs[i].point);

  qor::TermCriteria criteria;
  criteria.type = qor::TermCriteria::COUNT + qor::TermCriteria::EPS;
  criteria.maxCount = 20;
  criteria.epsilon = 0.03;
  qor::cornerSubPix(image, starts, qor::Size(3, 3), qor::Size(-1, -1), criteria);
  for (size_t i = 0, u = 0; i < refs.size(); ++i) {
    if (i > 0 && refs[i].key != refs[i - 1].key) ++u;
    *refs[i].point = starts[u];
  }
}

bool KeyFrame::checkSelfSimilarity(const qor::Mat& image, const qor::Mat& mask) {
  qor::KeyPointList kps;
  const qor::FastFeatureDetector fast{qor::TYPE_9_16, 20, true};
  fast.detect(image, kps, qor::noArray());
  qor::Mat smooth;
  qor::boxFilter3x3(image, smooth, CV_8U, true, qor::BORDER_REFLECT_101);

  qor::ORB orb(500, 1.2f, 8, 31, 0, 2, 0, 31, 20);
  orb.edgeThreshold = 18;
  orb.WTA_K = 2;
  orb.patchSize = 18;
  qor::KeyPointsFilter::runByImageBorder(kps, image.size(), 18);
  if (kps.size() < 20) return true;

  qor::KeyPointList inside, outside;
  for (const qor::KeyPoint& k : kps) {
    const bool in = mask.at<qor::uchar>(qor::roundHalfAway(k.pt.y), qor::roundHalfAway(k.pt.x)) != 0;
    (in ? inside : outside).push_back(k);
  }
  qor::KeyPointsFilter::retainBest(inside, 50, false);
  qor::KeyPointsFilter::retainBest(outside, 60, false);
  if (inside.size() < 20 || outside.size() < 20) return true;

  qor::Mat prepared, descIn, descOut;
  qor::vector<int> offsets;
  orb.prepareDesc(image, prepared, offsets);
  orb.getDesc(prepared, offsets, inside, descIn, qor::noArray());
  orb.getDesc(prepared, offsets, outside, descOut, qor::noArray());

  int similar = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    int nearest = 0, best = INT_MAX;
    for (size_t j = 0; j < outside.size(); ++j) {
      const int d = qor::normHamming(descIn.ptr(int(i)), descOut.ptr(int(j)), 32);
      if (d < best) {
        best = d;
        nearest = int(j);
      }
    }
    if (best >= 40) continue;
    // The two points' neighbourhoods on the smoothed image, compared after removing the mean
    // difference; the points lie 18 pixels or more inside, so both patches do too.
    const int xi = qor::roundHalfAway(inside[i].pt.x) - 8, yi = qor::roundHalfAway(inside[i].pt.y) - 8;
    const qor::Point2f& pj = outside[size_t(nearest)].pt;
    const int xj = qor::roundHalfAway(pj.x) - 8, yj = qor::roundHalfAway(pj.y) - 8;
    const int o = std::min(std::max((patchSum(smooth, xi, yi) - patchSum(smooth, xj, yj)) / 256, -40), 40);
    int z = 0;
    for (int y = 0; y < 16; ++y) {
      const qor::uchar* a = smooth.ptr(yi + y) + xi;
      const qor::uchar* b = smooth.ptr(yj + y) + xj;
      for (int x = 0; x < 16; ++x) z += std::abs(int(a[x]) - int(b[x]) - o);
    }
    if (z / 256 < 19) ++similar;
  }
  return double(similar) / std::min(double(inside.size()), 80.0) < 0.08;
}

bool KeyFrame::buildFeatPyramid(const qor::Mat& image, const qor::Mat& mask, bool checkTexture) {
  const qor::Rect box = quadBox(quad);
  const int m = std::min(image.rows, image.cols);
  inners.clear();
  outers.clear();
  const int side = std::max(box.width, box.height);
  const int hi = m / 3;
  const int margin = searchMargin(qor::roundHalfAway(1.5 * side), qor::roundHalfAway(0.3 * m), hi);
  const qor::Rect roi = expandROI(box, image.cols, image.rows, margin);

  if (checkTexture) {
    const int margin2 = searchMargin(qor::roundHalfAway(0.5 * side), qor::roundHalfAway(0.15 * m), hi);
    const qor::Rect roi2 = expandROI(box, image.cols, image.rows, margin2);
    if (!roi2.empty() && !checkSelfSimilarity(image(roi2), mask(roi2))) {
      qor::error(qor::ERR_OPERATION_FAILED, QOR_FUNC, __FILE__, __LINE__, "Rejected as part of similar teuxtre object");
      return false;
    }
  }

  if (!roi.empty()) {
    const int s = int((int64_t(box.width) + box.height) / 2);
    detectCorners(image(roi), mask(roi), s / 4, std::max(s / 40, 3), std::max(s / 12, 2));
  }
  if (roi.x != 0 || roi.y != 0) {
    const float dx = float(roi.x), dy = float(roi.y);
    for (FeatureLevels* list : {&inners, &outers})
      for (FeatureLevelPtr& level : *list)
        for (qor::Point2f& p : level->points) p = qor::Point2f(p.x + dx, p.y + dy);
  }
  refineCorners(inners, image, 3);
  refineCorners(outers, image, 6);

  if (!enoughCorners(lastCount(inners), lastCount(outers))) {
    if (isFirst)
      qor::error(qor::ERR_OPERATION_FAILED, QOR_FUNC, __FILE__, __LINE__, "Rejected as too less features points");
    return false;
  }
  return true;
}

}  // namespace kst
