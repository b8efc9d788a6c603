// The edge snake: side set-up, the refinement of all four sides, edge models and side checks.
#include "snake.hpp"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>

#include "quv/base/error.hpp"
#include "quv/base/parallel.hpp"
#include "quv/base/saturate.hpp"
#include "quv/base/scratch.hpp"
#include "quv/core/drawing.hpp"
#include "quv/core/matutil.hpp"
#include "platform/neon.h"
#include "snake_kernels.hpp"
#include "utils.hpp"

namespace kst {

namespace {

// Most planes of one refine: the grey image and up to four colour channels.
const int kMaxPlanes = 5;

// Cramer's rule; parallel lines give (0, 0).
qor::Point2f intersect(const float* l1, const float* l2) {
  const float det = l1[0] * l2[1] - l2[0] * l1[1];
  if (std::fabs(det) < FLT_EPSILON) return qor::Point2f(0.f, 0.f);
  return qor::Point2f((l1[2] * l2[1] - l2[2] * l1[1]) / det, (l1[0] * l2[2] - l2[0] * l1[2]) / det);
}

struct Frame {
  qor::Point2f centre;
  float lines[4][3];
};

Frame frameOf(const qor::Quad& q) {
  Frame f;
  f.centre = cornerMean(q);
  for (int k = 0; k < 4; ++k) sideLine(q[k].x, q[k].y, q[(k + 1) & 3].x, q[(k + 1) & 3].y, f.lines[k]);
  return f;
}

// Side k rounded and clipped to the image: invalid when less than 45% of it lies inside.
struct SidePlace {
  bool valid;
  qor::Point p0, p1;
  double clippedLength;
  bool steep;
  bool positiveSide;
};

SidePlace placeSide(const qor::Quad& q, int k, const Frame& f, qor::Size size) {
  SidePlace s;
  const qor::Point2f& a = q[k];
  const qor::Point2f& b = q[(k + 1) & 3];
  const qor::Point p = roundPoint(a), e = roundPoint(b);
  const double ldx = double(e.x) - p.x, ldy = double(e.y) - p.y;
  const double length = std::sqrt(ldx * ldx + ldy * ldy);
  s.p0 = p;
  s.p1 = e;
  s.valid = qor::clipLine(size, s.p0, s.p1);
  const double cdx = double(s.p1.x) - s.p0.x, cdy = double(s.p1.y) - s.p0.y;
  s.clippedLength = std::sqrt(cdx * cdx + cdy * cdy);
  if (!s.valid || double(0.45f) * length > s.clippedLength) {
    s.valid = false;
    return s;
  }
  s.steep = std::abs(int64_t(e.x) - p.x) < std::abs(int64_t(e.y) - p.y);
  // The foot of the perpendicular from the centre onto the side's line.
  const float* l = f.lines[k];
  const float nn = l[0] * l[0] + l[1] * l[1];
  qor::Point2f foot(0.f, 0.f);
  if (!(nn < FLT_EPSILON)) {
    const float t = (l[0] * f.centre.x + l[1] * f.centre.y - l[2]) / nn;
    foot = qor::Point2f(f.centre.x - l[0] * t, f.centre.y - l[1] * t);
  }
  s.positiveSide = (s.steep ? foot.x - f.centre.x : foot.y - f.centre.y) > 0;
  return s;
}

// The grey image, then the colour planes when wanted and given.
int channelList(const qor::Mat& bgr, const qor::Mat& grey, bool colour, qor::Mat* planes) {
  planes[0] = grey;
  if (!colour || bgr.empty()) return 1;
  qor::split(bgr, planes + 1);
  return 1 + bgr.channels();
}

void checkImages(const qor::Mat& bgr, const qor::Mat& grey) {
  QOR_Invariant(!grey.empty());
  QOR_Invariant(grey.type() == CV_8UC1);
  QOR_Invariant(bgr.empty() || (bgr.size() == grey.size() && bgr.depth() == CV_8U && bgr.channels() < kMaxPlanes));
}

}  // namespace

QuadSnake::QuadSnake() {
  std::memset(&bmodel, 0, sizeof bmodel);
  for (int k = 0; k < 4; ++k) {
    SideJob& j = invoker_.jobs[k];
    j.valid = false;
    j.x0 = j.y0 = j.x1 = j.y1 = 0;
    j.steep = j.positiveSide = false;
    j.step = 1;
    j.info = &bmodel.infos[k];
    invoker_.results[k] = SideResult{false, nullptr, nullptr};
    invoker_.scores[k] = 0.0;
  }
  invoker_.halfWidth = 0;
  invoker_.range = 0;
  invoker_.callerFlag = false;
  invoker_.singlePass = false;
}

void QuadSnake::SnakeInvoker::operator()(const qor::Range& range) const {
  for (int i = range.start; i < range.end; ++i) refineLine(*this, jobs[i], results[i]);
}

void QuadSnake::refine(const qor::Mat& bgr, const qor::Mat& grey, qor::Quad& quad, int R, int h, int step,
                       bool flag, double* scoresOut) {
  checkImages(bgr, grey);
  // The profile sums are 16-bit: a window of 2 (h + R) pixels of 255 must stay below 32768.
  QOR_Invariant(h >= 1 && R >= 0 && 2 * (h + R) <= 128);
  QOR_Invariant(step == -1 || step >= 1);
  // A side that kept a colour model through a skipped channel choice still wants the planes.
  bmodel.needBGR = false;
  for (const LineInfo& info : bmodel.infos) bmodel.needBGR |= info.bestChannel != 0;
  qor::Mat planes[kMaxPlanes];
  const int nplanes = channelList(bgr, grey, bmodel.needBGR, planes);

  qor::Quad corners = quad;
  Frame f = frameOf(corners);
  SnakeInvoker& inv = invoker_;
  inv.halfWidth = h;
  inv.range = R;
  inv.callerFlag = flag;
  for (double& s : inv.scores) s = 0.0;
  for (int k = 0; k < 4; ++k) {
    SideJob& job = inv.jobs[k];
    const SidePlace s = placeSide(corners, k, f, grey.size());
    job.valid = s.valid;
    if (s.valid) {
      job.x0 = s.p0.x;
      job.y0 = s.p0.y;
      job.x1 = s.p1.x;
      job.y1 = s.p1.y;
      job.steep = s.steep;
      job.positiveSide = s.positiveSide;
      job.step = step == -1 ? std::min(std::max(qor::roundHalfAway(s.clippedLength / 120), 1), 4) : step;
      // Without the colour image a colour model is refined on grey.
      const int channel = job.info->bestChannel;
      job.image = channel >= 0 && channel < nplanes ? planes[channel] : grey;
    }
    inv.results[k] = SideResult{false, f.lines[k], &inv.scores[k]};
  }
  qor::parallel_for(qor::Range(0, 4), inv, 1.0);
  for (int k = 0; k < 4; ++k) {
    if (inv.results[k].found) {
      corners[k] = intersect(f.lines[(k + 3) & 3], f.lines[k]);
      corners[(k + 1) & 3] = intersect(f.lines[k], f.lines[(k + 1) & 3]);
    }
    if (scoresOut) scoresOut[k] = inv.scores[k];
    inv.jobs[k].image.release();
  }
  quad = corners;
}

void QuadSnake::refineOnce(const qor::Mat& grey, qor::Quad& quad, int R, int h, double* scoresOut) {
  std::memset(&bmodel, 0, sizeof bmodel);
  // Cleared again however refine ends.
  struct SinglePass {
    bool& flag;
    explicit SinglePass(bool& f) : flag(f) { flag = true; }
    ~SinglePass() { flag = false; }
  } pass(invoker_.singlePass);
  refine(qor::Mat(), grey, quad, R, h, 1, false, scoresOut);
}

void QuadSnake::chooseBestChannel(const qor::Mat& bgr, const qor::Mat& grey, const qor::Quad& quad, int h) {
  checkImages(bgr, grey);
  qor::Mat planes[kMaxPlanes];
  const int nplanes = channelList(bgr, grey, true, planes);
  const Frame f = frameOf(quad);
  const int w = (3 * h) / 2;
  for (int k = 0; k < 4; ++k) {
    const SidePlace s = placeSide(quad, k, f, grey.size());
    if (!s.valid) continue;
    LineInfo best{};
    int bestScore = 0, winner = -1;
    for (int j = 0; j < nplanes; ++j) {
      LineInfo cand{};
      if (!sampleProfiles(cand, planes[j], s.p0.x, s.p0.y, s.p1.x, s.p1.y, w, s.steep, s.positiveSide)) continue;
      const int score = cand.contrast + (j == 0 ? 6 : 0);
      if (winner < 0 || score > bestScore) {
        winner = j;
        bestScore = score;
        best = cand;
      }
    }
    // No channel had a position to sample: the side keeps its model, as a skipped side does.
    if (winner < 0) continue;
    best.bestChannel = winner;
    bmodel.infos[k] = best;
  }
  bmodel.needBGR = false;
  for (const LineInfo& info : bmodel.infos) bmodel.needBGR |= info.bestChannel != 0;
}

bool QuadSnake::isConsistent(const double* d) const {
  for (int k = 0; k < 4; ++k)
    if (0 < d[k] && d[k] < 3) return false;
  for (int a = 0; a < 2; ++a) {
    const int b = a + 2;
    const int na = bmodel.infos[a].contrast, nb = bmodel.infos[b].contrast;
    if (std::fabs(d[b] + (na - nb) - d[a]) > 20 && (d[a] < 10 || d[b] < 10)) return false;
  }
  return true;
}

bool QuadSnake::isStrictlyConsistent(const double* d) const {
  if (!isConsistent(d)) return false;
  for (int k = 0; k < 4; ++k)
    if (bmodel.infos[k].contrast > 25 && d[k] < 5) return false;
  return true;
}

namespace {

// The two bands of w pixels across a side at its sampled positions: A, the w pixels before each
// position (smaller coordinates), and B, the w from it on. The first pass gives each position's
// sums and the bands' totals; the second the bands' absolute deviations from given means. A steep
// side's bands lie in a row (16 pixels by vector), a flat side's in columns, eight neighbouring
// positions of one row by vector.
class Bands {
 public:
  Bands(const qor::Mat& img, bool steep, int w, const int* along, const int* across, int n)
      : img_(img), steep_(steep), w_(w), along_(along), across_(across), n_(n),
        limit_(steep ? img.cols : img.rows), pitch_(ptrdiff_t(img.step)), vectors_(w <= 16) {
    uint8_t m[32];
    for (int j = 0; j < 32; ++j) m[j] = (j < 16 ? j >= 16 - w : j - 16 < w) ? 0xFF : 0;
    maskA_ = vld1q_u8(m);
    maskB_ = vld1q_u8(m + 16);
  }

