// Quadrilateral line fitter.
#include "line_fitter.hpp"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/neon.h"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/imgproc/integral.hpp"
#include "quv/imgproc/shapes.hpp"
#include "quv/imgproc/sort.hpp"
#include "utils.hpp"

namespace kst {

namespace {

using qor::uchar;

// Half a degree in radians, and table steps per radian.
constexpr float kHalfDegree = 0.008726646f;
constexpr float kStepsPerRadian = 114.59156f;
// 2^-16: one unit of the 16.16 table.
constexpr float kUnit = 1.5258789e-5f;
constexpr float kPi = 3.14159265358979323846f;
// Angle rows of the vote: +-30 half-degree steps around the side's angle.
constexpr int kAngles = 61;
constexpr int kMaxCandidates = 24;
// Larger images would overflow the 16.16 products of the vote: below 16384, |s y + c x| stays
// under 2^16 kReach.
constexpr int kMaxSide = 16383;
constexpr int kReach = 23171;
// Widest offset band of the vote (3 x the largest search range is 381).
constexpr int kMaxRhoRange = 1024;

inline qor::Point roundPoint(qor::Point2f p) { return qor::Point(qor::roundHalfAway(p.x), qor::roundHalfAway(p.y)); }

inline int clampInt(int64_t v) { return int(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); }

// |p - q| rounded, from exact integer differences.
inline int roundedLength(qor::Point p, qor::Point q) {
  const double dx = double(int64_t(p.x) - q.x), dy = double(int64_t(p.y) - q.y);
  return qor::roundHalfAway(std::sqrt(dx * dx + dy * dy));
}

// A line walk that knows where it is without dividing the pointer offset at every step: the
// clipped end points give the two moves that the iterator's err sign chooses between.
struct TrackedLine {
  qor::Point pos;
  int plainX = 0, plainY = 0, corrX = 0, corrY = 0;
  qor::LineIterator it;

  TrackedLine(const qor::Mat& img, qor::Point p1, qor::Point p2, int connectivity)
      : pos(), it(start(img, p1, p2, connectivity)) {}

  void next() {
    const bool corrected = it.err < 0;
    pos.x += corrected ? corrX : plainX;
    pos.y += corrected ? corrY : plainY;
    ++it;
  }

