// Scharr derivatives of an 8-bit image into interleaved 16-bit (dx, dy) pairs: the shared vertical
// pass per row into two scratch rows, then the horizontal pass. Every sum is within +-4080, so 16-bit
// lanes never overflow.
#include <cstdint>

#include "platform/neon.h"
#include "quv/video/lkpyramid.hpp"
#include "quv/video/sharr_rows.hpp"

namespace qor {

void sharrVerticalPass(const uchar* above, const uchar* row, const uchar* below, short* t0, short* t1, int n) {
  const uint8x8_t ten = vdup_n_u8(10);
  const uint16x8_t three = vdupq_n_u16(3);
  int x = 0;
  for (; x + 16 <= n; x += 16) {
    const uint8x16_t a = vld1q_u8(above + x), c = vld1q_u8(row + x), b = vld1q_u8(below + x);
    const uint16x8_t s0 =
        vmlaq_u16(vmull_u8(vget_low_u8(c), ten), vaddl_u8(vget_low_u8(a), vget_low_u8(b)), three);
    const uint16x8_t s1 =
        vmlaq_u16(vmull_u8(vget_high_u8(c), ten), vaddl_u8(vget_high_u8(a), vget_high_u8(b)), three);
    vst1q_s16(t0 + x, vreinterpretq_s16_u16(s0));
    vst1q_s16(t0 + x + 8, vreinterpretq_s16_u16(s1));
    vst1q_s16(t1 + x, vreinterpretq_s16_u16(vsubl_u8(vget_low_u8(b), vget_low_u8(a))));
    vst1q_s16(t1 + x + 8, vreinterpretq_s16_u16(vsubl_u8(vget_high_u8(b), vget_high_u8(a))));
  }
  for (; x + 8 <= n; x += 8) {
    const uint8x8_t a = vld1_u8(above + x), c = vld1_u8(row + x), b = vld1_u8(below + x);
    vst1q_s16(t0 + x, vreinterpretq_s16_u16(vmlaq_u16(vmull_u8(c, ten), vaddl_u8(a, b), three)));
    vst1q_s16(t1 + x, vreinterpretq_s16_u16(vsubl_u8(b, a)));
  }
  for (; x < n; ++x) {
    t0[x] = short(3 * (above[x] + below[x]) + 10 * row[x]);
    t1[x] = short(below[x] - above[x]);
  }
}

namespace {

// dx = t0[x + cn] - t0[x - cn], dy = 3 (t1[x - cn] + t1[x + cn]) + 10 t1[x], stored as pairs.
void horizontalPass(const short* t0, const short* t1, short* d, int n, int cn) {
  const int16x8_t three = vdupq_n_s16(3), ten = vdupq_n_s16(10);
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    int16x8x2_t r;
    r.val[0] = vsubq_s16(vld1q_s16(t0 + x + cn), vld1q_s16(t0 + x - cn));
    r.val[1] = vmlaq_s16(vmulq_s16(vld1q_s16(t1 + x), ten),
                         vaddq_s16(vld1q_s16(t1 + x - cn), vld1q_s16(t1 + x + cn)), three);
    vst2q_s16(d + 2 * x, r);
  }
  for (; x < n; ++x) {
    d[2 * x] = short(t0[x + cn] - t0[x - cn]);
    d[2 * x + 1] = short(3 * (t1[x - cn] + t1[x + cn]) + 10 * t1[x]);
  }
}

}  // namespace

void calcSharrDeriv(const Mat& _src, Mat& dst) {
  // A header of its own keeps the pixels alive when dst is the same object as src.
  const Mat src = _src;
  const int depth = src.depth(), cn = src.channels();
  QOR_Assert(depth == CV_8U);
  if (cn > 8) QOR_Error(ERR_BAD_ARGUMENT, "At most 8 channels: the derivative image has two per channel");
  dst.create(src.rows, src.cols, CV_MAKE_TYPE(CV_16S, cn * 2));
  sharrRows(src, [&](const short* t0, const short* t1, int y, int n, int c) {
    horizontalPass(t0, t1, dst.ptr<short>(y), n, c);
  });
}

}  // namespace qor
