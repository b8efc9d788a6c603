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
// The vote's rows rounded up to whole vectors.
constexpr int kVoteRows = 64;
constexpr int kMaxCandidates = 24;
// Image sides up to 8191 and offset bands up to 1024 keep every vote's 16.16 value
// base 2^16 + s y + c x inside int32 whenever some offset can be reached: |s y + c x| < 2^16 kReach.
constexpr int kMaxSide = 8191;
constexpr int kReach = 11586;
constexpr int kMaxRhoRange = 1024;
// Runs of the vote are cut at this length (it fits their packed form).
constexpr int kMaxRun = 63;

inline int clampInt(int64_t v) { return int(std::min<int64_t>(std::max<int64_t>(v, INT_MIN), INT_MAX)); }

// |p - q| rounded, from exact integer differences.
inline int roundedLength(qor::Point p, qor::Point q) {
  const double dx = double(int64_t(p.x) - q.x), dy = double(int64_t(p.y) - q.y);
  return qor::roundHalfAway(std::sqrt(dx * dx + dy * dy));
}

// The line iterator's walk (clipped alike) with its stepping state in plain fields, so that loops keep
// it in registers: the byte offset of the first point from the image's data, the corrections that
// err < 0 selects, and the coordinates of the first and the last point.
struct Walk {
  ptrdiff_t at = 0;
  int count = 0, err = 0, errStep = 0, errCorr = 0, atStep = 0, atCorr = 0;
  qor::Point first, last;

  Walk(const qor::Mat& img, qor::Point p1, qor::Point p2, int connectivity) {
    if (!qor::clipLine(qor::Size(img.cols, img.rows), p1, p2)) return;
    const qor::LineIterator it(img, p1, p2, connectivity, false);
    at = it.cursor - img.data;
    count = it.count;
    err = it.err;
    errStep = it.errStep;
    errCorr = it.errCorrection;
    atStep = it.ptrStep;
    atCorr = it.ptrCorrection;
    first = p1;
    last = p2;
  }
};

// Sums of an integral at a point and w elements (alongX) or rows before and after it. They wrap;
// their differences do not.
struct PointSums {
  uint32_t at = 0, before = 0, after = 0;
  void add(const uchar* c, ptrdiff_t off) {
    at += *reinterpret_cast<const uint32_t*>(c);
    before += *reinterpret_cast<const uint32_t*>(c - off);
    after += *reinterpret_cast<const uint32_t*>(c + off);
  }
  std::pair<int, int> means(int N) const {
    const int b = int32_t(at - before), a = int32_t(after - at);
    return N >= 2 ? std::make_pair(b / N, a / N) : std::make_pair(b, a);
  }
};

// Sums over the points 0, step, 2 step, ... of the walk whose coordinate along the summing direction
// lies in [w, w + span): all of them when Checked is false (the caller knows they do), else tested
// one by one, the coordinate followed through the walk. Returns the number of points summed.
template <bool Two, bool Checked>
int sumWalk(const Walk& walk, int step, bool alongX, int w, int span, ptrdiff_t off, const uchar* base0,
            const uchar* base1, PointSums& s0, PointSums& s1) {
  // The coordinate moves on the steps along its axis: the plain ones when that is the major axis.
  const qor::Point d(walk.last.x - walk.first.x, walk.last.y - walk.first.y);
  const bool major = alongX != (std::abs(d.y) > std::abs(d.x));
  const int along = alongX ? (d.x < 0 ? -1 : 1) : (d.y < 0 ? -1 : 1);
  const int coordStep = major ? along : 0, coordCorr = major ? -along : along;
  int coord = alongX ? walk.first.x : walk.first.y;
  const int errStep = walk.errStep, errCorr = walk.errCorr, atStep = walk.atStep, atCorr = walk.atCorr;
  int err = walk.err;
  const uchar* p = base0 + walk.at;
  PointSums t0, t1;
  int m = 0;
  if (!Checked && step == 1) {
    // Every point, with the two steps of the walk chosen by err's sign.
    const int errLess = errStep + errCorr, atLess = atStep + atCorr;
    for (int left = walk.count; left > 0; --left) {
      t0.add(p, off);
      if (Two) t1.add(base1 + (p - base0), off);
      if (err < 0) {
        err += errLess;
        p += atLess;
      } else {
        err += errStep;
        p += atStep;
      }
    }
    s0 = t0;
    s1 = t1;
    return walk.count;
  }
  for (int left = walk.count;;) {
    if (!Checked || unsigned(coord - w) < unsigned(span)) {
      t0.add(p, off);
      if (Two) t1.add(base1 + (p - base0), off);
      ++m;
    }
    if ((left -= step) <= 0) break;
    // step is 1, 2 or 3.
    for (int k = 0; k < 3; ++k) {
      if (k == step) break;
      const int mask = -int(err < 0);
      if (Checked) coord += coordStep + (coordCorr & mask);
      err += errStep + (errCorr & mask);
      p += atStep + (atCorr & mask);
    }
  }
  s0 = t0;
  s1 = t1;
  return m;
}

