/*
 * Turns a caller's frame record into plane pointers and row steps, and derives sub-views and
 * matrix headers from them by pointer arithmetic alone, without reading a pixel. The constructor
 * checks the layout code first, then the size, then each used plane, since each check relies on
 * the ones before it. setROI and plane0 do not repeat the pitch and pointer checks; they take the
 * steps and pointers as given.
 */
#include <climits>
#include <cstddef>

#include "quv/fourcc/fourcc.hpp"

namespace qor {

namespace {

// Frame sides that the Q16 sampling of the conversion can address.
constexpr int kMaxSide = 32767;
// A plane spans at most as many bytes as a matrix may.
constexpr uint64_t kMaxPlaneBytes = uint64_t(INT_MAX) - 7;

// Row bytes and rows of plane i of a w x h frame (w even for YUV, h even for 4:2:0).
void planeGeometry(uint32_t fmt, int i, int w, int h, int64_t& rowBytes, int& rows) {
  rows = h;
  rowBytes = int64_t(w) * int64_t(FourccUtils::elemSize(FourccUtils::Format(fmt), 0));
  // Semi-planar chroma keeps the full w bytes, as its w / 2 pairs take two bytes each. For 640 x
  // 480, plane 1 is 240 rows of 640 bytes in NV12 but of 320 in I420.
  if (i == 0) return;
  if (FourccUtils::is420(fmt)) rows = h / 2;
  if (fmt >> 8 == 6) rowBytes = w / 2;
}

}  // namespace

FourccBuffer::FourccBuffer(const TLVLOFFSCREEN& frame) {
  const uint32_t code = frame.format;
  if (code == GRAY || !isKnown(code)) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  const int w = frame.width, h = frame.height;
  if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide)
    QOR_Error(ERR_BAD_SIZE, "Frame of %d x %d pixels is outside 1..%d", w, h, kMaxSide);
  if ((isYUV(code) && w % 2 != 0) || (is420(code) && h % 2 != 0))
    QOR_Error(ERR_BAD_SIZE, "Frame of %d x %d pixels does not tile the chroma grid of format 0x%x", w, h,
              unsigned(code));
  const int nplanes = planeCount(code);
  int steps[4];
  for (int i = 0; i < nplanes; ++i) {
    int64_t rowBytes;
    int rows;
    planeGeometry(code, i, w, h, rowBytes, rows);
    // Needs 64 bits: 32767 x 32767 pixels of 4 bytes make 4294705156.
    if (uint64_t(rowBytes) * uint64_t(rows) > kMaxPlaneBytes)
      QOR_Error(ERR_BAD_SIZE, "Plane %d of a %d x %d frame in format 0x%x spans more than a matrix", i, w, h,
                unsigned(code));
    if (!frame.planes[i])
      QOR_Error(ERR_NULL_POINTER, "Plane %d of format 0x%x has no data", i, unsigned(code));
    const int pitch = frame.pitches[i];
    if (pitch < 0 || (pitch != 0 && pitch < rowBytes))
      QOR_Error(ERR_BAD_STEP, "Pitch %d of plane %d is below its row of %d bytes", pitch, i, int(rowBytes));
    // A pitch of 0 passes here, its packed size having been checked above; a negative one would
    // wrap in the cast, so it must be refused first.
    if (uint64_t(pitch) * uint64_t(rows) > kMaxPlaneBytes)
      QOR_Error(ERR_BAD_STEP, "Pitch %d of plane %d over %d rows spans more than a matrix", pitch, i, rows);
    steps[i] = pitch != 0 ? pitch : int(rowBytes);
  }
  for (int i = nplanes; i < 4; ++i) steps[i] = frame.pitches[i];

  fmt = Format(code);
  width = w;
  height = h;
  for (int i = 0; i < 4; ++i) {
    step[i] = steps[i];
    data[i] = frame.planes[i];
  }
}

void FourccBuffer::setROI(const int* _step, uchar* const* _data, int x, int y) {
  if (!isKnown(fmt)) QOR_Error(ERR_UNSUPPORTED_FORMAT, "");
  // Copied first because the arguments may be this buffer's own arrays, which the loop below
  // overwrites.
  int st[4];
  uchar* base[4];
  for (int i = 0; i < 4; ++i) {
    st[i] = _step[i];
    base[i] = _data[i];
  }
  if (isYUV(fmt)) x &= ~1;
  if (is420(fmt)) y &= ~1;
  // Widened so that row offsets are not computed in int.
  const ptrdiff_t px = x, py = y;
  const ptrdiff_t off0 = py * st[0] + px * ptrdiff_t(elemSize(fmt, 0));
  for (int i = 0; i < 4; ++i) {
    step[i] = st[i];
    data[i] = nullptr;
  }
  data[0] = base[0] + off0;
  switch (fmt) {
    case I420:
      data[1] = base[1] + (py / 2) * st[1] + px / 2;
      data[2] = base[2] + (py / 2) * st[2] + px / 2;
      break;
    case I422H:
      data[1] = base[1] + py * st[1] + px / 2;
      data[2] = base[2] + py * st[2] + px / 2;
      break;
    // Pair px / 2 starts at byte px: pixel (5, 3) becomes (4, 2) and reads chroma row 1 from byte
    // 4.
    case NV12:
    case NV21:
      data[1] = base[1] + (py / 2) * st[1] + px;
      break;
    case LPI422H:
      data[1] = base[1] + py * st[1] + px;
      break;
    default:
      break;
  }
}

Mat FourccBuffer::plane0(const Rect& roi) const {
  QOR_Assert(roi.inSize(size()) && !roi.empty());
  const int n = int(elemSize(fmt, 0));
  // Unlike setROI, an odd x is not rounded down, so a packed 4:2:2 header can start in mid-pair.
  uchar* p = data[0] + ptrdiff_t(roi.y) * step[0] + ptrdiff_t(roi.x) * n;
  return Mat(roi.height, roi.width, CV_8UC(n), p, size_t(step[0]));
}

}  // namespace qor