  // sumA[i], sumB[i] of each position.
  __attribute__((noinline)) void sums(int* sumA, int* sumB) const {
    if (vectors_ && steep_) return rowSums(sumA, sumB);
    const qor::uchar* base = img_.data;
    for (int i = 0; i < n_;) {
      if (vectors_ && !steep_ && columnBlock(i)) {
        const int x = std::min(along_[i], along_[i + 7]), y = across_[i];
        uint16x8_t a = vdupq_n_u16(0), b = vdupq_n_u16(0);
        const qor::uchar* pa = base + (y - 1) * pitch_ + x;
        const qor::uchar* pb = base + y * pitch_ + x;
        for (int r = 0; r < w_; ++r, pa -= pitch_, pb += pitch_) {
          a = vaddw_u8(a, vld1_u8(pa));
          b = vaddw_u8(b, vld1_u8(pb));
        }
        // Lane j is column x + j: position i + j when the walk runs right, i + 7 - j otherwise.
        if (along_[i] != x) {
          a = vrev64q_u16(a);
          a = vcombine_u16(vget_high_u16(a), vget_low_u16(a));
          b = vrev64q_u16(b);
          b = vcombine_u16(vget_high_u16(b), vget_low_u16(b));
        }
        vst1q_s32(sumA + i, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(a))));
        vst1q_s32(sumA + i + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(a))));
        vst1q_s32(sumB + i, vreinterpretq_s32_u32(vmovl_u16(vget_low_u16(b))));
        vst1q_s32(sumB + i + 4, vreinterpretq_s32_u32(vmovl_u16(vget_high_u16(b))));
        i += 8;
        continue;
      }
      int a = 0, b = 0;
      const qor::uchar* pb = position(i);
      const qor::uchar* pa = pb - stride();
      for (int j = 0; j < w_; ++j, pa -= stride(), pb += stride()) {
        a += *pa;
        b += *pb;
      }
      sumA[i] = a;
      sumB[i] = b;
      ++i;
    }
  }

  // Sums over the bands of |v - meanA| (A) and |v - meanB| (B).
  __attribute__((noinline)) void deviations(int meanA, int meanB, int64_t& devA, int64_t& devB) const {
    if (vectors_ && steep_) return rowDeviations(meanA, meanB, devA, devB);
    devA = devB = 0;
    const qor::uchar* base = img_.data;
    const uint8x16_t ma = vdupq_n_u8(qor::uchar(meanA)), mb = vdupq_n_u8(qor::uchar(meanB));
    uint32x4_t wideA = vdupq_n_u32(0), wideB = vdupq_n_u32(0);
    for (int i = 0; i < n_;) {
      if (vectors_ && !steep_ && columnBlock(i)) {
        const int x = std::min(along_[i], along_[i + 7]), y = across_[i];
        // Per-lane sums of w values of at most 255 each: below 2^16 for w <= 16.
        uint16x8_t a = vdupq_n_u16(0), b = vdupq_n_u16(0);
        const qor::uchar* pa = base + (y - 1) * pitch_ + x;
        const qor::uchar* pb = base + y * pitch_ + x;
        for (int r = 0; r < w_; ++r, pa -= pitch_, pb += pitch_) {
          a = vaddw_u8(a, vabd_u8(vld1_u8(pa), vget_low_u8(ma)));
          b = vaddw_u8(b, vabd_u8(vld1_u8(pb), vget_low_u8(mb)));
        }
        wideA = vpadalq_u16(wideA, a);
        wideB = vpadalq_u16(wideB, b);
        i += 8;
      } else {
        const qor::uchar* pb = position(i);
        const qor::uchar* pa = pb - stride();
        for (int j = 0; j < w_; ++j, pa -= stride(), pb += stride()) {
          devA += std::abs(*pa - meanA);
          devB += std::abs(*pb - meanB);
        }
        ++i;
      }
    }
    const uint64x2_t ta = vpaddlq_u32(wideA), tb = vpaddlq_u32(wideB);
    devA += int64_t(vgetq_lane_u64(ta, 0) + vgetq_lane_u64(ta, 1));
    devB += int64_t(vgetq_lane_u64(tb, 0) + vgetq_lane_u64(tb, 1));
  }

 private:
  // A steep side's band sums: the positions whose loads lie in their row two at a time.
  void rowSums(int* sumA, int* sumB) const {
    const qor::uchar* base = img_.data;
    const ptrdiff_t pitch = pitch_;
    const int limit = limit_, n = n_;
    const uint8x16_t maskA = maskA_, maskB = maskB_;
    const auto inRow = [limit](int x) { return x >= 16 && x + 16 <= limit; };
    for (int i = 0; i < n;) {
      const int x0 = across_[i];
      if (i + 2 <= n && inRow(x0) && inRow(across_[i + 1])) {
        const qor::uchar* p0 = base + along_[i] * pitch + x0;
        const qor::uchar* p1 = base + along_[i + 1] * pitch + across_[i + 1];
        const uint16x8_t a0 = vpaddlq_u8(vandq_u8(vld1q_u8(p0 - 16), maskA));
        const uint16x8_t b0 = vpaddlq_u8(vandq_u8(vld1q_u8(p0), maskB));
        const uint16x8_t a1 = vpaddlq_u8(vandq_u8(vld1q_u8(p1 - 16), maskA));
        const uint16x8_t b1 = vpaddlq_u8(vandq_u8(vld1q_u8(p1), maskB));
        const uint32x4_t a = vpaddlq_u16(vcombine_u16(vpadd_u16(vget_low_u16(a0), vget_high_u16(a0)),
                                                      vpadd_u16(vget_low_u16(a1), vget_high_u16(a1))));
        const uint32x4_t b = vpaddlq_u16(vcombine_u16(vpadd_u16(vget_low_u16(b0), vget_high_u16(b0)),
                                                      vpadd_u16(vget_low_u16(b1), vget_high_u16(b1))));
        vst1_s32(sumA + i, vreinterpret_s32_u32(vpadd_u32(vget_low_u32(a), vget_high_u32(a))));
        vst1_s32(sumB + i, vreinterpret_s32_u32(vpadd_u32(vget_low_u32(b), vget_high_u32(b))));
        i += 2;
        continue;
      }
      const qor::uchar* pb = base + along_[i] * pitch + x0;
      int a = 0, b = 0;
      for (int j = 0; j < w_; ++j) {
        a += pb[-1 - j];
        b += pb[j];
      }
      sumA[i] = a;
      sumB[i] = b;
      ++i;
    }
  }

  // A steep side's deviations: the positions whose loads lie in their row by vector, 64 at most
  // into each 16-bit lane.
  void rowDeviations(int meanA, int meanB, int64_t& devA, int64_t& devB) const {
    const qor::uchar* base = img_.data;
    const ptrdiff_t pitch = pitch_;
    const int limit = limit_, n = n_;
    const uint8x16_t maskA = maskA_, maskB = maskB_;
    const uint8x16_t ma = vdupq_n_u8(qor::uchar(meanA)), mb = vdupq_n_u8(qor::uchar(meanB));
    uint32x4_t wideA = vdupq_n_u32(0), wideB = vdupq_n_u32(0);
    int64_t sa = 0, sb = 0;
    for (int i = 0; i < n;) {
      const int end = std::min(n, i + 64);
      uint16x8_t accA = vdupq_n_u16(0), accB = vdupq_n_u16(0);
      for (; i < end; ++i) {
        const int x = across_[i];
        const qor::uchar* p = base + along_[i] * pitch + x;
        if (x >= 16 && x + 16 <= limit) {
          accA = vpadalq_u8(accA, vandq_u8(vabdq_u8(vld1q_u8(p - 16), ma), maskA));
          accB = vpadalq_u8(accB, vandq_u8(vabdq_u8(vld1q_u8(p), mb), maskB));
        } else {
          for (int j = 0; j < w_; ++j) {
            sa += std::abs(p[-1 - j] - meanA);
            sb += std::abs(p[j] - meanB);
          }
        }
      }
      wideA = vpadalq_u16(wideA, accA);
      wideB = vpadalq_u16(wideB, accB);
    }
    const uint64x2_t ta = vpaddlq_u32(wideA), tb = vpaddlq_u32(wideB);
    devA = sa + int64_t(vgetq_lane_u64(ta, 0) + vgetq_lane_u64(ta, 1));
    devB = sb + int64_t(vgetq_lane_u64(tb, 0) + vgetq_lane_u64(tb, 1));
  }

  ptrdiff_t stride() const { return steep_ ? 1 : pitch_; }
  const qor::uchar* position(int i) const {
    return steep_ ? img_.ptr<qor::uchar>(along_[i]) + across_[i] : img_.ptr<qor::uchar>(across_[i]) + along_[i];
  }
  // Positions i .. i + 7 share their row: eight neighbouring columns.
  bool columnBlock(int i) const { return i + 8 <= n_ && across_[i + 7] == across_[i] && std::abs(along_[i + 7] - along_[i]) == 7; }

  const qor::Mat& img_;
  bool steep_;
  int w_;
  const int* along_;
  const int* across_;
  int n_;
  int limit_;
  ptrdiff_t pitch_;
  bool vectors_;
  uint8x16_t maskA_, maskB_;
};


