// The camera-frame boundary under libFuzzer: a host frame record from the input bytes (layout
// code, sizes, pitches, missing planes), each plane allocated to exactly the bytes the record
// claims, then the checked wrapping, a view, the conversion to BGR, plane 0 as a matrix and its
// resize. Failures are expected; reads outside a plane, undefined behaviour and stops are what it
// finds.
//
// Input, read byte by byte from the front (missing bytes read as 0): a code selector (below 240:
// one of the codes below, else the next four bytes as a raw code), width and height (side()),
// per plane a pitch byte (pitch()) and a byte whose value 255 leaves the plane null, the view's
// x, y, width, height (one byte each, offset by -2 around the frame), the destination size
// (side() twice), a byte of steps to run (bit 5: stripes on every CPU, else on the calling thread
// alone, which runs many more inputs), the interpolation code (byte % 4, 3 unknown) and a
// source rectangle for the resize of the view's plane 0 (x, y in 1/8 from -1/2, width and
// height in 1/4).
#include <climits>
#include <cstdint>
#include <vector>

#include "frame_layout.hpp"
#include "platform/android_log.h"
#include "quv/base/error.hpp"
#include "quv/base/parallel.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/imgproc/resize.hpp"

namespace {

using qor::FourccBuffer;
using qor::uchar;

const uint32_t kCodes[] = {0x201, 0x204, 0x302, 0x304, 0x305, 0x501, 0x502, 0x503, 0x504, 0x601,
                           0x603, 0x701, 0x801, 0x802, 0x803, 0x000, 0x202, 0x600, 0x804, 0x7FF};
const int kExtremes[] = {0, -1, -2, INT_MIN, INT_MAX, 32766, 32767, 32768, 65536, 1 << 20};

// A plane larger than this is not allocated (only the wrapping runs), a destination larger than
// the second is not made: big images only slow the search down.
constexpr uint64_t kMaxBytes = uint64_t(1) << 20;
constexpr uint64_t kMaxDstBytes = uint64_t(256) << 10;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  int byte() { return p_ < end_ ? *p_++ : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | uint32_t(byte());
    return v;
  }
  // 1..192, or an extreme value.
  int side() {
    const int s = byte();
    return s < 192 ? s + 1 : kExtremes[(s - 192) % 10];
  }
  // Around the plane's row of rowBytes: above it, 0 (packed), below it, negative, or extreme.
  int pitch(int64_t rowBytes) {
    const int t = byte();
    int64_t v;
    if (t < 128)
      v = rowBytes + t;
    else if (t < 160)
      v = 0;
    else if (t < 192)
      v = rowBytes - 1 - (t - 160);
    else if (t < 224)
      v = -(t - 191);
    else
      v = kExtremes[(t - 224) % 10];
    return int(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

using fuzzlayout::claimedBytes;
using fuzzlayout::planeShape;
using fuzzlayout::planesOf;

void dropLog(void*, int, const char*, const char*) {}

// Runs one step; a failure it reports ends only that step.
template <typename F>
void attempt(F&& step) {
  try {
    step();
  } catch (const qor::Failure&) {
  }
  qor::getAndResetErrorCode();
}

// Every byte of the matrix, so that a header outside the plane shows under the sanitizer.
unsigned touch(const qor::Mat& m) {
  unsigned sum = 0;
  const size_t rowBytes = size_t(m.cols) * m.elemSize();
  for (int y = 0; y < m.rows; ++y)
    for (size_t i = 0; i < rowBytes; ++i) sum += m.ptr(y)[i];
  return sum;
}

// Destinations of more bytes than a plane may have are not made.
bool tooLarge(qor::Size dsize, size_t elemSize) {
  return dsize.width > 0 && dsize.height > 0 && uint64_t(dsize.area()) * elemSize > kMaxDstBytes;
}

void convert(const FourccBuffer& src, qor::Size dsize) {
  // Sizes the conversion must refuse are tried at once; valid ones only when they are small.
  if (dsize.width <= 32767 && dsize.height <= 32767 && tooLarge(dsize, 3)) return;
  attempt([&] {
    qor::Mat bgr;
    qor::cvtToBGR(src, bgr, dsize);
    touch(bgr);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (android_log_set_capture(&dropLog, nullptr), true);
  (void)quiet;
  Input in(data, size);
  TLVLOFFSCREEN rec = {};
  const int selector = in.byte();
  rec.format = selector < 240 ? kCodes[selector % 20] : in.u32();
  rec.width = in.side();
  rec.height = in.side();

  // Planes the record claims, allocated to exactly their bytes; the layout's planes only (an
  // unknown code gets one plane).
  std::vector<std::vector<uchar>> planes(4);
  bool allocated = true;
  for (int p = 0; p < planesOf(rec.format); ++p) {
    int64_t rowBytes, rows;
    planeShape(rec.format, p, rec.width, rec.height, rowBytes, rows);
    rec.pitches[p] = in.pitch(rowBytes);
    const bool null = in.byte() == 255;
    const uint64_t bytes = claimedBytes(rowBytes, rows, rec.pitches[p]);
    if (bytes > kMaxBytes) allocated = false;
    planes[p].assign(size_t(bytes > kMaxBytes ? 1 : bytes), uchar(0x5A + p));
    rec.planes[p] = null ? nullptr : planes[p].data();
  }
  qor::Rect roi;
  roi.x = in.byte() - 2;
  roi.y = in.byte() - 2;
  roi.width = in.byte() - 2;
  roi.height = in.byte() - 2;
  const int dw = in.side();
  const int dh = in.side();
  const int steps = in.byte();
  const int interpolation = in.byte() % 4;
  qor::Rect4d srect;
  srect.x = in.byte() / 8.0 - 0.5;
  srect.y = in.byte() / 8.0 - 0.5;
  srect.width = in.byte() / 4.0;
  srect.height = in.byte() / 4.0;
  qor::setNumberOfCPUsOverride(steps & 32 ? 0 : 1);

  attempt([&] {
    const FourccBuffer frame(rec);
    // Planes too large to allocate here are one byte: then only the wrapping runs.
    if (!allocated) return;
    const qor::Rect whole(0, 0, frame.width, frame.height);
    const qor::Size dsize(dw, dh);
    if (steps & 1) {
      convert(frame, dsize);
      const qor::Mat plane = frame.plane0(whole);
      if (!tooLarge(dsize, plane.elemSize()))
        attempt([&] {
          qor::Mat out;
          qor::resize(plane, out, dsize, 0, 0, interpolation);
          touch(out);
        });
    }
    if (steps & 2) {
      attempt([&] {
        const FourccBuffer view(frame, roi);
        convert(view, dsize);
        if (view.width > 0 && view.height > 0) convert(view, view.size());
      });
    }
    if (steps & 4) {
      attempt([&] {
        const qor::Mat plane = frame.plane0(roi);
        touch(plane);
        if (tooLarge(dsize, plane.elemSize())) return;
        qor::Mat out;
        qor::resize(plane, out, srect, dsize, interpolation);
        touch(out);
      });
    }
    if (steps & 8) {
      // Internal buffers may hold the grey layout, which views and plane 0 accept.
      FourccBuffer grey = frame;
      grey.fmt = FourccBuffer::GRAY;
      attempt([&] { touch(FourccBuffer(grey, roi).plane0(qor::Rect(0, 0, 1, 1))); });
      convert(grey, dsize);
    }
    touch(frame.plane0(whole));
  });
  return 0;
}
