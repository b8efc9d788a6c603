#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fourcc_frames.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/cpu_count.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using namespace qor;
using fourcctest::Frame;
using fourcctest::referenceBGR;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::outcomeOf;

namespace {

struct CvtToBGR : qortest::NoPendingError {};

Mat converted(const FourccBuffer& b, Size ds) {
  Mat d;
  cvtToBGR(b, d, ds);
  return d;
}

// Sets every chroma byte of a YUV frame to 128, so each pixel converts to its luma.
void makeGrey(Frame& f, uint32_t fmt) {
  if (fmt >> 8 == 5) {
    const int lumaAt = fmt == 0x501 || fmt == 0x502 ? 0 : 1;
    std::vector<uchar>& p = f.plane(0);
    for (size_t i = 0; i < p.size(); ++i)
      if (int(i % 2) != lumaAt) p[i] = 128;
    return;
  }
  for (int p = 1; p < fourcctest::planesOf(fmt); ++p)
    for (uchar& b : f.plane(p)) b = 128;
}

// Source and destination sizes where the 16-pixel (8-pair) vector stretch of the rows meets the
// single pairs and the odd last column at several positions, with equal, reduced and enlarged sizes.
const struct SizeCase {
  int w, h, dw, dh;
} kSizes[] = {
    {14, 4, 14, 4},   {16, 2, 16, 2},   {18, 6, 18, 6},   {30, 4, 30, 4},   {32, 4, 32, 4},
    {34, 2, 34, 2},   {48, 6, 48, 6},   {66, 4, 66, 4},   {40, 24, 1, 1},   {40, 24, 2, 3},
    {40, 24, 3, 2},   {40, 24, 15, 11}, {40, 24, 16, 12}, {40, 24, 17, 13}, {40, 24, 20, 12},
    {40, 24, 33, 24}, {40, 24, 35, 23}, {40, 24, 79, 49}, {40, 24, 81, 50}, {6, 4, 50, 17},
    {2, 2, 7, 5},     {2, 2, 1, 1},
};

TEST_F(CvtToBGR, EveryLayoutFollowsTheRules) {
  for (uint32_t fmt : fourcctest::kConvertible)
    for (const SizeCase& c : kSizes) {
      Frame f(fmt, c.w, c.h, 3, fmt * 31 + c.dw);
      const Mat got = converted(f.buffer(), Size(c.dw, c.dh));
      EXPECT_TRUE(matEqual(got, referenceBGR(f.buffer(), Size(c.dw, c.dh))))
          << std::hex << fmt << std::dec << " " << c.w << "x" << c.h << " to " << c.dw << "x" << c.dh;
    }
}

// Views at even and odd origins, of odd and even sizes, reaching the frame's right and bottom
// edges: the planes are exactly the frame's bytes, so a read outside shows under the sanitizer.
TEST_F(CvtToBGR, ViewsFollowTheRulesAndStayInsideTheFrame) {
  const Rect rois[] = {Rect(0, 0, 40, 24), Rect(2, 2, 33, 17), Rect(6, 4, 34, 20), Rect(3, 1, 37, 23),
                       Rect(5, 3, 35, 21), Rect(38, 22, 2, 2), Rect(37, 21, 3, 3),  Rect(1, 1, 19, 5)};
  const Size sizes[] = {Size(0, 0), Size(7, 5), Size(20, 9), Size(47, 31)};
  for (uint32_t fmt : fourcctest::kConvertible) {
    Frame f(fmt, 40, 24, 0, fmt);
    const FourccBuffer m = f.buffer();
    for (const Rect& r : rois) {
      const FourccBuffer v(m, r);
      for (Size ds : sizes) {
        if (ds.width == 0) ds = v.size();
        EXPECT_TRUE(matEqual(converted(v, ds), referenceBGR(v, ds)))
            << std::hex << fmt << std::dec << " view " << r.x << "," << r.y << " " << r.width << "x"
            << r.height << " to " << ds.width << "x" << ds.height;
      }
    }
  }
}

// Every (U, V) pair through the vector rows, with random luma, against the Q18 rule.
TEST_F(CvtToBGR, EveryChromaPairConvertsExactly) {
  Frame f(0x501, 512, 256, 0, 7);
  std::vector<uchar>& p = f.plane(0);
  for (int k = 0; k < 65536; ++k) {
    p[4 * k + 1] = uchar(k & 255);
    p[4 * k + 3] = uchar(k >> 8);
  }
  EXPECT_TRUE(matEqual(converted(f.buffer(), Size(512, 256)), referenceBGR(f.buffer(), Size(512, 256))));
}

TEST_F(CvtToBGR, KnownColours) {
  const struct {
    int y, u, v, b, g, r;
  } cases[] = {
      {128, 64, 192, 15, 104, 218}, {255, 128, 255, 255, 164, 255}, {0, 0, 128, 0, 44, 0},
      {0, 128, 128, 0, 0, 0},       {255, 128, 128, 255, 255, 255}, {100, 255, 0, 255, 148, 0},
      {16, 128, 129, 16, 15, 17},   {16, 129, 128, 18, 16, 16},     {255, 255, 255, 255, 121, 255},
      {0, 0, 0, 0, 135, 0},
  };
  for (uint32_t fmt : {0x501u, 0x503u, 0x601u, 0x802u}) {
    for (const auto& c : cases) {
      // 16 pixels of one colour: the vector row; 2 more: the single pairs.
      for (int w : {16, 2}) {
        Frame f(fmt, w, 2);
        const FourccBuffer b = f.buffer();
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x) {
            if (fmt >> 8 == 5) {
              const int base = 4 * (x / 2);
              const int luma = fmt == 0x501 ? base + 2 * (x & 1) : base + 1 + 2 * (x & 1);
              b.data[0][y * b.step[0] + luma] = uchar(c.y);
              b.data[0][y * b.step[0] + (fmt == 0x501 ? base + 1 : base)] = uchar(c.u);
              b.data[0][y * b.step[0] + (fmt == 0x501 ? base + 3 : base + 2)] = uchar(c.v);
            } else {
              b.data[0][y * b.step[0] + x] = uchar(c.y);
            }
          }
        if (fmt == 0x601) {
          std::memset(b.data[1], c.u, w / 2);
          std::memset(b.data[2], c.v, w / 2);
        } else if (fmt == 0x802) {
          for (int k = 0; k < w / 2; ++k) {
            b.data[1][2 * k] = uchar(c.v);
            b.data[1][2 * k + 1] = uchar(c.u);
          }
        }
        const Mat d = converted(b, Size(w, 2));
        for (int y = 0; y < 2; ++y)
          for (int x = 0; x < w; ++x) {
            const uchar* o = d.ptr(y) + 3 * x;
            ASSERT_EQ(o[0], c.b) << std::hex << fmt << std::dec << " yuv " << c.y << "," << c.u << "," << c.v;
            ASSERT_EQ(o[1], c.g) << std::hex << fmt << std::dec << " yuv " << c.y << "," << c.u << "," << c.v;
            ASSERT_EQ(o[2], c.r) << std::hex << fmt << std::dec << " yuv " << c.y << "," << c.u << "," << c.v;
          }
      }
    }
  }
}

