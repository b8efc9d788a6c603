// Camera frames in the platform's pixel layouts: a buffer of plane pointers over caller memory,
// views of it, and its conversion to BGR.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/mtypes.h"
#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"

namespace qor {

struct FourccUtils {
  // The high byte names the family: 2 RGB24, 3 RGB32, 5 packed YUV 4:2:2, 6 planar YUV, 7 grey,
  // 8 semi-planar YUV.
  enum Format : uint32_t {
    RGB24_BGR = 0x201,
    RGB24_RGB = 0x204,
    RGB32_BGRA = 0x302,
    RGB32_ARGB = 0x304,
    RGB32_RGBA = 0x305,
    YUYV = 0x501,
    YVYU = 0x502,
    UYVY = 0x503,
    VYUY = 0x504,
    I420 = 0x601,
    I422H = 0x603,
    GRAY = 0x701,
    NV12 = 0x801,
    NV21 = 0x802,
    LPI422H = 0x803
  };

  // Bytes per pixel of plane 0, whatever plane is asked for (the library asks only for plane 0).
  // An unknown code fails with ERR_UNSUPPORTED_FORMAT.
  static size_t elemSize(Format fmt, int plane);

  // One of the fifteen codes.
  static bool isKnown(uint32_t fmt);
  // The layouts with chroma samples shared by pixel pairs (families 5, 6 and 8).
  static bool isYUV(uint32_t fmt) {
    uint32_t f = fmt >> 8;
    return f == 5 || f == 6 || f == 8;
  }
  // Chroma shared by 2 x 2 blocks: I420, NV12, NV21.
  static bool is420(uint32_t fmt) { return fmt == I420 || fmt == NV12 || fmt == NV21; }
  // Planes the layout uses: 1 to 3.
  static int planeCount(uint32_t fmt);
};

// A view of one camera frame: layout code, size in pixels and, per plane, a row step and a pointer
// into memory the caller owns and keeps alive while buffers, views and headers made from it are in
// use. Copies copy the eleven values; nothing is ever allocated or freed.
struct FourccBuffer : FourccUtils {
  // Wraps a caller's frame record. Refused (nothing read, no buffer): a code other than the
  // fourteen convertible ones (ERR_UNSUPPORTED_FORMAT); width or height outside 1..32767, an odd
  // width of a YUV layout or an odd height of a 4:2:0 one (ERR_BAD_SIZE); a used plane without
  // data (ERR_NULL_POINTER); a used plane's pitch that is negative, non-zero below its row of
  // pixels, or whose rows span more bytes than a matrix may (ERR_BAD_STEP). A pitch of 0 means
  // packed rows and becomes the plane's row bytes. Unused planes keep what the record holds.
  explicit FourccBuffer(const TLVLOFFSCREEN& frame);
  // The rectangle roi of m (precondition "roi.inSize(m.size())"; an empty one passes).
  FourccBuffer(const FourccBuffer& m, const Rect& roi);

  Size size() const { return Size(width, height); }

  // Takes the four steps and points each plane the layout uses at pixel (x, y) of the planes in
  // data; the other planes become null. A YUV layout moves an odd x down to its pair's column, a
  // 4:2:0 one an odd y down to its block's row, so every plane starts on one chroma sample.
  // An unknown code fails with ERR_UNSUPPORTED_FORMAT and changes nothing.
  void setROI(const int* step, uchar* const* data, int x, int y);

  // Plane 0 under roi as a CV_8UC(elemSize) header over the frame (no count: releasing it never
  // frees the frame); a step of 0 gives packed rows. Precondition "roi.inSize(size()) && !roi.empty()".
  Mat plane0(const Rect& roi) const;

  Format fmt;
  int width;
  int height;
  int step[4];
  uchar* data[4];
};

// Plane 0 as one grey channel at frame size. Layouts whose plane 0 is luma give a header over the
// frame; packed 4:2:2 layouts give their luma bytes and the RGB layouts the library's grey of their
// pixels, written into buffer (reused when it has the frame's size).
Mat grayPlane0(const FourccBuffer& src, Mat& buffer);

// Samples src at dsize by nearest neighbour (Q16 steps; YUV layouts on their chroma grid) and
// converts it to full-range BGR in Q18 fixed point; dst becomes dsize x CV_8UC3. Refused before dst
// is touched: GRAY or an unknown code (ERR_UNSUPPORTED_FORMAT); a dsize not positive (precondition)
// or above 32767 (ERR_BAD_SIZE); a source outside 1..32767 pixels, a YUV source 1 pixel wide or a
// 4:2:0 one 1 pixel high (ERR_BAD_SIZE). Runs on the calling thread.
void cvtToBGR(const FourccBuffer& src, OutArr dst, Size dsize);

}  // namespace qor

#include "quv/fourcc/fourcc.inl"