// Mean values of the w pixels before and after the segment p0-p1 in the summing direction of the
// integral C, and of a second integral D laid out alike when Two: out[0], out[1].
template <bool Two>
void sideMeans(const qor::Mat& C, const qor::Mat* D, qor::Point p0, qor::Point p1, int width, bool alongX,
               bool sparse, std::pair<int, int>* out) {
  const int w = std::max(width, 1);
  // 255 w per point over at most 2^15 points keeps every sum inside int32.
  QOR_Invariant(w <= 255 && C.type() == CV_32SC1 && C.rows <= kMaxSide + 1 && C.cols <= kMaxSide + 1);
  out[0] = out[Two ? 1 : 0] = std::make_pair(0, 0);
  const Walk walk(C, p0, p1, 4);
  const int n = walk.count;
  const double dx = double(int64_t(p1.x) - p0.x), dy = double(int64_t(p1.y) - p0.y);
  if (n == 0 || n < 0.45 * std::sqrt(dx * dx + dy * dy)) return;
  int step = 1;
  if (sparse) step = std::min(std::max(qor::roundHalfAway(n / 280.0), 1), 3);
  const int span = (alongX ? C.cols : C.rows) - 2 * w;
  if (span <= 0) return;
  const ptrdiff_t off = alongX ? ptrdiff_t(w) * 4 : ptrdiff_t(w) * ptrdiff_t(C.step);
  const uchar *base0 = C.data, *base1 = Two ? D->data : C.data;
  // The walk is monotone in both coordinates: when both ends pass, every point does.
  const int c0 = alongX ? walk.first.x : walk.first.y, c1 = alongX ? walk.last.x : walk.last.y;
  const bool inside = unsigned(c0 - w) < unsigned(span) && unsigned(c1 - w) < unsigned(span);
  PointSums s0, s1;
  const int m = inside ? sumWalk<Two, false>(walk, step, alongX, w, span, off, base0, base1, s0, s1)
                       : sumWalk<Two, true>(walk, step, alongX, w, span, off, base0, base1, s0, s1);
  out[0] = s0.means(m * w);
  if (Two) out[1] = s1.means(m * w);
}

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