TEST_F(CvtToBGR, GreyConvertsToItsLuma) {
  for (uint32_t fmt : fourcctest::kConvertible) {
    if (!fourcctest::isYuv(fmt)) continue;
    Frame f(fmt, 32, 16, 0, fmt);
    makeGrey(f, fmt);
    const FourccBuffer b = f.buffer();
    // Luma 0..255 across the frame.
    const int n = fourcctest::bytesPerPixel(fmt);
    const int lumaAt = fmt == 0x503 || fmt == 0x504 ? 1 : 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x)
        b.data[0][y * b.step[0] + n * x + (n == 2 ? lumaAt : 0)] = uchar((y * 32 + x) & 255);
    const Mat d = converted(b, Size(32, 16));
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 32; ++x)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(d.ptr(y)[3 * x + k], (y * 32 + x) & 255) << std::hex << fmt;
  }
}

TEST_F(CvtToBGR, YuvIsSampledOnItsChromaGrid) {
  // Luma 16 y + x on a grey NV21 frame: a destination pixel shows which source pixel it took.
  Frame f(0x802, 16, 8);
  makeGrey(f, 0x802);
  const FourccBuffer b = f.buffer();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) b.data[0][y * b.step[0] + x] = uchar(16 * y + x);
  auto lumaOf = [](const Mat& d, int x, int y) { return int(d.ptr(y)[3 * x]); };

  // Halved: pairs of neighbouring pixels, not every second one.
  const Mat half = converted(b, Size(8, 4));
  EXPECT_EQ(lumaOf(half, 0, 0), 0);
  EXPECT_EQ(lumaOf(half, 1, 0), 1);
  EXPECT_EQ(lumaOf(half, 0, 1), 16);
  EXPECT_EQ(lumaOf(half, 1, 1), 17);
  EXPECT_EQ(lumaOf(half, 2, 0), 4);
  EXPECT_EQ(lumaOf(half, 2, 2), 4 + 64);

  // One column: source column 0. Three columns: the last takes the first luma of its pair
  // (X(2) = 11, the pair at 10).
  const Mat one = converted(b, Size(1, 8));
  for (int y = 0; y < 8; ++y) EXPECT_EQ(lumaOf(one, 0, y), 16 * y);
  const Mat three = converted(b, Size(3, 8));
  EXPECT_EQ(lumaOf(three, 2, 0), 10);
  EXPECT_EQ(lumaOf(three, 1, 0), 1);
  // Three rows: the last takes row r of its own sample only (Y(2) = 5, r = 4).
  const Mat rows3 = converted(b, Size(16, 3));
  EXPECT_EQ(lumaOf(rows3, 0, 2), 64);
  EXPECT_EQ(lumaOf(rows3, 0, 1), 16);
}

