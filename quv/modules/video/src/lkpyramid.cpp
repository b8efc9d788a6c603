// Optical-flow pyramids and the pyramidal Lucas-Kanade driver: checks, level images, derivative
// buffers and the per-level stripes of points.
#include "quv/video/lkpyramid.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "quv/base/parallel.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/pyramids.hpp"

namespace qor {

namespace {

// No image of int extents halves more often than this before it is not above a window of 3.
const int kMaxPyramidLevels = 32;

// Window elements one stripe of points should at least handle: fewer make the thread start cost
// more than the stripe's work. Results do not depend on the split.
const int64_t kStripeElements = 4096;

void refuseDerivativeChannels(int cn) {
  if (cn > 8) QOR_Error(ERR_BAD_ARGUMENT, "At most 8 channels: the derivative image has two per channel");
}

// Rows and columns of a level of size sz with the window margin on every side.
Size borderedSize(Size sz, Size winSize) {
  const int64_t w = int64_t(sz.width) + 2 * int64_t(winSize.width);
  const int64_t h = int64_t(sz.height) + 2 * int64_t(winSize.height);
  if (w > INT_MAX || h > INT_MAX) QOR_Error(ERR_BAD_SIZE, "A level with its margin exceeds the int range");
  return Size(int(w), int(h));
}

// Widens an entry narrowed by an earlier call back to its buffer and makes it a sz-with-margin
// buffer of the type; returns the header of its inner region.
Mat prepareEntry(Mat& entry, Size sz, Size winSize, int type) {
  if (entry.data) entry.adjustROI(winSize.height, winSize.height, winSize.width, winSize.width);
  const Size whole = borderedSize(sz, winSize);
  // create keeps the block only when it holds data of this shape and type: a header left with a
  // shape by some failed call is never taken for a buffer.
  entry.create(whole, type);
  return entry(Rect(winSize.width, winSize.height, sz.width, sz.height));
}

void narrowEntry(Mat& entry, Size winSize) {
  entry.adjustROI(-winSize.height, -winSize.height, -winSize.width, -winSize.width);
}

// The view m has at least the window of its parent's pixels on every side.
bool hasMargin(const Mat& m, Size winSize) {
  Size full;
  Point ofs;
  m.locateROI(full, ofs);
  return ofs.x >= winSize.width && ofs.y >= winSize.height &&
         int64_t(ofs.x) + m.cols + winSize.width <= full.width &&
         int64_t(ofs.y) + m.rows + winSize.height <= full.height;
}

}  // namespace

int buildOpticalFlowPyramid(InArr _img, OutArrOfArr pyramid, Size winSize, int maxLevel, bool withDerivatives,
                            int pyrBorder, int derivBorder, bool tryReuseInputImage) {
  const Mat img = _img.getMat();
  QOR_Assert(!img.empty() && img.depth() == CV_8U && winSize.width > 2 && winSize.height > 2);
  if (maxLevel < 0) QOR_Error(ERR_BAD_ARGUMENT, "maxLevel must be 0 or more");
  if (withDerivatives) refuseDerivativeChannels(img.channels());
  maxLevel = std::min(maxLevel, kMaxPyramidLevels);

  const int pyrstep = withDerivatives ? 2 : 1;
  pyramid.create(1, (maxLevel + 1) * pyrstep, 0, -1, true);
  const int derivType = CV_MAKE_TYPE(CV_16S, img.channels() * 2);

  // Level 0: the caller's own pixels where its parent holds the margin, else a bordered copy.
  Mat& level0 = pyramid.getMatRef(0);
  bool reused = false;
  if (tryReuseInputImage && img.isSubmatrix() && (pyrBorder & BORDER_ISOLATED) == 0 &&
      hasMargin(img, winSize)) {
    level0 = img;
    reused = true;
  }
  if (!reused) {
    // A view of a caller's image from an earlier reuse is never written into.
    if (level0.isSubmatrix()) level0.release();
    Mat inner = prepareEntry(level0, img.size(), winSize, img.type());
    if (pyrBorder == BORDER_TRANSPARENT)
      img.copyTo(inner);
    else  // not isolated unless the caller asks: a view's margin then holds its parent's pixels
      copyMakeBorder(img, level0, winSize.height, winSize.height, winSize.width, winSize.width, pyrBorder);
    narrowEntry(level0, winSize);
  }

  Size sz = img.size();
  Mat prevLevel = level0;
  for (int level = 0;; ++level) {
    if (withDerivatives) {
      Mat& deriv = pyramid.getMatRef(level * pyrstep + 1);
      Mat inner = prepareEntry(deriv, sz, winSize, derivType);
      calcSharrDeriv(prevLevel, inner);
      if (derivBorder != BORDER_TRANSPARENT)
        copyMakeBorder(inner, deriv, winSize.height, winSize.height, winSize.width, winSize.width,
                       derivBorder | BORDER_ISOLATED);
      narrowEntry(deriv, winSize);
    }

    sz = Size((sz.width + 1) / 2, (sz.height + 1) / 2);
    if (sz.height <= winSize.height || sz.width <= winSize.width) {
      pyramid.create(1, (level + 1) * pyrstep, 0, -1, true);
      return level;
    }
    if (level + 1 > maxLevel) return maxLevel;

    Mat& entry = pyramid.getMatRef((level + 1) * pyrstep);
    Mat inner = prepareEntry(entry, sz, winSize, img.type());
    pyrDown(prevLevel, inner, sz, BORDER_REFLECT_101);
    if (pyrBorder != BORDER_TRANSPARENT)
      copyMakeBorder(inner, entry, winSize.height, winSize.height, winSize.width, winSize.width,
                     pyrBorder | BORDER_ISOLATED);
    narrowEntry(entry, winSize);
    prevLevel = entry;
  }
}

namespace {

// The pyramid entries of one image as calcOpticalFlowPyrLK reads them.
struct GivenPyramid {
  qor::vector<Mat> levels;
  int count = -1;  // highest level held; -1 for a plain image
  int step = 1;    // 2 when every level is followed by its derivatives
};

GivenPyramid takePyramid(InArr img, bool first) {
  GivenPyramid p;
  if (img.kind() != _InArr::STD_VECTOR_MAT) return p;
  img.getMatVector(p.levels);
  p.count = int(p.levels.size()) - 1;
  if (first)
    QOR_AssertText(p.count >= 0, "levels1 >= 0");
  else
    QOR_AssertText(p.count >= 0, "levels2 >= 0");
  if (p.count % 2 == 1 && p.levels[1].channels() == p.levels[0].channels() * 2 &&
      p.levels[1].depth() == CV_16S) {
    p.step = 2;
    p.count /= 2;
  }
  return p;
}

// Every entry the flow reads up to maxLevel: 8-bit levels with the window margin; the first
// pyramid's derivative levels of the derivative type and the level's size, with the margin.
void checkGivenPyramid(const GivenPyramid& p, bool first, int maxLevel, Size winSize) {
  if (p.count < 0) return;
  static const char* const kLevel1Margin[2] = {
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + nextPyr[lvlStep2].cols + winSize.width "
      "<= "
      "fullSize.width && ofs.y + nextPyr[lvlStep2].rows + winSize.height <= fullSize.height",
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + prevPyr[lvlStep1].cols + winSize.width "
      "<= "
      "fullSize.width && ofs.y + prevPyr[lvlStep1].rows + winSize.height <= fullSize.height"};
  static const char* const kMargin[2] = {
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + nextPyr[i].cols + winSize.width <= "
      "fullSize.width && ofs.y + nextPyr[i].rows + winSize.height <= fullSize.height",
      "ofs.x >= winSize.width && ofs.y >= winSize.height && ofs.x + prevPyr[i].cols + winSize.width <= "
      "fullSize.width && ofs.y + prevPyr[i].rows + winSize.height <= fullSize.height"};
  for (int level = 0; level <= maxLevel; ++level) {
    const Mat& m = p.levels[size_t(level * p.step)];
    if (first)
      QOR_AssertText(!m.empty() && m.depth() == CV_8U,
                     "!prevPyr[level * lvlStep1].empty() && "
                     "prevPyr[level * lvlStep1].depth() == CV_8U");
    else
      QOR_AssertText(!m.empty() && m.depth() == CV_8U,
                     "!nextPyr[level * lvlStep2].empty() && "
                     "nextPyr[level * lvlStep2].depth() == CV_8U");
    QOR_AssertText(hasMargin(m, winSize), level == 1 ? kLevel1Margin[first] : kMargin[first]);
    if (first && p.step == 2) {
      const Mat& d = p.levels[size_t(level * 2 + 1)];
      QOR_AssertText(d.type() == CV_MAKE_TYPE(CV_16S, m.channels() * 2) && d.size() == m.size(),
                     "prevPyr[level * 2 + 1].type() == CV_16SC(2 * cn) && "
                     "prevPyr[level * 2 + 1].size() == prevPyr[level * 2].size()");
      QOR_AssertText(hasMargin(d, winSize), kMargin[first]);
    }
  }
}

}  // namespace

void calcOpticalFlowPyrLK(InArr _prevImg, InArr _nextImg, InArr _prevPts, InOutArr _nextPts, OutArr _status,
                          OutArr _err, Size winSize, int maxLevel, TermCriteria criteria, int flags,
                          float minEigThreshold) {
  const Mat prevPtsMat = _prevPts.getMat();
  QOR_Assert(maxLevel >= 0 && winSize.width > 2 && winSize.height > 2);
  int npoints;
  QOR_Assert((npoints = prevPtsMat.checkVector(2, CV_32F, true)) >= 0);

  if (npoints == 0) {
    _nextPts.release();
    _status.release();
    _err.release();
    return;
  }

  if (!(flags & OPTFLOW_USE_INITIAL_FLOW)) _nextPts.create(prevPtsMat.size(), prevPtsMat.type(), -1, true);
  Mat nextPtsMat = _nextPts.getMat();
  // Starting guesses are read: a header with their shape but no data holds none.
  QOR_AssertText(nextPtsMat.checkVector(2, CV_32F, true) == npoints && nextPtsMat.data,
                 "nextPtsMat.checkVector(2, CV_32F, true) == npoints");
  const Point2f* prevPts = reinterpret_cast<const Point2f*>(prevPtsMat.data);
  Point2f* nextPts = reinterpret_cast<Point2f*>(nextPtsMat.data);

  _status.create(npoints, 1, CV_8U, -1, true);
  Mat statusMat = _status.getMat();
  QOR_Assert(statusMat.isContinuous());
  uchar* status = statusMat.data;
  std::memset(status, 1, size_t(npoints));

  float* err = nullptr;
  Mat errMat;
  if (_err.needed()) {
    _err.create(npoints, 1, CV_32F, -1, true);
    errMat = _err.getMat();
    QOR_Assert(errMat.isContinuous());
    err = reinterpret_cast<float*>(errMat.data);
  }

  GivenPyramid prev = takePyramid(_prevImg, true), next = takePyramid(_nextImg, false);
  if (prev.count >= 0) maxLevel = std::min(maxLevel, prev.count);
  if (next.count >= 0) maxLevel = std::min(maxLevel, next.count);
  checkGivenPyramid(prev, true, maxLevel, winSize);
  checkGivenPyramid(next, false, maxLevel, winSize);
  if (prev.count < 0)
    maxLevel = buildOpticalFlowPyramid(_prevImg, prev.levels, winSize, maxLevel, false, 4, 1, true);
  if (next.count < 0)
    maxLevel = buildOpticalFlowPyramid(_nextImg, next.levels, winSize, maxLevel, false, 4, 1, true);

  for (int level = maxLevel; level >= 0; --level) {
    const Mat& a = prev.levels[size_t(level * prev.step)];
    const Mat& b = next.levels[size_t(level * next.step)];
    QOR_AssertText(a.size() == b.size(),
                   "prevPyr[level * lvlStep1].size() == nextPyr[level * lvlStep2].size()");
    QOR_AssertText(a.type() == b.type(),
                   "prevPyr[level * lvlStep1].type() == nextPyr[level * lvlStep2].type()");
  }
  const int cn = prev.levels[0].channels();
  for (int level = 0; level <= maxLevel; ++level)
    refuseDerivativeChannels(prev.levels[size_t(level * prev.step)].channels());

  criteria.check(30, 0.01, 100, 10.0);
  criteria.epsilon *= criteria.epsilon;

  // About 20 points per stripe, and no stripe with fewer than kStripeElements window elements.
  const int64_t stripeWork = int64_t(npoints) * winSize.area() * cn;

  Mat derivBuf;
  if (prev.step == 1)
    derivBuf.create(borderedSize(prev.levels[0].size(), winSize), CV_MAKE_TYPE(CV_16S, cn * 2));

  for (int level = maxLevel; level >= 0; --level) {
    const Mat& prevLevel = prev.levels[size_t(level * prev.step)];
    Mat deriv;
    if (prev.step == 2) {
      deriv = prev.levels[size_t(level * 2 + 1)];
    } else {
      const Size whole = borderedSize(prevLevel.size(), winSize);
      const int derivType = CV_MAKE_TYPE(CV_16S, prevLevel.channels() * 2);
      // A given pyramid's level may be larger than level 0 or have other channels: it gets a buffer
      // that holds it.
      if (uint64_t(whole.width) * uint64_t(whole.height) * CV_ELEM_SIZE(derivType) >
          uint64_t(derivBuf.total()) * derivBuf.elemSize())
        derivBuf.create(whole, derivType);
      Mat buffer(whole.height, whole.width, derivType, derivBuf.data);
      deriv = buffer(Rect(winSize.width, winSize.height, prevLevel.cols, prevLevel.rows));
      calcSharrDeriv(prevLevel, deriv);
      copyMakeBorder(deriv, buffer, winSize.height, winSize.height, winSize.width, winSize.width,
                     BORDER_CONSTANT | BORDER_ISOLATED);
    }
    detail::LKTrackerInvoker body(prevLevel, deriv, next.levels[size_t(level * next.step)], prevPts, nextPts,
                                  status, err, winSize, criteria, level, maxLevel, flags, minEigThreshold);
    parallel_for(Range(0, npoints), body,
                 double(std::min<int64_t>(npoints / 20, stripeWork / kStripeElements)));
  }
}

}  // namespace qor