// The positions of the walk from (major0, minor0) by majorDelta, minorDelta (count = |majorDelta|
// > 0) whose two bands of w pixels lie in the image (across coordinate w .. limit - w); returns
// their number.
__attribute__((noinline)) int bandPositions(int major0, int minor0, int majorDelta, int minorDelta, int w, int limit,
                                            int* along, int* across) {
  const int count = std::abs(majorDelta);
  const int dir = majorDelta > 0 ? 1 : -1;
  const int lastMinor = minor0 + int(int64_t(minorDelta) * (count - 1) / count);
  const auto inside = [&](int minor) { return w <= minor && minor + w <= limit; };
  if (inside(minor0) && inside(lastMinor)) {
    // The minor coordinate is monotone: every position qualifies.
    walkOffsets(nullptr, minor0, count, minorDelta, 1, count, across);
    int32_t first[4] = {major0, major0 + dir, major0 + 2 * dir, major0 + 3 * dir};
    int32x4_t a = vld1q_s32(first);
    const int32x4_t d4 = vdupq_n_s32(4 * dir);
    int t = 0;
    for (; t + 4 <= count; t += 4, a = vaddq_s32(a, d4)) vst1q_s32(along + t, a);
    for (; t < count; ++t) along[t] = major0 + t * dir;
    return count;
  }
  SegmentWalk walk(major0, minor0, majorDelta, minorDelta, 1);
  int n = 0;
  for (int t = 0; t < count; ++t, walk.next()) {
    const int minor = walk.minor;
    if (w > minor || minor + w > limit) continue;
    along[n] = walk.major;
    across[n] = minor;
    ++n;
  }
  return n;
}