 private:
  // Clips as the iterator would; a segment outside the image gives the iterator's empty walk.
  qor::LineIterator start(const qor::Mat& img, qor::Point p1, qor::Point p2, int connectivity) {
    qor::Point a = p1, b = p2;
    if (!qor::clipLine(qor::Size(img.cols, img.rows), a, b)) return qor::LineIterator(img, p1, p2, connectivity, false);
    pos = a;
    const int dx = b.x - a.x, dy = b.y - a.y;
    const int sx = dx < 0 ? -1 : 1, sy = dy < 0 ? -1 : 1;
    const bool yMajor = std::abs(dy) > std::abs(dx);
    plainX = yMajor ? 0 : sx;
    plainY = yMajor ? sy : 0;
    // 8-connected: a major and a minor step; 4-connected: the minor step alone.
    const int minorX = yMajor ? sx : 0, minorY = yMajor ? 0 : sy;
    corrX = connectivity == 8 ? plainX + minorX : minorX;
    corrY = connectivity == 8 ? plainY + minorY : minorY;
    return qor::LineIterator(img, a, b, connectivity, false);
  }
};

// Sums along each row: out[x] = s[0] + ... + s[x], 16 bytes a step; returns the first element not
// done, the running sum in acc.
int rowPrefix(const uchar* s, int32_t* out, int cols, uint32_t& acc) {
  uint32x4_t carry = vdupq_n_u32(acc);
  int x = 0;
  for (; x + 16 <= cols; x += 16, s += 16, out += 16) {
    const uint8x16_t v = vld1q_u8(s);
    uint16x8_t w[2] = {vmovl_u8(vget_low_u8(v)), vmovl_u8(vget_high_u8(v))};
    for (uint16x8_t& h : w) {
      // Prefix within groups of four lanes; four bytes sum to at most 1020, so no field carries.
      uint64x2_t q = vreinterpretq_u64_u16(h);
      q = vaddq_u64(q, vshlq_n_u64(q, 16));
      q = vaddq_u64(q, vshlq_n_u64(q, 32));
      h = vreinterpretq_u16_u64(q);
    }
    const uint16x4_t parts[4] = {vget_low_u16(w[0]), vget_high_u16(w[0]), vget_low_u16(w[1]), vget_high_u16(w[1])};
    for (int k = 0; k < 4; ++k) {
      const uint32x4_t sums = vaddw_u16(carry, parts[k]);
      vst1q_s32(out + 4 * k, vreinterpretq_s32_u32(sums));
      carry = vdupq_lane_u32(vget_high_u32(sums), 1);
    }
  }
  acc = vgetq_lane_u32(carry, 0);
  return x;
}

// out[x] = above[x] + s[x], 16 bytes a step; returns the first element not done.
int columnStep(const uchar* s, const int32_t* above, int32_t* out, int cols) {
  int x = 0;
  for (; x + 16 <= cols; x += 16) {
    const uint8x16_t v = vld1q_u8(s + x);
    const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
    const uint16x4_t parts[4] = {vget_low_u16(lo), vget_high_u16(lo), vget_low_u16(hi), vget_high_u16(hi)};
    for (int k = 0; k < 4; ++k) {
      const uint32x4_t a = vreinterpretq_u32_s32(vld1q_s32(above + x + 4 * k));
      vst1q_s32(out + x + 4 * k, vreinterpretq_s32_u32(vaddw_u16(a, parts[k])));
    }
  }
  return x;
}

// out[i] = 255 when |a[i] + b[i] - 2 m[i]| > limit, else 0, for i < n. The values are box sums of
// 8-bit data, so the difference stays inside int32.
void boxEdges(const int32_t* a, const int32_t* m, const int32_t* b, uchar* out, int n, int limit) {
  const int32x4_t lim = vdupq_n_s32(limit);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint16x4_t half[2];
    for (int k = 0; k < 2; ++k) {
      const int j = i + 4 * k;
      const int32x4_t d = vsubq_s32(vaddq_s32(vld1q_s32(a + j), vld1q_s32(b + j)), vshlq_n_s32(vld1q_s32(m + j), 1));
      half[k] = vmovn_u32(vcgtq_s32(vabsq_s32(d), lim));
    }
    vst1_u8(out + i, vmovn_u16(vcombine_u16(half[0], half[1])));
  }
  for (; i < n; ++i) {
    const int d = a[i] + b[i] - 2 * m[i];
    out[i] = std::abs(d) > limit ? 255 : 0;
  }
}

// The same rule for any polarity: polarity x D > limit, in 64 bits.
void signedBoxEdges(const int32_t* a, const int32_t* m, const int32_t* b, uchar* out, int n, int64_t limit,
                    int polarity) {
  for (int i = 0; i < n; ++i) {
    const int64_t d = int64_t(a[i]) + b[i] - 2 * int64_t(m[i]);
    out[i] = int64_t(polarity) * d > limit ? 255 : 0;
  }
}

// A mark survives when it lies in a run of three or more marks: with its two neighbours, or with the
// two on either side. p2..n2 are the rows (or shifted rows) at offsets -2..+2.
inline uint8x16_t runOfThree(uint8x16_t p2, uint8x16_t p1, uint8x16_t c, uint8x16_t n1, uint8x16_t n2) {
  const uint8x16_t any = vorrq_u8(vorrq_u8(vandq_u8(p2, p1), vandq_u8(p1, n1)), vandq_u8(n1, n2));
  return vandq_u8(c, any);
}
inline uchar runOfThree(uchar p2, uchar p1, uchar c, uchar n1, uchar n2) {
  return uchar(c & ((p2 & p1) | (p1 & n1) | (n1 & n2)));
}

// Keeps the marks of src (rows x cols, clear within two pixels of every border) that lie in runs of
// three or more down each column (vertical) or along each row.
void keepRuns(const qor::Mat& src, qor::Mat& dst, bool vertical) {
  const int rows = src.rows, cols = src.cols;
  for (int y = 2; y < rows - 2; ++y) {
    uchar* d = dst.ptr(y);
    if (vertical) {
      const uchar *a = src.ptr(y - 2), *b = src.ptr(y - 1), *c = src.ptr(y), *e = src.ptr(y + 1), *f = src.ptr(y + 2);
      int x = 0;
      for (; x + 16 <= cols; x += 16)
        vst1q_u8(d + x, runOfThree(vld1q_u8(a + x), vld1q_u8(b + x), vld1q_u8(c + x), vld1q_u8(e + x),
                                   vld1q_u8(f + x)));
      for (; x < cols; ++x) d[x] = runOfThree(a[x], b[x], c[x], e[x], f[x]);
    } else {
      const uchar* s = src.ptr(y);
      int x = 2;
      for (; x + 18 <= cols; x += 16)
        vst1q_u8(d + x, runOfThree(vld1q_u8(s + x - 2), vld1q_u8(s + x - 1), vld1q_u8(s + x), vld1q_u8(s + x + 1),
                                   vld1q_u8(s + x + 2)));
      for (; x < cols - 2; ++x) d[x] = runOfThree(s[x - 2], s[x - 1], s[x], s[x + 1], s[x + 2]);
    }
  }
}

// Dark detail of one row: out[x] = 255 where band[x] is set and S - 49 p >= 99, S the 7x7 sum from the
// integral rows top (y - 3) and bottom (y + 4), for x in [3, cols - 3). Sums wrap in 32 bits, the
// differences stay exact.
void darkRow(const uchar* p, const uchar* band, const uint32_t* top, const uint32_t* bottom, uchar* out, int cols) {
  int x = 3;
  const int end = cols - 3;
  const int32x4_t limit = vdupq_n_s32(99);
  for (; x + 8 <= end; x += 8) {
    const uint8x8_t bv = vld1_u8(band + x);
    if (vget_lane_u64(vreinterpret_u64_u8(bv), 0) == 0) {
      vst1_u8(out + x, vdup_n_u8(0));
      continue;
    }
    const uint16x8_t pv = vmovl_u8(vld1_u8(p + x));
    uint16x4_t half[2];
    for (int k = 0; k < 2; ++k) {
      const int j = x + 4 * k;
      const uint32x4_t s = vaddq_u32(vsubq_u32(vld1q_u32(bottom + j + 4), vld1q_u32(bottom + j - 3)),
                                     vsubq_u32(vld1q_u32(top + j - 3), vld1q_u32(top + j + 4)));
      const uint32x4_t pk = vmovl_u16(k == 0 ? vget_low_u16(pv) : vget_high_u16(pv));
      const int32x4_t diff = vreinterpretq_s32_u32(vmlsq_n_u32(s, pk, 49));
      half[k] = vmovn_u32(vcgeq_s32(diff, limit));
    }
    vst1_u8(out + x, vand_u8(vmovn_u16(vcombine_u16(half[0], half[1])), vtst_u8(bv, bv)));
  }
  for (; x < end; ++x) {
    const uint32_t s = bottom[x + 4] - bottom[x - 3] - top[x + 4] + top[x - 3];
    out[x] = band[x] && int32_t(s - 49u * p[x]) >= 99 ? 255 : 0;
  }
}

// The integer rectangle r cut to the image, never negative in size.
qor::Rect clipToImage(const qor::Rect& r, int cols, int rows) {
  const int64_t x0 = std::min<int64_t>(std::max<int64_t>(r.x, 0), cols);
  const int64_t y0 = std::min<int64_t>(std::max<int64_t>(r.y, 0), rows);
  const int64_t x1 = std::min<int64_t>(std::max<int64_t>(int64_t(r.x) + r.width, x0), cols);
  const int64_t y1 = std::min<int64_t>(std::max<int64_t>(int64_t(r.y) + r.height, y0), rows);
  return qor::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

// 1 - 10 t^3 + 15 t^4 - 6 t^5: 1 at the given side, 0 at four ranges, negative beyond.
inline float distanceFactor(float t) {
  const float t3 = t * t * t, t4 = t3 * t, t5 = t4 * t;
  return 1.f - 10.f * t3 + 15.f * t4 - 6.f * t5;
}

}  // namespace

QuadLineFitter::QuadLineFitter()
    : movedSides_(0), lines_(), corners_(), side_(0), range_(0), window_(), sinCos_(720) {
  for (int i = 0; i < 360; ++i) {
    const double angle = double(float(i) * kHalfDegree);
    sinCos_[2 * i] = qor::roundHalfAway(std::sin(angle) * 65536.0);
    sinCos_[2 * i + 1] = qor::roundHalfAway(std::cos(angle) * 65536.0);
  }
}

QuadLineFitter::Line QuadLineFitter::sideLine(qor::Point2f p, qor::Point2f q) {
  const float a = q.y - p.y, b = p.x - q.x;
  const float c = a * p.x + b * p.y;
  float n = std::sqrt(a * a + b * b);
  // A side without length has no normal; this keeps it finite (0, 0, 0) instead of 0 / 0.
  if (!(n > 0.f)) n = FLT_EPSILON;
  const float sign = (b < 0.f || (std::fabs(b) < FLT_EPSILON && c < 0.f)) ? -1.f : 1.f;
  return Line{sign * (a / n), sign * (b / n), sign * (c / n)};
}

qor::Point2f QuadLineFitter::intersect(const Line& l1, const Line& l2) {
  const float det = l1.b * l2.a - l1.a * l2.b;
  if (std::fabs(det) < FLT_EPSILON) return qor::Point2f(0.f, 0.f);
  return qor::Point2f((l1.b * l2.c - l1.c * l2.b) / det, (l1.c * l2.a - l1.a * l2.c) / det);
}

void QuadLineFitter::drawMask(const qor::Mat& image, qor::OutArr band, const qor::Quad& quad, int range) {
  band.create(image.rows, image.cols, CV_8UC1);
  qor::Mat m = band.getMat();
  m = qor::Scalar(0);
  qor::Point pts[4];
  for (int i = 0; i < 4; ++i) pts[i] = roundPoint(quad[i]);
  const qor::Point* contours[1] = {pts};
  const int npts[1] = {4};
  qor::polylines(m, contours, npts, 1, true, qor::Scalar(255), 2 * range, 8, 0);
}

void QuadLineFitter::darkDetailMap(const qor::Mat& image, const qor::Mat& band, qor::OutArr dst) {
  QOR_Invariant(image.type() == CV_8UC1 && band.type() == CV_8UC1 && band.rows == image.rows &&
                band.cols == image.cols);
  dst.create(image.rows, image.cols, CV_8UC1);
  qor::Mat d = dst.getMat();
  d = qor::Scalar(0);
  if (image.rows < 7 || image.cols < 7) return;
  qor::Mat sum;
  qor::integral(image, sum, CV_32S);
  for (int y = 3; y < image.rows - 3; ++y)
    darkRow(image.ptr(y), band.ptr(y), sum.ptr<uint32_t>(y - 3), sum.ptr<uint32_t>(y + 4), d.ptr(y), image.cols);
}

void QuadLineFitter::directionalIntegral(qor::Mat& dst, const qor::Mat& src, bool alongX) {
  QOR_Invariant(src.type() == CV_8UC1);
  const int rows = src.rows, cols = src.cols;
  dst.create(rows + 1, cols + 1, CV_32SC1);
  std::memset(dst.ptr(0), 0, size_t(cols + 1) * sizeof(int32_t));
  for (int y = 0; y < rows; ++y) {
    const uchar* s = src.ptr(y);
    int32_t* out = dst.ptr<int32_t>(y + 1);
    out[0] = 0;
    if (alongX) {
      uint32_t acc = 0;
      for (int x = rowPrefix(s, out + 1, cols, acc); x < cols; ++x) out[x + 1] = int32_t(acc += s[x]);
    } else {
      const int32_t* above = dst.ptr<int32_t>(y);
      for (int x = columnStep(s, above + 1, out + 1, cols); x < cols; ++x) out[x + 1] = above[x + 1] + s[x];
    }
  }
}

void QuadLineFitter::computeGradient(const qor::Mat& integral, qor::OutArr edges, bool alongX, int r, int threshold,
                                     int polarity) {
  QOR_Invariant(integral.type() == CV_32SC1 && integral.rows >= 1 && integral.cols >= 1 && r >= 2);
  const int rows = integral.rows - 1, cols = integral.cols - 1;
  edges.create(rows, cols, CV_8UC1);
  qor::Mat e = edges.getMat();
  e = qor::Scalar(0);
  if (rows < 2 * r + 1 || cols < 2 * r + 1) return;
  const int64_t limit = int64_t(r) * threshold;
  const int n = cols - 2 * r;
  qor::Mat marks(rows, cols, CV_8UC1);
  marks = qor::Scalar(0);
  for (int y = r; y < rows - r; ++y) {
    const int32_t *a, *m, *b;
    if (alongX) {
      a = integral.ptr<int32_t>(y);
      m = a + r;
      b = a + 2 * r;
    } else {
      a = integral.ptr<int32_t>(y - r) + r;
      m = integral.ptr<int32_t>(y) + r;
      b = integral.ptr<int32_t>(y + r) + r;
    }
    uchar* out = marks.ptr(y) + r;
    if (polarity == 0)
      boxEdges(a, m, b, out, n, clampInt(limit));
    else
      signedBoxEdges(a, m, b, out, n, limit, polarity);
  }
  // Runs across the side: down the columns when the box difference runs along x.
  keepRuns(marks, e, alongX);
}

void QuadLineFitter::voteLines(qor::Point2f p, qor::Point2f q, const qor::Mat& edges, int minVotes, int angleIndex,
                               int rho0, int rhoRange) {
  QOR_Invariant(edges.type() == CV_8UC1 && rhoRange >= 0 && rhoRange <= kMaxRhoRange && edges.rows <= kMaxSide &&
                edges.cols <= kMaxSide);
  candidates_.clear();
  const int R = rhoRange, W = 2 * R + 1;
  int sinv[kAngles], cosv[kAngles];
  const int first = ((angleIndex % 360 + 360) % 360 + 330) % 360;
  for (int k = 0; k < kAngles; ++k) {
    const int idx = (first + k) % 360;
    sinv[k] = sinCos_[2 * idx];
    cosv[k] = sinCos_[2 * idx + 1];
  }
  qor::AlignedScratch<int, 2048> accBuf(size_t(kAngles) * size_t(W));
  int* acc = accBuf.data();
  std::fill(acc, acc + size_t(kAngles) * size_t(W), 0);
  // bin = base + floor((s y + c x) / 2^16) lies in [0, 2R] exactly when u = base 2^16 + s y + c x lies
  // in [0, W 2^16). Only |base| <= 2R + kReach can reach a bin; then |u| < 2^32 - W 2^16, so u taken
  // modulo 2^32 falls in that interval exactly when u itself does.
  const int64_t base = int64_t(R) - rho0;
  if (base >= -kReach && base <= 2 * R + kReach) {
    const uint32_t limit = uint32_t(W) << 16;
    for (int y = 0; y < edges.rows; ++y) {
      const uchar* e = edges.ptr(y);
      uint32_t rowTerm[kAngles];
      for (int k = 0; k < kAngles; ++k) rowTerm[k] = uint32_t(sinv[k] * y) + (uint32_t(base) << 16);
      for (int x = 0; x < edges.cols; ++x) {
        if (!e[x]) continue;
        int* row = acc;
        for (int k = 0; k < kAngles; ++k, row += W) {
          const uint32_t u = rowTerm[k] + uint32_t(cosv[k] * x);
          if (u < limit) ++row[u >> 16];
        }
      }
    }
  }
  qor::AlignedScratch<int, 1032, unsigned> peakBuf(unsigned(kAngles - 2) * unsigned(W));
  int* peaks = peakBuf.data();
  unsigned n = 0;
  for (int k = 1; k < kAngles - 1; ++k) {
    const int* row = acc + size_t(k) * W;
    for (int b = 1; b < W - 1; ++b) {
      const int v = row[b];
      if (v > minVotes && v > row[b - 1] && v >= row[b + 1] && v > row[b - W] && v >= row[b + W])
        peaks[n++] = k * W + b;
    }
  }
  qor::sortIdxByKey(peaks, n, acc);
  const unsigned kept = std::min(n, unsigned(kMaxCandidates));
  for (unsigned i = 0; i < kept; ++i) {
    const int k = peaks[i] / W, bin = peaks[i] % W;
    LineCandidate cand;
    cand.a = float(cosv[k]) * kUnit;
    cand.b = float(sinv[k]) * kUnit;
    cand.c = float(int64_t(rho0) + bin - R) + 0.5f;
    cand.distance = std::fabs(cand.a * p.x + cand.b * p.y - cand.c) + std::fabs(cand.a * q.x + cand.b * q.y - cand.c);
    cand.votes = acc[peaks[i]];
    candidates_.push_back(cand);
  }
}

std::pair<int, int> QuadLineFitter::sampleLine(const qor::Mat& integral, int x0, int y0, int x1, int y1, int width,
                                               bool alongX, bool sparse) {
  QOR_Invariant(integral.type() == CV_32SC1);
  TrackedLine line(integral, qor::Point(x0, y0), qor::Point(x1, y1), 4);
  const int n = line.it.count;
  const double dx = double(int64_t(x1) - x0), dy = double(int64_t(y1) - y0);
  if (n == 0 || n < 0.45 * std::sqrt(dx * dx + dy * dy)) return {0, 0};
  int step = 1;
  if (sparse) step = std::min(std::max(qor::roundHalfAway(n / 280.0), 1), 3);
  const int w = std::max(width, 1);
  int64_t before = 0, after = 0, m = 0;
  for (int i = 0; i < n;) {
    const qor::Point pt = line.pos;
    if (alongX) {
      if (w <= pt.x && pt.x < integral.cols - w) {
        const int32_t* row = integral.ptr<int32_t>(pt.y);
        before += row[pt.x] - row[pt.x - w];
        after += row[pt.x + w] - row[pt.x];
        ++m;
      }
    } else if (w <= pt.y && pt.y < integral.rows - w) {
      const int32_t c = integral.ptr<int32_t>(pt.y)[pt.x];
      before += c - integral.ptr<int32_t>(pt.y - w)[pt.x];
      after += integral.ptr<int32_t>(pt.y + w)[pt.x] - c;
      ++m;
    }
    for (int k = 0; k < step && ++i < n; ++k) line.next();
  }
  const int64_t N = m * w;
  if (N >= 2) return {clampInt(before / N), clampInt(after / N)};
  return {clampInt(before), clampInt(after)};
}

int QuadLineFitter::scoreEdge(const qor::Mat& dark, int side, bool alongX, bool before, SideEvidence& best) {
  if (candidates_.empty()) return -1;
  const int maxRun = std::min(std::max((dark.rows + dark.cols) / 80, 5), 15);
  const bool withLikelihood = !likelihoodIntegral_.empty();
  const Line& prev = lines_[(side + 3) & 3];
  const Line& next = lines_[(side + 1) & 3];
  const float ox = float(window_.x), oy = float(window_.y);
  const float span = float(4 * range_);
  int bestIndex = -1;
  int bestScore = 0;
  for (size_t j = 0; j < candidates_.size(); ++j) {
    const LineCandidate& cand = candidates_[j];
    const Line line{cand.a, cand.b, cand.c};
    const qor::Point2f A = intersect(line, prev), B = intersect(line, next);
    qor::Quad moved = corners_;
    moved[side] = A;
    moved[(side + 1) & 3] = B;
    if (!isQuadValid(moved, 20.0, 6.0, 2.0)) continue;

    const int ax = qor::roundHalfAway(A.x - ox), ay = qor::roundHalfAway(A.y - oy);
    const int bx = qor::roundHalfAway(B.x - ox), by = qor::roundHalfAway(B.y - oy);
    const std::pair<int, int> grey = sampleLine(greyIntegral_, ax, ay, bx, by, 5, alongX, true);
    const int greyContrast = std::abs(grey.second - grey.first);
    int likContrast = 0;
    if (withLikelihood) {
      const std::pair<int, int> l = sampleLine(likelihoodIntegral_, ax, ay, bx, by, 5, alongX, true);
      // Inside minus outside, halved when the inside is not clearly foreground or the outside not
      // clearly background.
      const int inside = before ? l.second : l.first, outside = before ? l.first : l.second;
      likContrast = inside - outside;
      if (likContrast > 0 && (inside < 90 || outside > 128)) likContrast >>= 1;
    }

    qor::LineIterator it(dark, roundPoint(A), roundPoint(B), 8, false);
    int n = it.count, ones = 0, run = 0;
    for (int k = 0; k < n; ++k) {
      if (**it) {
        ++ones;
        ++run;
      } else {
        if (run > 0 && run < maxRun) n -= run;
        run = 0;
      }
      if (k + 1 < n) ++it;
    }
    const int coverage = n > 0 ? int(int64_t(ones) * 100 / n) : ones * 100;

    bool valid = true;
    if (greyContrast <= 40 && likContrast <= 40)
      valid = !((withLikelihood && likContrast <= 6) || greyContrast <= 10 || coverage <= 9);
    if (!valid) continue;

    const double lx = double(A.x - B.x), ly = double(A.y - B.y);
    const int64_t V = int64_t(cand.votes) * qor::roundHalfAway(std::sqrt(lx * lx + ly * ly));
    const int64_t s = withLikelihood ? greyContrast + 3 * int64_t(likContrast) + coverage + V / 240
                                     : 2 * (2 * int64_t(greyContrast) + coverage) + V / 320;
    const int score = qor::roundHalfAway(float(s) * distanceFactor(cand.distance / span));
    if (bestIndex < 0 || score > bestScore) {
      bestIndex = int(j);
      bestScore = score;
      best = SideEvidence{cand.votes, greyContrast, likContrast, coverage, true, score};
    }
  }
  return bestIndex;
}

void QuadLineFitter::fit(const qor::Mat& image, const qor::Mat& likelihood, qor::Quad& quad, int range,
                         SideEvidence evidence[4]) {
  QOR_Invariant(image.type() == CV_8UC1 && image.rows <= kMaxSide && image.cols <= kMaxSide);
  QOR_Invariant(likelihood.empty() ||
                (likelihood.type() == CV_8UC1 && likelihood.rows == image.rows && likelihood.cols == image.cols));
  // Twice the range is the thickness of the drawn bands, which the drawing limits to 255.
  if (range < 0 || range > 127) QOR_Error(qor::ERR_OUT_OF_RANGE, "Search range %d is outside 0..127", range);
  const bool withLikelihood = !likelihood.empty();
  range_ = range;
  for (int i = 0; i < 4; ++i) lines_[i] = sideLine(quad[i], quad[(i + 1) & 3]);
  corners_ = quad;
  for (int i = 0; i < 4; ++i) evidence[i] = SideEvidence{0, 0, 0, 0, false, 0};
  movedSides_ = 0;

  qor::Mat band, dark;
  drawMask(image, band, quad, range);
  darkDetailMap(image, band, dark);
  const float cx = (quad[0].x + quad[1].x + quad[2].x + quad[3].x) / 4.f;
  const float cy = (quad[0].y + quad[1].y + quad[2].y + quad[3].y) / 4.f;
  const int h = qor::roundHalfAway(2.5 * range) / 2;

  for (int i = 0; i < 4; ++i) {
    const qor::Point2f p = quad[i], q = quad[(i + 1) & 3];
    const float dx = q.x - p.x, dy = q.y - p.y;
    float len = std::sqrt(dx * dx + dy * dy);
    if (!(len >= FLT_EPSILON)) len = FLT_EPSILON;
    const float ddx = dx * float(h) / len, ddy = dy * float(h) / len;
    // The side lengthened by h at both ends (e, f) and widened by h on both sides (normal (ddy, -ddx)).
    const float ex = p.x - ddx, ey = p.y - ddy, fx = q.x + ddx, fy = q.y + ddy;
    qor::Point2f box[4] = {qor::Point2f(ex + ddy, ey - ddx), qor::Point2f(ex - ddy, ey + ddx),
                           qor::Point2f(fx - ddy, fy + ddx), qor::Point2f(fx + ddy, fy - ddx)};
    window_ = clipToImage(qor::boundingRect(qor::Mat(4, 1, CV_32FC2, box)), image.cols, image.rows);
    if (window_.width <= 0 || window_.height <= 0) continue;

    qor::Point P = roundPoint(p), Q = roundPoint(q);
    const bool alongX = std::llabs(int64_t(Q.x) - P.x) < std::llabs(int64_t(Q.y) - P.y);
    const Line& given = lines_[i];
    const float dist = given.a * cx + given.b * cy - given.c;
    const float footX = cx - given.a * dist, footY = cy - given.b * dist;
    const bool before = alongX ? footX - cx < 0.f : footY - cy < 0.f;

    if (withLikelihood)
      directionalIntegral(likelihoodIntegral_, likelihood(window_), alongX);
    else
      likelihoodIntegral_.release();
    directionalIntegral(greyIntegral_, image(window_), alongX);

    const qor::Point origin(window_.x, window_.y);
    const float ox = float(window_.x), oy = float(window_.y);
    float theta = atan2f(given.b, given.a);
    if (theta < 0.f) theta += kPi;
    for (int pass = withLikelihood ? 0 : 1; pass < 3; ++pass) {
      qor::Mat edges;
      if (pass == 0) {
        computeGradient(likelihoodIntegral_, edges, alongX, 2, 30, 0);
      } else if (pass == 1) {
        computeGradient(greyIntegral_, edges, alongX, 2, 20, 0);
      } else {
        qor::Mat segment(window_.height, window_.width, CV_8UC1);
        segment = qor::Scalar(0);
        const qor::Point a(clampInt(int64_t(P.x) - origin.x), clampInt(int64_t(P.y) - origin.y));
        const qor::Point b(clampInt(int64_t(Q.x) - origin.x), clampInt(int64_t(Q.y) - origin.y));
        qor::line(segment, a, b, qor::Scalar(255), 2 * range, 8, 0);
        edges = dark(window_) & segment;
      }
      side_ = i;
      const int L = roundedLength(P, Q);
      if (!qor::clipLine(window_, P, Q)) continue;
      const int Lc = roundedLength(P, Q);
      const int minVotes = std::max(Lc / 2, L / 4) / 2;
      const int angleIndex = qor::saturateFloor(theta * kStepsPerRadian);
      const int rho0 = qor::roundHalfAway(given.c - (given.a * ox + given.b * oy));
      voteLines(qor::Point2f(p.x - ox, p.y - oy), qor::Point2f(q.x - ox, q.y - oy), edges, minVotes, angleIndex, rho0,
                3 * range);
      for (LineCandidate& cand : candidates_) cand.c += cand.a * ox + cand.b * oy;
      const int j = scoreEdge(dark, i, alongX, before, evidence[i]);
      if (j < 0) continue;
      const LineCandidate& chosen = candidates_[size_t(j)];
      lines_[i] = Line{chosen.a, chosen.b, chosen.c};
      corners_[i] = intersect(lines_[i], lines_[(i + 3) & 3]);
      corners_[(i + 1) & 3] = intersect(lines_[i], lines_[(i + 1) & 3]);
      ++movedSides_;
      break;
    }
  }
  quad = corners_;
}

}  // namespace kst