// out[i] = 255 when |a[i] + b[i] - 2 m[i]| > limit, else 0, for i < n. The values are sums of 8-bit
// data whose box differences lie within 255 r <= 32640, so the low 16 bits of each sum decide them.
void boxEdges(const int32_t* a, const int32_t* m, const int32_t* b, uchar* out, int n, int limit) {
  const int16x8_t lim = vdupq_n_s16(int16_t(std::min(std::max(limit, -1), 32767)));
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    // The even halfwords of eight int32 are their low halves.
    const int16x8_t va = vreinterpretq_s16_u16(vld2q_u16(reinterpret_cast<const uint16_t*>(a + i)).val[0]);
    const int16x8_t vm = vreinterpretq_s16_u16(vld2q_u16(reinterpret_cast<const uint16_t*>(m + i)).val[0]);
    const int16x8_t vb = vreinterpretq_s16_u16(vld2q_u16(reinterpret_cast<const uint16_t*>(b + i)).val[0]);
    const int16x8_t d = vsubq_s16(vaddq_s16(va, vb), vshlq_n_s16(vm, 1));
    vst1_u8(out + i, vmovn_u16(vcgtq_s16(vabsq_s16(d), lim)));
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

// Dark detail of eight pixels: 255 where the band is set and S - 49 p >= 99, S the 7x7 sum from the
// integral at the four corners of the block (tl, tr on the row above it, bl, br on its last row). Sums
// wrap in 32 bits, their differences stay exact.
inline uint8x8_t darkEight(const uchar* p, uint8x8_t band, const uint32_t* tl, const uint32_t* tr,
                           const uint32_t* bl, const uint32_t* br) {
  const uint16x8_t pv = vmovl_u8(vld1_u8(p));
  const int32x4_t limit = vdupq_n_s32(99);
  uint16x4_t half[2];
  for (int k = 0; k < 2; ++k) {
    const uint32x4_t sum = vaddq_u32(vsubq_u32(vld1q_u32(br + 4 * k), vld1q_u32(bl + 4 * k)),
                                     vsubq_u32(vld1q_u32(tl + 4 * k), vld1q_u32(tr + 4 * k)));
    const uint32x4_t pk = vmovl_u16(k == 0 ? vget_low_u16(pv) : vget_high_u16(pv));
    half[k] = vmovn_u32(vcgeq_s32(vreinterpretq_s32_u32(vmlsq_n_u32(sum, pk, 49)), limit));
  }
  return vand_u8(vmovn_u16(vcombine_u16(half[0], half[1])), vtst_u8(band, band));
}

// Dark detail of one row for x in [3, cols - 3), from the integral rows top (y - 3) and bottom (y + 4).
void darkRow(const uchar* p, const uchar* band, const uint32_t* top, const uint32_t* bottom, uchar* out, int cols) {
  int x = 3;
  const int end = cols - 3;
  for (; x + 16 <= end; x += 16) {
    const uint8x16_t bv = vld1q_u8(band + x);
    if (vget_lane_u64(vreinterpret_u64_u8(vorr_u8(vget_low_u8(bv), vget_high_u8(bv))), 0) == 0) {
      vst1q_u8(out + x, vdupq_n_u8(0));
      continue;
    }
    for (int h = 0; h < 16; h += 8) {
      const int j = x + h;
      vst1_u8(out + j, darkEight(p + j, h ? vget_high_u8(bv) : vget_low_u8(bv), top + j - 3, top + j + 4,
                                 bottom + j - 3, bottom + j + 4));
    }
  }
  for (; x < end; ++x) {
    const uint32_t s = bottom[x + 4] - bottom[x - 3] - top[x + 4] + top[x - 3];
    out[x] = band[x] && int32_t(s - 49u * p[x]) >= 99 ? 255 : 0;
  }
}

// Clears the rows outside [top, rows - bottom) and, in between, the first and last `side` bytes.
void clearBorder(qor::Mat& m, int top, int bottom, int side) {
  for (int y = 0; y < m.rows; ++y) {
    uchar* row = m.ptr(y);
    if (y < top || y >= m.rows - bottom) {
      std::memset(row, 0, size_t(m.cols));
    } else if (side > 0) {
      std::memset(row, 0, size_t(std::min(side, m.cols)));
      std::memset(row + std::max(m.cols - side, 0), 0, size_t(std::min(side, m.cols)));
    }
  }
}

// The (sin, cos) pairs of the vote's rows: table entries angleIndex - 30 + k modulo 360 for the 61
// angles, zero for the rows that round them up to whole vectors.
void angleRows(const int* sinCos, int angleIndex, int32_t* sinv, int32_t* cosv) {
  int idx = ((angleIndex % 360 + 360) % 360 + 330) % 360;
  for (int k = 0; k < kVoteRows; ++k, idx = idx == 359 ? 0 : idx + 1) {
    sinv[k] = k < kAngles ? sinCos[2 * idx] : 0;
    cosv[k] = k < kAngles ? sinCos[2 * idx + 1] : 0;
  }
}

// A run of edge pixels: x, y of its first pixel and its length (1 to kMaxRun), packed in 13, 13 and
// 6 bits.
inline uint32_t packRun(int x, int y, int n) { return uint32_t(x) | uint32_t(y) << 13 | uint32_t(n) << 26; }

inline bool anyLane(uint32x4_t m) {
  const uint32x2_t h = vorr_u32(vget_low_u32(m), vget_high_u32(m));
  return vget_lane_u32(vpmax_u32(h, h), 0) != 0;
}

// Whether every lane of a mask is set (all its bits).
inline bool allLanes(uint32x4_t m) {
  const uint32x2_t h = vand_u32(vget_low_u32(m), vget_high_u32(m));
  return vget_lane_u32(vpmin_u32(h, h), 0) == 0xFFFFFFFFu;
}

// The runs of non-zero pixels of edges down each column (vertical) or along each row, cut at kMaxRun;
// returns their count. Every non-zero pixel lies in exactly one run.
size_t collectRuns(const qor::Mat& edges, bool vertical, uint32_t* runs) {
  const int rows = edges.rows, cols = edges.cols;
  size_t n = 0;
  if (!vertical) {
    // Sixteen pixels at a time as a bit mask, whose runs of ones extend the open run or start one.
    const uint8x16_t weights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    for (int y = 0; y < rows; ++y) {
      const uchar* e = edges.ptr(y);
      int start = 0, len = 0;
      int x = 0;
      for (; x + 16 <= cols; x += 16) {
        const uint8x16_t v = vld1q_u8(e + x);
        const uint8x8_t b = vpadd_u8(vget_low_u8(vandq_u8(vtstq_u8(v, v), weights)),
                                     vget_high_u8(vandq_u8(vtstq_u8(v, v), weights)));
        const uint8x8_t b2 = vpadd_u8(b, b);
        const uint32_t m = vget_lane_u16(vreinterpret_u16_u8(vpadd_u8(b2, b2)), 0);
        for (int pos = 0; pos < 16;) {
          const uint32_t rest = m >> pos;
          if (rest & 1) {
            const int width = __builtin_ctz(~rest);
            if (len == 0) start = x + pos;
            len += width;
            for (; len >= kMaxRun; len -= kMaxRun, start += kMaxRun) runs[n++] = packRun(start, y, kMaxRun);
            pos += width;
          } else {
            if (len) runs[n++] = packRun(start, y, len);
            len = 0;
            pos = rest ? pos + __builtin_ctz(rest) : 16;
          }
        }
      }
      for (; x < cols; ++x) {
        if (e[x]) {
          if (len == 0) start = x;
          if (++len == kMaxRun) {
            runs[n++] = packRun(start, y, len);
            len = 0;
          }
        } else if (len) {
          runs[n++] = packRun(start, y, len);
          len = 0;
        }
      }
      if (len) runs[n++] = packRun(start, y, len);
    }
    return n;
  }
  // Down the columns: a count per column of the run so far, closed where a zero (or the end) follows.
  qor::AlignedScratch<uchar, 1024> countBuf{size_t(cols)};
  uchar* count = countBuf.data();
  std::fill(count, count + cols, uchar(0));
  const uint8x16_t one = vdupq_n_u8(1), full = vdupq_n_u8(kMaxRun);
  for (int y = 0; y <= rows; ++y) {
    const uchar* e = y < rows ? edges.ptr(y) : nullptr;
    int x = 0;
    for (; x + 16 <= cols; x += 16) {
      const uint8x16_t c = vld1q_u8(count + x);
      const uint8x16_t on = e ? vtstq_u8(vld1q_u8(e + x), vld1q_u8(e + x)) : vdupq_n_u8(0);
      const uint8x16_t next = vandq_u8(vaddq_u8(c, one), on);
      const uint8x16_t ended = vbicq_u8(vtstq_u8(c, c), on), cut = vceqq_u8(next, full);
      vst1q_u8(count + x, vbicq_u8(next, cut));
      const uint8x16_t any = vorrq_u8(ended, cut);
      if (vget_lane_u64(vreinterpret_u64_u8(vorr_u8(vget_low_u8(any), vget_high_u8(any))), 0) == 0) continue;
      alignas(16) uchar old[16];
      vst1q_u8(old, c);
      for (int j = 0; j < 16; ++j) {
        const int k = x + j;
        if (!e || !e[k]) {
          if (old[j]) runs[n++] = packRun(k, y - old[j], old[j]);
        } else if (old[j] + 1 == kMaxRun) {
          runs[n++] = packRun(k, y - kMaxRun + 1, kMaxRun);
        }
      }
    }
    for (; x < cols; ++x) {
      const int c = count[x];
      if (!e || !e[x]) {
        if (c) runs[n++] = packRun(x, y - c, c);
        count[x] = 0;
      } else if (c + 1 == kMaxRun) {
        runs[n++] = packRun(x, y - kMaxRun + 1, kMaxRun);
        count[x] = 0;
      } else {
        count[x] = uchar(c + 1);
      }
    }
  }
  return n;
}

// Adds the votes of the runs (records y, x, length - 1 and a pad) to the accumulator for four angle
// rows (lanes): row k's vote of pixel (x, y) goes to cell k stride + (t >> 16), t = base 2^16 + s y +
// c x, when 0 <= t < limit; the pixels of a run step t by D (s down a column, c along a row). Along a
// run t is monotone, so each bin is reached once and takes the pixels that stay in it:
// floor((0xFFFF - (t & 0xFFFF)) / |D|) + 1, by a multiply with inv = ceil(2^32 / |D|), exact for a
// 16-bit dividend. A lane with D = 0 comes with step 1 and inv 2^32 - 1: its values are multiples of
// 2^16 then (the other coefficient is 0 or 2^16 in magnitude), so its run stays in one bin, and the
// multiply gives 0xFFFE for the whole run. All values fit int32 (see kMaxSide). Inside: every value
// of the map lies in [0, limit) in every lane, so no run needs the band's tests.
template <bool Inside>
void voteRuns(const int32_t* runs, size_t n, int32x4_t S, int32x4_t C, int32x4_t D, int32x4_t step, uint32x4_t inv,
              int32x4_t offsets, int32_t base16, int32_t limit, int* acc) {
  const int32x4_t Dneg = vminq_s32(D, vdupq_n_s32(0));
  const int32x4_t lim = vdupq_n_s32(limit), zero = vdupq_n_s32(0), base = vdupq_n_s32(base16);
  const uint32x4_t low16 = vdupq_n_u32(0xFFFF);
  for (size_t r = 0; r < n; ++r, runs += 4) {
    const int32x4_t rec = vld1q_s32(runs);
    const int32x2_t yx = vget_low_s32(rec), last = vget_high_s32(rec);
    // The run's first and last values in increasing order: from its last pixel when D < 0.
    int32x4_t t = vaddq_s32(vaddq_s32(vaddq_s32(base, vmulq_lane_s32(S, yx, 0)), vmulq_lane_s32(C, yx, 1)),
                            vmulq_lane_s32(Dneg, last, 0));
    const int32x4_t end = vaddq_s32(t, vmulq_lane_s32(step, last, 0));
    // The pixels left after the current one; -1 for a lane that has none.
    int32x4_t more = vdupq_lane_s32(last, 0);
    // Mostly every lane lies wholly inside the band [0, limit).
    const uint32x4_t inside = vcltq_u32(vmaxq_u32(vreinterpretq_u32_s32(t), vreinterpretq_u32_s32(end)),
                                        vreinterpretq_u32_s32(lim));
    if (!Inside && !allLanes(inside)) {
      // A run wholly before the band or beyond it counts nothing.
      const uint32x4_t out = vorrq_u32(vcltq_s32(end, zero), vcgeq_s32(t, lim));
      more = vorrq_s32(more, vreinterpretq_s32_u32(out));
      // Any other lane enters or leaves the band (rare): it skips the ceil(-t / |D|) pixels before
      // the band and keeps the ceil((limit - t) / |D|) from its first one inside, so that no pixel
      // left goes beyond the band.
      if (!allLanes(vorrq_u32(inside, out))) {
        alignas(16) int32_t tv[4], ev[4], mv[4], dv[4];
        vst1q_s32(tv, t);
        vst1q_s32(ev, end);
        vst1q_s32(mv, more);
        vst1q_s32(dv, step);
        for (int j = 0; j < 4; ++j) {
          int left = mv[j] + 1;
          if (left == 0) continue;
          if (tv[j] < 0) {
            const int skip = (-tv[j] + dv[j] - 1) / dv[j];
            tv[j] += skip * dv[j];
            left -= skip;
          }
          if (ev[j] >= limit) left = std::min(left, (limit - tv[j] + dv[j] - 1) / dv[j]);
          mv[j] = left - 1;
        }
        t = vld1q_s32(tv);
        more = vld1q_s32(mv);
      }
      // The lanes that count nothing get a cell in their rows; the others lie in [0, limit) now.
      t = vbicq_s32(t, vreinterpretq_s32_u32(out));
    }
    // Each step moves a lane with pixels left into its next bin (|D| <= 2^16), so its cell is the
    // next one; a lane without goes on adding 0, at most kMaxRun - 1 cells past its row's last.
    const int32x4_t first = vsraq_n_s32(offsets, t, 16);
    int* c0 = acc + vgetq_lane_s32(first, 0);
    int* c1 = acc + vgetq_lane_s32(first, 1);
    int* c2 = acc + vgetq_lane_s32(first, 2);
    int* c3 = acc + vgetq_lane_s32(first, 3);
    do {
      const uint32x4_t frac = vbicq_u32(low16, vreinterpretq_u32_s32(t));
      const uint32x4x2_t prod = vuzpq_u32(vreinterpretq_u32_u64(vmull_u32(vget_low_u32(frac), vget_low_u32(inv))),
                                          vreinterpretq_u32_u64(vmull_u32(vget_high_u32(frac), vget_high_u32(inv))));
      // Minus the pixels that stay in the bin: min(pixels after the current one, the quotient) + 1.
      const int32x4_t taken = vmvnq_s32(vminq_s32(vreinterpretq_s32_u32(prod.val[1]), more));
      *c0++ -= vgetq_lane_s32(taken, 0);
      *c1++ -= vgetq_lane_s32(taken, 1);
      *c2++ -= vgetq_lane_s32(taken, 2);
      *c3++ -= vgetq_lane_s32(taken, 3);
      t = vmlsq_s32(t, taken, step);
      more = vaddq_s32(more, taken);
    } while (!allLanes(vreinterpretq_u32_s32(more)));
  }
}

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

namespace {

// The (sin, cos) table, computed once for every fitter.
struct SinCosTable {
  int v[720];
  SinCosTable() {
    for (int i = 0; i < 360; ++i) {
      const double angle = double(float(i) * kHalfDegree);
      v[2 * i] = qor::roundHalfAway(std::sin(angle) * 65536.0);
      v[2 * i + 1] = qor::roundHalfAway(std::cos(angle) * 65536.0);
    }
  }
};

}  // namespace

QuadLineFitter::QuadLineFitter() : movedSides_(0), lines_(), corners_(), range_(0), window_() {
  static const SinCosTable table;
  sinCos_ = table.v;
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
  if (image.rows < 7 || image.cols < 7) {
    d = qor::Scalar(0);
    return;
  }
  clearBorder(d, 3, 3, 3);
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
  QOR_Invariant(integral.type() == CV_32SC1 && integral.rows >= 1 && integral.cols >= 1 && r >= 2 && r <= 128);
  const int rows = integral.rows - 1, cols = integral.cols - 1;
  edges.create(rows, cols, CV_8UC1);
  qor::Mat e = edges.getMat();
  if (rows < 2 * r + 1 || cols < 2 * r + 1) {
    e = qor::Scalar(0);
    return;
  }
  const int64_t limit = int64_t(r) * threshold;
  const int n = cols - 2 * r;
  qor::Mat marks(rows, cols, CV_8UC1);
  clearBorder(marks, r, r, r);
  // The run filter writes rows 2 to rows - 3, and across the rows columns 2 to cols - 3.
  clearBorder(e, 2, 2, alongX ? 0 : 2);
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

void QuadLineFitter::accumulateVotes(const qor::Mat& edges, bool vertical, int angleIndex, int rho0, int rhoRange,
                                     qor::Mat& acc) const {
  QOR_Invariant(edges.type() == CV_8UC1 && rhoRange >= 0 && rhoRange <= kMaxRhoRange && edges.rows <= kMaxSide &&
                edges.cols <= kMaxSide);
  const int R = rhoRange, W = 2 * R + 1;
  // Rows of W + 1 cells: the last one takes the votes outside the offset band.
  const int stride = W + 1;
  alignas(16) int32_t sinv[kVoteRows], cosv[kVoteRows], offsets[kVoteRows];
  angleRows(sinCos_, angleIndex, sinv, cosv);
  for (int k = 0; k < kVoteRows; ++k) offsets[k] = k * stride;
  // Cells past the last row take the zero adds of lanes that have finished their runs.
  acc.create(kVoteRows + (kMaxRun + stride - 1) / stride, stride, CV_32SC1);
  acc = qor::Scalar(0);
  acc = acc.rowRange(0, kVoteRows);
  // Only |base| <= 2R + kReach can reach a bin: otherwise no vote counts.
  const int64_t base = int64_t(R) - rho0;
  if (base < -kReach || base > 2 * R + kReach) return;
  // A run needs a pixel, and the runs of one line or column are a zero apart.
  const size_t most = vertical ? size_t(edges.rows / 2 + 1) * size_t(edges.cols)
                               : size_t(edges.rows) * size_t(edges.cols / 2 + 1);
  qor::AlignedScratch<uint32_t, 1024> runBuf(most);
  const size_t runs = collectRuns(edges, vertical, runBuf.data());
  // Unpacked once for the sixteen row groups: y, x, length - 1, 0.
  qor::AlignedScratch<int32_t, 1024> recBuf(4 * runs);
  int32_t* rec = recBuf.data();
  for (size_t r = 0; r < runs; ++r) {
    const uint32_t v = runBuf.data()[r];
    rec[4 * r] = int((v >> 13) & 0x1FFF);
    rec[4 * r + 1] = int(v & 0x1FFF);
    rec[4 * r + 2] = int(v >> 26) - 1;
    rec[4 * r + 3] = 0;
  }
  alignas(16) int32_t step[kVoteRows];
  alignas(16) uint32_t inv[kVoteRows];
  for (int k = 0; k < kVoteRows; ++k) {
    const uint32_t d = uint32_t(std::abs(vertical ? sinv[k] : cosv[k]));
    // The table's magnitudes are 0 or at least 572, so ceil(2^32 / d) fits; where one is 0 the
    // other is 0 or 2^16.
    QOR_Invariant(d != 1 && (d != 0 || ((vertical ? cosv[k] : sinv[k]) & 0xFFFF) == 0));
    step[k] = d ? int32_t(d) : 1;
    inv[k] = d ? uint32_t(0xFFFFFFFFull / d + 1) : 0xFFFFFFFFu;
  }
  const int32_t base16 = int32_t(base) * 65536, limit = W * 65536;
  for (int k = 0; k < kVoteRows; k += 4) {
    // t is linear over the map: when it lies outside [0, limit) at the four corners for every lane, no
    // pixel counts in these rows (so for most of the rows whose normals wrap past 0 or 180 degrees).
    // When they lie in [0, limit) at the corners for every lane (the padding rows' values are all
    // base 2^16), so do all of them.
    bool reached = false, inside = true;
    for (int j = k; j < k + 4; ++j) {
      const int64_t xs = int64_t(cosv[j]) * (edges.cols - 1), ys = int64_t(sinv[j]) * (edges.rows - 1);
      const int64_t lo = base16 + std::min<int64_t>(xs, 0) + std::min<int64_t>(ys, 0);
      const int64_t hi = base16 + std::max<int64_t>(xs, 0) + std::max<int64_t>(ys, 0);
      if (j < kAngles) reached = reached || (hi >= 0 && lo < limit);
      inside = inside && lo >= 0 && hi < limit;
    }
    if (!reached) continue;
    const int32x4_t S = vld1q_s32(sinv + k), C = vld1q_s32(cosv + k);
    (inside ? voteRuns<true> : voteRuns<false>)(rec, runs, S, C, vertical ? S : C, vld1q_s32(step + k),
                                                 vld1q_u32(inv + k), vld1q_s32(offsets + k), base16, limit,
                                                 acc.ptr<int>());
  }
}

void QuadLineFitter::voteLines(qor::Point2f p, qor::Point2f q, const qor::Mat& edges, int minVotes, int angleIndex,
                               int rho0, int rhoRange) {
  candidates_.clear();
  // Runs across the side's direction would break into single pixels: the vote follows the side.
  qor::Mat accMat;
  accumulateVotes(edges, std::fabs(q.y - p.y) > std::fabs(q.x - p.x), angleIndex, rho0, rhoRange, accMat);
  const int R = rhoRange, W = 2 * R + 1, stride = W + 1;
  const int* acc = accMat.ptr<int>();
  alignas(16) int32_t sinv[kVoteRows], cosv[kVoteRows];
  angleRows(sinCos_, angleIndex, sinv, cosv);
  qor::AlignedScratch<int, 1032, unsigned> peakBuf(unsigned(kAngles - 2) * unsigned(W));
  int* peaks = peakBuf.data();
  unsigned n = 0;
  const int32x4_t floor = vdupq_n_s32(minVotes);
  for (int k = 1; k < kAngles - 1; ++k) {
    const int* row = acc + size_t(k) * stride;
    for (int b = 1; b < W - 1; ++b) {
      // Four cells at or below minVotes at once.
      if ((b & 3) == 1 && b + 4 <= W - 1 && !anyLane(vcgtq_s32(vld1q_s32(row + b), floor))) {
        b += 3;
        continue;
      }
      const int v = row[b];
      if (v > minVotes && v > row[b - 1] && v >= row[b + 1] && v > row[b - stride] && v >= row[b + stride])
        peaks[n++] = k * stride + b;
    }
  }
  qor::sortIdxByKey(peaks, n, acc);
  const unsigned kept = std::min(n, unsigned(kMaxCandidates));
  for (unsigned i = 0; i < kept; ++i) {
    const int k = peaks[i] / stride, bin = peaks[i] % stride;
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
  std::pair<int, int> r;
  sideMeans<false>(integral, nullptr, qor::Point(x0, y0), qor::Point(x1, y1), width, alongX, sparse, &r);
  return r;
}

int QuadLineFitter::scoreEdge(const qor::Mat& dark, int side, bool alongX, bool before, SideEvidence& best) {
  if (candidates_.empty()) return -1;
  const int maxRun = std::min(std::max((dark.rows + dark.cols) / 80, 5), 15);
  const bool withLikelihood = !likelihoodIntegral_.empty();
  const Line& prev = lines_[(side + 3) & 3];
  const Line& next = lines_[(side + 1) & 3];
  const float ox = float(window_.x), oy = float(window_.y);
  const float span = float(4 * range_);
  // Both integrals cover the window, so one walk samples both.
  QOR_Invariant(!withLikelihood || (likelihoodIntegral_.rows == greyIntegral_.rows &&
                                    likelihoodIntegral_.cols == greyIntegral_.cols &&
                                    likelihoodIntegral_.step == greyIntegral_.step));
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

    const qor::Point a(qor::roundHalfAway(A.x - ox), qor::roundHalfAway(A.y - oy));
    const qor::Point b(qor::roundHalfAway(B.x - ox), qor::roundHalfAway(B.y - oy));
    std::pair<int, int> means[2];
    if (withLikelihood)
      sideMeans<true>(greyIntegral_, &likelihoodIntegral_, a, b, 5, alongX, true, means);
    else
      sideMeans<false>(greyIntegral_, nullptr, a, b, 5, alongX, true, means);
    const int greyContrast = std::abs(means[0].second - means[0].first);
    int likContrast = 0;
    if (withLikelihood) {
      const std::pair<int, int>& l = means[1];
      // Inside minus outside, halved when the inside is not clearly foreground or the outside not
      // clearly background.
      const int inside = before ? l.second : l.first, outside = before ? l.first : l.second;
      likContrast = inside - outside;
      if (likContrast > 0 && (inside < 90 || outside > 128)) likContrast >>= 1;
    }

    // The iterator's 8-connected walk, its state held in locals.
    const Walk walk(dark, roundPoint(A), roundPoint(B), 8);
    const uchar* at = dark.data + walk.at;
    int err = walk.err, n = walk.count, ones = 0, run = 0;
    const int errStep = walk.errStep, errLess = walk.errStep + walk.errCorr;
    const int atStep = walk.atStep, atLess = walk.atStep + walk.atCorr;
    for (int k = 0; k < n; ++k) {
      if (*at) {
        ++ones;
        ++run;
      } else {
        // 0 < run < maxRun as one unsigned comparison.
        if (unsigned(run - 1) < unsigned(maxRun - 1)) n -= run;
        run = 0;
      }
      // One of the walk's two moves, by err's sign.
      if (err < 0) {
        err += errLess;
        at += atLess;
      } else {
        err += errStep;
        at += atStep;
      }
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
  const qor::Point2f centre = cornerMean(quad);
  const float cx = centre.x, cy = centre.y;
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