// d[i] = (sumA[i] - sumB[i]) / w truncated toward zero (by the product with recip when
// byProduct), with the sums of d and of |d| and the totals of sumA and sumB.
__attribute__((noinline)) void bandDifferences(const int* sumA, const int* sumB, int n, int w, bool byProduct,
                                               uint32_t recip, int16_t* d, int64_t& sum, int64_t& absSum,
                                               int64_t& totalA, int64_t& totalB) {
  int i = 0;
  int64_t s = 0, as = 0;
  uint64x2_t ta = vdupq_n_u64(0), tb = vdupq_n_u64(0);
  if (byProduct || w == 1) {
    int32x4_t vs = vdupq_n_s32(0), vas = vdupq_n_s32(0);
    const uint32x2_t r = vdup_n_u32(recip);
    // Lane sums of |d| <= 255 stay in 32 bits for 2^23 vectors a block.
    for (int blockEnd = 0; i + 4 <= n; vs = vas = vdupq_n_s32(0)) {
      blockEnd = std::min(n, i + (1 << 23));
      for (; i + 4 <= blockEnd; i += 4) {
        const int32x4_t va = vld1q_s32(sumA + i), vb = vld1q_s32(sumB + i);
        ta = vpadalq_u32(ta, vreinterpretq_u32_s32(va));
        tb = vpadalq_u32(tb, vreinterpretq_u32_s32(vb));
        const int32x4_t diff = vsubq_s32(va, vb);
        const uint32x4_t a = vreinterpretq_u32_s32(vabsq_s32(diff));
        const uint32x4_t mag = byProduct ? vcombine_u32(vshrn_n_u64(vmull_u32(vget_low_u32(a), r), 32),
                                                        vshrn_n_u64(vmull_u32(vget_high_u32(a), r), 32))
                                         : a;
        const int32x4_t sm = vreinterpretq_s32_u32(mag);
        const int32x4_t v = vbslq_s32(vcltq_s32(diff, vdupq_n_s32(0)), vnegq_s32(sm), sm);
        vst1_s16(d + i, vmovn_s32(v));
        vs = vaddq_s32(vs, v);
        vas = vaddq_s32(vas, sm);
      }
      const int64x2_t ws = vpaddlq_s32(vs), was = vpaddlq_s32(vas);
      s += vgetq_lane_s64(ws, 0) + vgetq_lane_s64(ws, 1);
      as += vgetq_lane_s64(was, 0) + vgetq_lane_s64(was, 1);
    }
  }
  int64_t sa = int64_t(vgetq_lane_u64(ta, 0) + vgetq_lane_u64(ta, 1));
  int64_t sb = int64_t(vgetq_lane_u64(tb, 0) + vgetq_lane_u64(tb, 1));
  for (; i < n; ++i) {
    sa += sumA[i];
    sb += sumB[i];
    const int diff = sumA[i] - sumB[i];
    const int mag = byProduct ? int((uint64_t(std::abs(diff)) * recip) >> 32) : std::abs(diff) / w;
    d[i] = int16_t(diff < 0 ? -mag : mag);
    s += d[i];
    as += mag;
  }
  sum = s;
  absSum = as;
  totalA = sa;
  totalB = sb;
}