TEST_F(CvtToBGR, RgbLayoutsPickTheirBytes) {
  const struct {
    uint32_t fmt;
    uchar bgr[3];
  } cases[] = {
      {0x201, {1, 2, 3}}, {0x204, {3, 2, 1}}, {0x302, {1, 2, 3}}, {0x304, {4, 3, 2}}, {0x305, {3, 2, 1}}};
  for (const auto& c : cases)
    for (int w : {17, 16, 3}) {
      Frame f(c.fmt, w, 2);
      const int n = fourcctest::bytesPerPixel(c.fmt);
      for (int p = 0; p < 2 * w; ++p)
        for (int k = 0; k < n; ++k) f.at(0, p / w, (p % w) * n + k) = uchar(k + 1 + 10 * (p % w));
      const Mat d = converted(f.buffer(), Size(w, 2));
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x)
          for (int k = 0; k < 3; ++k) ASSERT_EQ(d.ptr(y)[3 * x + k], c.bgr[k] + 10 * x) << std::hex << c.fmt;
    }
}

// The conversion runs on the calling thread: any CPU count gives the same bytes.
TEST_F(CvtToBGR, SameBytesForAnyCpuCount) {
  Frame f(0x802, 320, 240, 4, 11);
  Mat one, eight;
  {
    qortest::ScopedCpuCount cpus(1);
    one = converted(f.buffer(), Size(300, 230));
  }
  {
    qortest::ScopedCpuCount cpus(8);
    eight = converted(f.buffer(), Size(300, 230));
  }
  EXPECT_TRUE(matEqual(one, eight));
  EXPECT_TRUE(matEqual(one, referenceBGR(f.buffer(), Size(300, 230))));
}

