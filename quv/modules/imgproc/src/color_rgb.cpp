// Channel reorders and grey to colour: 16 pixels per step with interleaved loads and stores.
#include "color_cvt.hpp"
#include "platform/neon.h"

namespace qor {

namespace {

// blueIdx ^ 2 turns 0 into 2 and 2 into 0, so blueIdx 2 swaps the outer channels and 0 keeps them.
// The source pixel (1, 2, 3) with dcn 4 and blueIdx 2 becomes (3, 2, 1, 255).
template <int scn, int dcn, int blueIdx>
inline void reorder8(const uchar* src, uchar* dst) {
  uint8x8_t c[4];
  if constexpr (scn == 3) {
    const uint8x8x3_t v = vld3_u8(src);
    c[0] = v.val[0], c[1] = v.val[1], c[2] = v.val[2], c[3] = vdup_n_u8(255);
  } else {
    const uint8x8x4_t v = vld4_u8(src);
    c[0] = v.val[0], c[1] = v.val[1], c[2] = v.val[2], c[3] = v.val[3];
  }
  if constexpr (dcn == 3) {
    uint8x8x3_t o;
    o.val[0] = c[blueIdx], o.val[1] = c[1], o.val[2] = c[blueIdx ^ 2];
    vst3_u8(dst, o);
  } else {
    uint8x8x4_t o;
    o.val[0] = c[blueIdx], o.val[1] = c[1], o.val[2] = c[blueIdx ^ 2], o.val[3] = c[3];
    vst4_u8(dst, o);
  }
}

// 16 pixels per step, each half read completely before it is written.
template <int scn, int dcn, int blueIdx>
void reorderRow(const uchar* src, uchar* dst, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16, src += 16 * scn, dst += 16 * dcn) {
    reorder8<scn, dcn, blueIdx>(src, dst);
    reorder8<scn, dcn, blueIdx>(src + 8 * scn, dst + 8 * dcn);
  }
  for (; i < n; ++i, src += scn, dst += dcn) {
    // The channels are copied out first because dst may be src: writing dst[0] would otherwise
    // destroy the value still needed for dst[2].
    const uchar b = src[blueIdx], g = src[1], r = src[blueIdx ^ 2];
    // src[3] is read only for four-channel sources; with three it would belong to the next pixel
    // or lie past the row.
    const uchar a = scn == 4 ? src[3] : uchar(255);
    dst[0] = b, dst[1] = g, dst[2] = r;
    if constexpr (dcn == 4) dst[3] = a;
  }
}

template <int dcn>
inline void grayToColor8(const uchar* src, uchar* dst) {
  const uint8x8_t g = vld1_u8(src);
  if constexpr (dcn == 3) {
    uint8x8x3_t o;
    o.val[0] = o.val[1] = o.val[2] = g;
    vst3_u8(dst, o);
  } else {
    uint8x8x4_t o;
    o.val[0] = o.val[1] = o.val[2] = g;
    o.val[3] = vdup_n_u8(255);
    vst4_u8(dst, o);
  }
}

template <int dcn>
void grayToColorRow(const uchar* src, uchar* dst, int n) {
  int i = 0;
  // src is indexed by i while dst itself advances, since the two sides move by different amounts.
  // Of 20 pixels, 16 go here and 4 to the loop below.
  for (; i + 16 <= n; i += 16, dst += 16 * dcn) {
    grayToColor8<dcn>(src + i, dst);
    grayToColor8<dcn>(src + i + 8, dst + 8 * dcn);
  }
  for (; i < n; ++i, dst += dcn) {
    dst[0] = dst[1] = dst[2] = src[i];
    if constexpr (dcn == 4) dst[3] = 255;
  }
}

typedef void (*RowFunc)(const uchar*, uchar*, int);

// [scn == 4][dcn == 4][blueIdx == 2]
const RowFunc kReorderRows[2][2][2] = {
    {{reorderRow<3, 3, 0>, reorderRow<3, 3, 2>}, {reorderRow<3, 4, 0>, reorderRow<3, 4, 2>}},
    {{reorderRow<4, 3, 0>, reorderRow<4, 3, 2>}, {reorderRow<4, 4, 0>, reorderRow<4, 4, 2>}}};

}  // namespace

void RGB2RGB::operator()(const uchar* src, uchar* dst, int n) const {
  // Each test yields 0 or 1: scn 4, dcn 3, blueIdx 2 picks [1][0][1], reorderRow<4, 3, 2>. The
  // choice is made once per row, so the pixel loops carry no format tests.
  kReorderRows[scn == 4][dcn == 4][blueIdx == 2](src, dst, n);
}

void Gray2RGB::operator()(const uchar* src, uchar* dst, int n) const {
  if (dcn == 3)
    grayToColorRow<3>(src, dst, n);
  else
    grayToColorRow<4>(src, dst, n);
}

}  // namespace qor