// The sums of |d - m| and of ||d| - absMean| (|d|, |m| and absMean at most 255).
__attribute__((noinline)) void differenceDeviations(const int16_t* d, int n, int m, int absMean, int64_t& signedDev,
                                                    int64_t& absDev) {
  int i = 0;
  int64_t sd = 0, ad = 0;
  const int16x8_t vm = vdupq_n_s16(int16_t(m)), va = vdupq_n_s16(int16_t(absMean));
  // Lane sums of values up to 510, two a vector, in 32 bits for 2^21 vectors a block (2^24 values).
  while (i + 8 <= n) {
    uint32x4_t s = vdupq_n_u32(0), a = vdupq_n_u32(0);
    const int blockEnd = std::min(n, i + (1 << 24));
    for (; i + 8 <= blockEnd; i += 8) {
      const int16x8_t v = vld1q_s16(d + i);
      s = vpadalq_u16(s, vreinterpretq_u16_s16(vabdq_s16(v, vm)));
      a = vpadalq_u16(a, vreinterpretq_u16_s16(vabdq_s16(vabsq_s16(v), va)));
    }
    const uint64x2_t ws = vpaddlq_u32(s), wa = vpaddlq_u32(a);
    sd += int64_t(vgetq_lane_u64(ws, 0) + vgetq_lane_u64(ws, 1));
    ad += int64_t(vgetq_lane_u64(wa, 0) + vgetq_lane_u64(wa, 1));
  }
  for (; i < n; ++i) {
    sd += std::abs(d[i] - m);
    ad += std::abs(std::abs(int(d[i])) - absMean);
  }
  signedDev = sd;
  absDev = ad;
}