TEST_F(CvtToBGR, RefusedBeforeTouchingTheDestination) {
  Frame nv21(0x802, 8, 4);
  Frame rgb(0x201, 8, 4);
  const FourccBuffer frame = nv21.buffer();
  FourccBuffer grey = rgb.buffer();
  grey.fmt = FourccBuffer::GRAY;
  FourccBuffer unknown = rgb.buffer();
  unknown.fmt = FourccUtils::Format(0x202);

  const struct {
    const char* what;
    FourccBuffer src;
    Size dsize;
    int code;
    const char* expression;
  } cases[] = {
      {"grey", grey, Size(4, 4), ERR_UNSUPPORTED_FORMAT, ""},
      {"unknown code", unknown, Size(4, 4), ERR_UNSUPPORTED_FORMAT, ""},
      {"width 0", frame, Size(0, 4), ERR_CHECK_FAILED, "dsize.width > 0 && dsize.height >0"},
      {"negative height", frame, Size(4, -1), ERR_CHECK_FAILED, "dsize.width > 0 && dsize.height >0"},
      {"width above 32767", frame, Size(32768, 1), ERR_BAD_SIZE, ""},
      {"height above 32767", frame, Size(1, 32768), ERR_BAD_SIZE, ""},
      {"YUV view 1 pixel wide", FourccBuffer(frame, Rect(2, 0, 1, 4)), Size(4, 4), ERR_BAD_SIZE, ""},
      {"4:2:0 view 1 pixel high", FourccBuffer(frame, Rect(0, 2, 8, 1)), Size(4, 4), ERR_BAD_SIZE, ""},
      {"empty view", FourccBuffer(frame, Rect(8, 0, 0, 4)), Size(4, 4), ERR_BAD_SIZE, ""},
      {"empty RGB view", FourccBuffer(rgb.buffer(), Rect(0, 4, 8, 0)), Size(4, 4), ERR_BAD_SIZE, ""},
  };
  for (const auto& c : cases) {
    Mat d(3, 5, CV_8UC1);
    d = Scalar(77);
    const uchar* before = d.data;
    const qortest::Outcome o = outcomeOf([&] { cvtToBGR(c.src, d, c.dsize); });
    EXPECT_EQ(o.code, c.code) << c.what;
    EXPECT_EQ(o.pending, c.code) << c.what;
    EXPECT_EQ(o.expression, c.expression) << c.what;
    if (c.code == ERR_UNSUPPORTED_FORMAT) {
      EXPECT_EQ(o.message, "") << c.what;
    }
    EXPECT_EQ(d.data, before) << c.what;
    EXPECT_EQ(d.type(), CV_8UC1) << c.what;
    EXPECT_EQ(d.at<uchar>(2, 4), 77) << c.what;
  }
  // An RGB view one pixel wide and a 4:2:2 view one pixel high are fine.
  EXPECT_TRUE(matEqual(converted(FourccBuffer(rgb.buffer(), Rect(7, 0, 1, 4)), Size(3, 3)),
                       referenceBGR(FourccBuffer(rgb.buffer(), Rect(7, 0, 1, 4)), Size(3, 3))));
  Frame yuyv(0x501, 8, 4);
  EXPECT_TRUE(matEqual(converted(FourccBuffer(yuyv.buffer(), Rect(0, 3, 8, 1)), Size(5, 2)),
                       referenceBGR(FourccBuffer(yuyv.buffer(), Rect(0, 3, 8, 1)), Size(5, 2))));
}

// Up to 1032 destination columns the scratch is on the stack; wider ones take one block and
// return it.
TEST_F(CvtToBGR, WideDestinationsTakeTheirScratchFromTheAllocator) {
  const struct {
    uint32_t fmt;
    int dw, allocs;
  } cases[] = {{0x802, 1032, 0}, {0x802, 1033, 1}, {0x201, 1032, 0}, {0x304, 1500, 1}, {0x503, 1033, 1}};
  for (const auto& c : cases) {
    Frame f(c.fmt, 600, 4, 0, 3);
    Mat d(2, c.dw, CV_8UC3);
    {
      qortest::AllocSpy spy;
      cvtToBGR(f.buffer(), d, Size(c.dw, 2));
      EXPECT_EQ(spy.allocations(), c.allocs) << c.dw;
      EXPECT_EQ(spy.releases(), c.allocs) << c.dw;
    }
    EXPECT_TRUE(matEqual(d, referenceBGR(f.buffer(), Size(c.dw, 2)))) << c.dw;
  }
}

}  // namespace
