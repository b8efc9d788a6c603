// Plane 0 of a camera frame as one grey channel at frame size.
#include "platform/neon.h"
#include "quv/fourcc/fourcc.hpp"
#include "quv/imgproc/color.hpp"
#include "quv/imgproc/color_tables.hpp"

namespace qor {

namespace {

// The luma bytes of a packed 4:2:2 row: byte first + 2 i of pixel i.
template <int first>
void lumaRow(const uchar* src, uchar* dst, int n) {
  int i = 0;
  // One two-way load of 32 bytes leaves 16 lumas in order in one register.
  for (; i + 16 <= n; i += 16, src += 32, dst += 16) vst1q_u8(dst, vld2q_u8(src).val[first]);
  for (; i < n; ++i, src += 2) *dst++ = src[first];
}

void packedLuma(const FourccBuffer& src, Mat& dst) {
  const bool lumaFirst = src.fmt == FourccUtils::YUYV || src.fmt == FourccUtils::YVYU;
  for (int y = 0; y < src.height; ++y) {
    const uchar* row = src.data[0] + ptrdiff_t(y) * src.step[0];
    if (lumaFirst)
      lumaRow<0>(row, dst.ptr(y), src.width);
    else
      lumaRow<1>(row, dst.ptr(y), src.width);
  }
}

// ARGB: the colour bytes follow the alpha byte. All pixels but the last of each row are the RGBA
// grey of the pixels shifted by one byte; the last one is done alone, so no read passes its row.
void argbGrey(const FourccBuffer& src, Mat& dst) {
  const int w = src.width;
  if (w > 1) {
    Mat shifted(src.height, w - 1, CV_8UC4, src.data[0] + 1, size_t(src.step[0]));
    Mat head = dst.colRange(0, w - 1);
    cvtColor(shifted, head, COLOR_RGBA2GRAY);
  }
  const GrayCoeffTab& t = grayCoeffTab();
  for (int y = 0; y < src.height; ++y) {
    const uchar* p = src.data[0] + ptrdiff_t(y) * src.step[0] + ptrdiff_t(w - 1) * 4;
    dst.ptr(y)[w - 1] = uchar((t.r[p[1]] + t.g[p[2]] + t.b[p[3]]) >> 14);
  }
}

}  // namespace

Mat grayPlane0(const FourccBuffer& src, Mat& buffer) {
  const Rect whole(0, 0, src.width, src.height);
  const uint32_t family = src.fmt >> 8;
  if (family == 6 || family == 7 || family == 8) return src.plane0(whole);
  buffer.create(src.height, src.width, CV_8UC1);
  switch (src.fmt) {
    case FourccUtils::RGB24_BGR: cvtColor(src.plane0(whole), buffer, COLOR_BGR2GRAY); break;
    case FourccUtils::RGB24_RGB: cvtColor(src.plane0(whole), buffer, COLOR_RGB2GRAY); break;
    case FourccUtils::RGB32_BGRA: cvtColor(src.plane0(whole), buffer, COLOR_BGRA2GRAY); break;
    case FourccUtils::RGB32_RGBA: cvtColor(src.plane0(whole), buffer, COLOR_RGBA2GRAY); break;
    case FourccUtils::RGB32_ARGB: argbGrey(src, buffer); break;
    default: packedLuma(src, buffer); break;
  }
  return buffer;
}

}  // namespace qor