// a / b truncated for b > 0, in 32 bits where both fit.
inline int64_t quotient(int64_t a, int64_t b) {
  if (a >= INT32_MIN && a <= INT32_MAX && b <= INT32_MAX) return int32_t(a) / int32_t(b);
  return a / b;
}

}  // namespace

bool QuadSnake::sampleProfiles(LineInfo& info, const qor::Mat& img, int x0, int y0, int x1, int y1, int w,
                               bool steep, bool positiveSide) {
  w = std::max(w, 1);
  qor::Point p0(x0, y0), p1(x1, y1);
  if (!qor::clipLine(img.size(), p0, p1)) return false;
  SegmentWalk walk(steep ? p0.y : p0.x, steep ? p0.x : p0.y, steep ? p1.y - p0.y : p1.x - p0.x,
                   steep ? p1.x - p0.x : p1.y - p0.y, 1);
  const int count = walk.count;
  if (count == 0) return false;
  // The positions whose two bands lie in the image.
  const int limit = steep ? img.cols : img.rows;
  qor::AlignedScratch<int, 1024, uint32_t> buf{uint32_t(4) * uint32_t(count)};
  int* along = buf.data();
  int* across = along + count;
  int* sumA = across + count;
  int* sumB = sumA + count;
  const int n = bandPositions(steep ? p0.y : p0.x, steep ? p0.x : p0.y, steep ? p1.y - p0.y : p1.x - p0.x,
                              steep ? p1.x - p0.x : p1.y - p0.y, w, limit, along, across);
  if (n == 0) return false;
  const Bands bands(img, steep, w, along, across, n);
  bands.sums(sumA, sumB);
  // Division by w, truncated toward zero, as a product with a rounded-up reciprocal: exact while
  // |A - B| <= 255 w stays below 2^32 / w.
  const bool byProduct = w > 1 && w < 4096;
  const uint32_t recip = uint32_t(0xFFFFFFFFu / unsigned(w)) + 1u;
  qor::AlignedScratch<int16_t, 1024, uint32_t> diffs{uint32_t(n)};
  int16_t* d = diffs.data();
  int64_t sum = 0, absSum = 0, totalA = 0, totalB = 0;
  bandDifferences(sumA, sumB, n, w, byProduct, recip, d, sum, absSum, totalA, totalB);
  const int m = int(quotient(sum, n));
  const int absMean = int(quotient(absSum, n));
  int64_t signedDev = 0, absDev = 0;
  differenceDeviations(d, n, m, absMean, signedDev, absDev);
  info.absMean = absMean;
  info.absDev = int(quotient(absDev, n));
  info.signedDev = int(quotient(signedDev, n));
  // Without positiveSide the inside lies at larger coordinates, so A is outside.
  info.signedMean = positiveSide ? -m : m;
  info.polarity = info.signedMean >= 1 ? 1 : -1;
  // The bands' grey means and mean absolute deviations, truncated, as of their histograms.
  const int64_t pixels = int64_t(n) * w;
  const int meanA = int(quotient(totalA, pixels)), meanB = int(quotient(totalB, pixels));
  int64_t devA, devB;
  bands.deviations(meanA, meanB, devA, devB);
  info.innerMean = positiveSide ? meanA : meanB;
  info.outerMean = positiveSide ? meanB : meanA;
  info.innerDev = int(quotient(positiveSide ? devA : devB, pixels));
  info.outerDev = int(quotient(positiveSide ? devB : devA, pixels));
  chooseSearchRange(info);
  return true;
}

void QuadSnake::chooseSearchRange(LineInfo& info) {
  const int s = std::abs(info.signedMean);
  if ((info.absMean < 31 || info.absMean <= (3 * s) / 2) && s > 10 && info.signedDev < s) {
    info.useSign = 1;
    info.contrast = s;
    info.spread = info.signedDev;
  } else {
    info.useSign = 0;
    info.contrast = info.absMean;
    info.spread = info.absDev;
  }
  info.cap = std::max(info.contrast + std::min(std::max(info.spread, 10), 30), 50);
}

}  // namespace kst
