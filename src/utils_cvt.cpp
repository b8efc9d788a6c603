// Region utilities: ROI alignment, working sizes, crops, histogram statistics and the likelihood
// fit of a rectangle.
#include "utils_cvt.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/resize.hpp"

namespace kst {

namespace {

inline int64_t alignDown8(int64_t v) { return v & ~int64_t(7); }

}  // namespace

qor::Rect expandROI(const qor::Rect& roi, int width, int height, int margin) {
  // 64-bit edges: a caller's rectangle plus a margin may leave the int range.
  const int64_t x0 = alignDown8(std::max<int64_t>(int64_t(roi.x) - margin, 0));
  const int64_t y0 = alignDown8(std::max<int64_t>(int64_t(roi.y) - margin, 0));
  const int64_t right = alignDown8(std::min<int64_t>(int64_t(roi.x) + roi.width + margin, width));
  const int64_t bottom = std::min<int64_t>(int64_t(roi.y) + roi.height + margin, height);
  // A box beyond the image would give a negative extent, which a sub-matrix does not refuse.
  if (right - x0 <= 0 || bottom - y0 <= 0) return qor::Rect();
  return qor::Rect(int(x0), int(y0), int(right - x0), int(bottom - y0));
}

bool checkRefineDirection(int format, bool& alignX, bool& alignY) {
  switch (format) {
    case 0x201: case 0x204: case 0x302: case 0x304: case 0x305:
      alignX = false;
      alignY = false;
      return true;
    case 0x501: case 0x502: case 0x503: case 0x504: case 0x603: case 0x803:
      alignX = true;
      alignY = false;
      return true;
    case 0x601: case 0x801: case 0x802:
      alignX = true;
      alignY = true;
      return true;
    default:
      qor::error(qor::ERR_UNSUPPORTED_FORMAT, QOR_FUNC, __FILE__, __LINE__, "Unsupport image format: %d", format);
      return false;
  }
}

bool alignROIToFormat(int format, qor::Rect& roi) {
  bool alignX, alignY;
  if (!checkRefineDirection(format, alignX, alignY)) return false;
  if (alignX && (roi.x & 1)) {
    roi.x -= 1;
    if (roi.width & 1) roi.width += 1;
  }
  if (alignY && (roi.y & 1)) {
    roi.y -= 1;
    if (roi.height & 1) roi.height += 1;
  }
  return true;
}

qor::Size roundWorkingSize(const qor::Rect& roi, float& scale) {
  const int w = roi.width, h = roi.height;
  // Saturating conversions keep every step defined, even for an empty rectangle (0 / 0 gives 0).
  const int64_t W = std::min<int64_t>(alignDown8(int64_t(qor::roundHalfAway(float(w) * scale)) + 7), INT_MAX & ~7);
  const int H = qor::roundHalfAway(double(h) * double(W) / double(w)) & ~1;
  scale = float(W + H) / float(std::max<int64_t>(int64_t(w) + h, 1));
  return qor::Size(int(W), H);
}

bool cropAndResize(const qor::Mat& src, const qor::Rect& roi, int workSide, qor::OutArr dst, float* scale) {
  // The working size divides by the width: refuse an empty crop before it.
  if (roi.width <= 0 || roi.height <= 0) return false;
  float s = float(2 * int64_t(workSide)) / float(int64_t(roi.width) + roi.height);
  if (!(s <= 1.f)) s = 1.f;
  const qor::Size size = roundWorkingSize(roi, s);
  if (scale) *scale = s;
  if (size.width <= 0 || size.height <= 0) return false;
  qor::resize(qor::Mat(src, roi), dst, size, 0, 0, qor::INTER_LINEAR);
  return true;
}

bool cropAndResizeEx(const qor::Mat& src, qor::Rect rect, int margin, int workSide, qor::Rect* roi, qor::OutArr dst,
                     float* scale) {
  const qor::Rect r = expandROI(rect, src.cols, src.rows, margin);
  if (roi) *roi = r;
  return cropAndResize(src, r, workSide, dst, scale);
}

void calcHistMeanDeviation(const int hist[256], int& mean, int& deviation, int* total) {
  // Count and first moment four bins a step in 64-bit lanes.
  int64x2_t accN = vdupq_n_s64(0), accS = vdupq_n_s64(0);
  const int32_t first[4] = {0, 1, 2, 3};
  int32x4_t idx = vld1q_s32(first);
  const int32x4_t four = vdupq_n_s32(4);
  for (int i = 0; i < 256; i += 4) {
    const int32x4_t b = vld1q_s32(hist + i);
    accN = vpadalq_s32(accN, b);
    accS = vmlal_s32(accS, vget_low_s32(b), vget_low_s32(idx));
    accS = vmlal_s32(accS, vget_high_s32(b), vget_high_s32(idx));
    idx = vaddq_s32(idx, four);
  }
  int64_t n = vgetq_lane_s64(accN, 0) + vgetq_lane_s64(accN, 1);
  const int64_t s = vgetq_lane_s64(accS, 0) + vgetq_lane_s64(accS, 1);
  if (n < 1) n = 1;
  const int64_t m = s / n;
  // sum |i - m| hist[i] = (s - m n) - 2 sum_{i < m} (i - m) hist[i]: only the bins below the mean
  // are read again.
  int64_t nLo = 0, sLo = 0;
  for (int i = 0; i < m && i < 256; ++i) {
    nLo += hist[i];
    sLo += int64_t(i) * hist[i];
  }
  const int64_t nAll = vgetq_lane_s64(accN, 0) + vgetq_lane_s64(accN, 1);
  const int64_t dev = (s - m * nAll) - 2 * (sLo - m * nLo);
  mean = int(m);
  deviation = int(dev / n);
  if (total) *total = int(n);
}

namespace {

enum SideState { kUndecided, kGrowing, kShrinking };

// The move of a side in its state: -1 in, +1 out, 0 none; the state follows the first move.
int sideMove(SideState& state, bool over, bool under) {
  switch (state) {
    case kUndecided:
      if (over) {
        state = kGrowing;
        return 1;
      }
      if (under) {
        state = kShrinking;
        return -1;
      }
      return 0;
    case kGrowing:
      return over ? 1 : 0;
    default:
      return under ? -1 : 0;
  }
}

int columnSum(const qor::Mat& map, int x, int y0, int y1) {
  int s = 0;
  for (int y = y0; y < y1; ++y) s += map.ptr<qor::uchar>(y)[x];
  return s;
}

int rowSum(const qor::Mat& map, int y, int x0, int x1) {
  const qor::uchar* p = map.ptr<qor::uchar>(y);
  int s = 0;
  for (int x = x0; x < x1; ++x) s += p[x];
  return s;
}

// The line a side tests in its state: the border line, the one beyond it, or the one inside it.
inline int testedLine(SideState state, int border, int outward) {
  return state == kUndecided ? border : state == kGrowing ? border + outward : border - outward;
}

}  // namespace

bool adjustRectByProjection(const qor::Mat& map, qor::Rect& rect, int low, int high) {
  QOR_Invariant(map.type() == CV_8UC1);
  const int cols = map.cols, rows = map.rows;
  // A rectangle reaching beyond the map would be summed outside it.
  if (rect.width <= 0 || rect.height <= 0 || !rect.inSize(cols, rows)) return false;
  int x0 = rect.x, x1 = rect.x + rect.width, y0 = rect.y, y1 = rect.y + rect.height;
  SideState left = kUndecided, right = kUndecided, top = kUndecided, bottom = kUndecided;
  bool stopped = false;
  auto test = [low, high](int sum, int n, SideState& state) {
    return sideMove(state, sum > n * high, sum < n * low);
  };
  // A shrinking side tests the line inside its border line, which lies outside the rectangle
  // once it is one line wide: stop there, as when two sides meet.
  auto ends = [&](bool atBorder) {
    stopped = atBorder || x1 - x0 <= 1 || y1 - y0 <= 1;
    return stopped;
  };
  for (bool moved = true; moved && !stopped;) {
    moved = false;
    if (0 < x0 && x0 < x1) {
      const int m = test(columnSum(map, testedLine(left, x0, -1), y0, y1), y1 - y0, left);
      if (m) {
        x0 -= m;
        moved = true;
        if (ends(x0 == 0)) break;
      }
    }
    if (x0 < x1 && x1 < cols) {
      const int m = test(columnSum(map, testedLine(right, x1 - 1, 1), y0, y1), y1 - y0, right);
      if (m) {
        x1 += m;
        moved = true;
        if (ends(x1 == cols)) break;
      }
    }
    if (0 < y0 && y0 < y1) {
      const int m = test(rowSum(map, testedLine(top, y0, -1), x0, x1), x1 - x0, top);
      if (m) {
        y0 -= m;
        moved = true;
        if (ends(y0 == 0)) break;
      }
    }
    if (y0 < y1 && y1 < rows) {
      const int m = test(rowSum(map, testedLine(bottom, y1 - 1, 1), x0, x1), x1 - x0, bottom);
      if (m) {
        y1 += m;
        moved = true;
        if (ends(y1 == rows)) break;
      }
    }
  }
  rect = qor::Rect(x0, y0, x1 - x0, y1 - y0);
  return !stopped && x0 > 0 && y0 > 0 && x1 < cols && y1 < rows && x1 > x0 && y1 > y0;
}

}  // namespace kst
