#include "quv/features2d/orb.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "orb_levels.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/features2d/fast.hpp"
#include "quv/imgproc/border.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/thresh.hpp"

namespace qor {

namespace {

// A matrix holds at most this many bytes, and the whole pyramid of one call no more either.
const int64_t kMaxBytes = int64_t(INT_MAX) - 7;
// What a level costs beyond its pixels (headers, lists), so that many empty levels count too.
const int64_t kLevelOverhead = 256;

struct Level {
  // pow(scaleFactor, l - firstLevel), without the lower bound the level size takes.
  float scale = 1;
  // No pixels when a side rounds to 0.
  Size size;
  Mat buffer, image, maskBuffer, mask;
  KeyPointList keypoints;
};

// Pixels, level by level, refused before anything is allocated when a level or the whole pyramid
// is more than a matrix holds.
void checkPyramid(Size img, bool withMask, int64_t levels, const ORB& orb, int64_t border) {
  int64_t total = 0;
  for (int64_t l = 0; l < levels; ++l) {
    const Size sz = orb::levelSize(img, orb::levelScale(orb.scaleFactor, l, orb.firstLevel));
    int64_t bytes = 0;
    if (sz.width > 0 && sz.height > 0) {
      const int64_t w = sz.width + 2 * border, h = sz.height + 2 * border;
      bytes = w > INT_MAX || h > INT_MAX ? kMaxBytes + 1 : w * h;
    }
    total += kLevelOverhead + (withMask ? 2 : 1) * std::min(bytes, kMaxBytes + 1);
    if (bytes > kMaxBytes || total > kMaxBytes)
      QOR_Error(ERR_BAD_ARGUMENT,
                "Level %lld of %d x %d at scale factor %g and first level %d is more than a "
                "matrix holds",
                (long long)l, sz.width, sz.height, double(orb.scaleFactor), orb.firstLevel);
  }
}

void describeLevels(const ORB& orb, qor::vector<Level>& levels, Mat& descriptors,
                    const qor::vector<Point>& pattern) {
  int offset = 0;
  for (Level& L : levels) {
    const int k = int(L.keypoints.size());
    if (k == 0) continue;
    // Orientation and Harris measure are taken; the descriptors sample the smoothed level.
    gaussianBlur7x7_8u(L.image, L.image);
    Mat rows = descriptors.rowRange(offset, offset + k);
    get_desc(L.image, L.keypoints, rows, pattern, 32, orb.WTA_K, noArray());
    offset += k;
  }
}

}  // namespace

ORB::ORB(int nfeatures_, float scaleFactor_, int nlevels_, int edgeThreshold_, int firstLevel_, int WTA_K_,
         int scoreType_, int patchSize_, int fastThreshold_)
    : nfeatures(nfeatures_),
      nlevels(nlevels_),
      edgeThreshold(edgeThreshold_),
      firstLevel(firstLevel_),
      WTA_K(WTA_K_),
      fastThreshold(fastThreshold_),
      scaleFactor(scaleFactor_),
      scoreType(scoreType_),
      patchSize(patchSize_) {}

void ORB::get(InArr _image, InArr _mask, KeyPointList& keypoints, OutArr _descriptors,
              bool useProvidedKeypoints) const {
  if (patchSize < 2) QOR_Error(ERR_BAD_ARGUMENT, "patch_size >= 2");
  const Mat image = _image.getMat(), mask = _mask.getMat();
  if (!mask.empty() && (mask.type() != CV_8UC1 || mask.size() != image.size()))
    QOR_Error(ERR_BAD_ARGUMENT, "The mask is not CV_8UC1 of the image's size %d x %d", image.cols,
              image.rows);
  const bool wantDesc = _descriptors.needed();
  if (useProvidedKeypoints && !wantDesc) return;
  if (image.empty()) {
    keypoints.clear();
    if (wantDesc) _descriptors.release();
    return;
  }
  // Refused before the grey conversion, with the text the descriptor step gives such an image.
  if (image.depth() != CV_8U) QOR_Error(ERR_BAD_ARGUMENT, "image.type() == CV_8U");

  const int halfPatch = patchSize / 2;
  qor::vector<int> umax;
  if (!useProvidedKeypoints) ORB::computeUmax(umax, halfPatch);

  int64_t n = nlevels;
  if (useProvidedKeypoints) {
    int64_t top = 0;
    for (const KeyPoint& kp : keypoints) top = std::max<int64_t>(top, kp.octave);
    n = top + 1;
  }
  if (n > INT_MAX) QOR_Error(ERR_BAD_ARGUMENT, "Octave %lld is beyond the int range", (long long)(n - 1));
  if (n < 1) {
    keypoints.clear();
    if (wantDesc) _descriptors.release();
    return;
  }

  // A new matrix for the grey image: the caller's is never written.
  Mat img = image;
  if (image.type() != CV_8UC1) {
    Mat grey;
    cvtColor(image, grey, COLOR_BGR2GRAY, 0);
    img = grey;
  }
  const bool withMask = !mask.empty();
  const int64_t border = orb::levelBorder(*this);
  checkPyramid(img.size(), withMask, n, *this, border);
  const int B = int(border);

  qor::vector<Level> levels(static_cast<size_t>(n));
  for (int l = 0; l < int(n); ++l) {
    Level& L = levels[size_t(l)];
    L.scale = orb::levelScale(scaleFactor, l, firstLevel);
    L.size = orb::levelSize(img.size(), L.scale);
    if (L.size.width == 0 || L.size.height == 0) continue;
    L.buffer.create(L.size.height + 2 * B, L.size.width + 2 * B, CV_8UC1);
    L.image = Mat(L.buffer, Rect(B, B, L.size.width, L.size.height));
    if (withMask) {
      L.maskBuffer.create(L.buffer.rows, L.buffer.cols, CV_8UC1);
      L.mask = Mat(L.maskBuffer, Rect(B, B, L.size.width, L.size.height));
    }
    if (l == firstLevel) {
      // A view of a larger image takes its border from the pixels around it.
      copyMakeBorder(img, L.buffer, B, B, B, B, BORDER_REFLECT_101);
      if (withMask)
        copyMakeBorder(mask, L.maskBuffer, B, B, B, B, BORDER_CONSTANT | BORDER_ISOLATED, Scalar());
      continue;
    }
    // Above the first level from the level below (level 0 above a negative first level from the
    // image); below it from the image.
    const bool above = l > firstLevel, fromBelow = above && l > 0;
    resize(fromBelow ? levels[size_t(l) - 1].image : img, L.image, L.size, 0, 0, INTER_LINEAR);
    copyMakeBorder(L.image, L.buffer, B, B, B, B, BORDER_REFLECT_101 | BORDER_ISOLATED);
    if (withMask) {
      resize(fromBelow ? levels[size_t(l) - 1].mask : mask, L.mask, L.size, 0, 0, INTER_LINEAR);
      // Only 255 survives: the allowed region shrinks at the mask's edges.
      if (above) threshold(L.mask, L.mask, 254, 0, THRESH_TOZERO);
      copyMakeBorder(L.mask, L.maskBuffer, B, B, B, B, BORDER_CONSTANT | BORDER_ISOLATED, Scalar());
    }
  }

  if (!useProvidedKeypoints) {
    const qor::vector<int> budgets = orb::levelBudgets(nfeatures, scaleFactor, int(n));
    const FastFeatureDetector fast{TYPE_9_16, fastThreshold, true};
    for (int l = 0; l < int(n); ++l) {
      Level& L = levels[size_t(l)];
      if (L.image.empty()) continue;
      const int64_t budget = budgets[size_t(l)];
      L.keypoints.reserve(size_t(std::min<int64_t>(2 * budget, int64_t(L.image.total()))));
      fast.detect(L.image, L.keypoints, L.mask);
      KeyPointsFilter::runByImageBorder(L.keypoints, L.size, edgeThreshold);
      if (scoreType == HARRIS_SCORE) {
        KeyPointsFilter::retainBest(L.keypoints, unsigned(2 * budget), false);
        calcHarrisScore(L.image, L.keypoints, 7, 0.04f);
      }
      KeyPointsFilter::retainBest(L.keypoints, unsigned(budget), false);
      const float size = L.scale * float(patchSize);
      for (KeyPoint& kp : L.keypoints) {
        kp.octave = l;
        kp.size = size;
        const Point at(roundHalfAway(kp.pt.x), roundHalfAway(kp.pt.y));
        kp.angle = float(icAngle(L.image, halfPatch, at, umax));
      }
    }
  } else {
    KeyPointsFilter::runByImageBorder(keypoints, img.size(), edgeThreshold);
    for (const KeyPoint& kp : keypoints) levels[size_t(std::max(kp.octave, 0))].keypoints.push_back(kp);
    for (int l = 0; l < int(n); ++l) {
      if (l == firstLevel) continue;
      const float inv = 1.0f / levels[size_t(l)].scale;
      for (KeyPoint& kp : levels[size_t(l)].keypoints) {
        kp.pt.x *= inv;
        kp.pt.y *= inv;
      }
    }
  }

  size_t total = 0;
  for (const Level& L : levels) total += L.keypoints.size();
  if (wantDesc) {
    if (total == 0) {
      _descriptors.release();
    } else {
      if (total > size_t(INT_MAX))
        QOR_Error(ERR_BAD_ARGUMENT, "%zu keypoints are more than a matrix holds", total);
      qor::vector<Point> pattern;
      makePattern(pattern);
      _descriptors.create(int(total), 32, CV_8U);
      Mat descriptors = _descriptors.getMat();
      describeLevels(*this, levels, descriptors, pattern);
    }
  }

  keypoints.clear();
  keypoints.reserve(total);
  for (int l = 0; l < int(n); ++l) {
    Level& L = levels[size_t(l)];
    if (l != firstLevel) {
      for (KeyPoint& kp : L.keypoints) {
        kp.pt.x *= L.scale;
        kp.pt.y *= L.scale;
      }
    }
    keypoints.insert(keypoints.end(), L.keypoints.begin(), L.keypoints.end());
  }
}

}  // namespace qor
