// Plane 0 as grey: every layout against the rule written pixel by pixel.
#include <gtest/gtest.h>

#include "fourcc_frames.hpp"
#include "quv/test/no_pending_error.hpp"

namespace {

using fourcctest::Frame;
using qor::uchar;

// The grey of a pixel by the layout's byte order: luma bytes of 4:2:2, the library's weights of
// (B, G, R) with the half added for the RGB layouts, plane 0 itself for the others.
uchar referenceGrey(uint32_t fmt, const uchar* px) {
  auto grey = [](int b, int g, int r) { return uchar((1868 * b + 9617 * g + 4899 * r + 8192) >> 14); };
  switch (fmt) {
    case 0x201: return grey(px[0], px[1], px[2]);
    case 0x204: return grey(px[2], px[1], px[0]);
    case 0x302: return grey(px[0], px[1], px[2]);
    case 0x304: return grey(px[3], px[2], px[1]);
    case 0x305: return grey(px[2], px[1], px[0]);
    case 0x501:
    case 0x502: return px[0];
    case 0x503:
    case 0x504: return px[1];
    default: return px[0];
  }
}

struct GrayPlane : qortest::NoPendingError {};

TEST_F(GrayPlane, EveryLayoutAtWidthsAcrossTheVectorStretch) {
  for (uint32_t fmt : fourcctest::kConvertible) {
    for (int w : {2, 8, 30, 32, 34, 62, 64, 66, 98, 130}) {
      for (int pad : {0, 5}) {
        Frame f(fmt, w, 6, pad, uint64_t(w) * 31 + fmt);
        const qor::FourccBuffer b = f.buffer();
        qor::Mat buffer;
        const qor::Mat g = qor::grayPlane0(b, buffer);
        ASSERT_EQ(g.type(), CV_8UC1);
        ASSERT_EQ(g.size(), qor::Size(w, 6));
        const int bpp = fourcctest::bytesPerPixel(fmt);
        for (int y = 0; y < 6; ++y)
          for (int x = 0; x < w; ++x) {
            const uchar* px = &f.at(0, y, x * bpp);
            ASSERT_EQ(g.at<uchar>(y, x), referenceGrey(fmt, px)) << std::hex << fmt << std::dec << " w " << w
                                                                 << " at " << x << "," << y;
          }
      }
    }
  }
}

TEST_F(GrayPlane, LumaPlanesAreNotCopiedAndBuffersAreReused) {
  Frame nv21(0x802, 64, 8);
  qor::Mat buffer;
  const qor::Mat g = qor::grayPlane0(nv21.buffer(), buffer);
  EXPECT_EQ(g.data, nv21.record().planes[0]);
  EXPECT_TRUE(buffer.empty());

  Frame yuyv(0x501, 64, 8);
  const qor::Mat first = qor::grayPlane0(yuyv.buffer(), buffer);
  const uchar* storage = buffer.data;
  const qor::Mat second = qor::grayPlane0(yuyv.buffer(), buffer);
  EXPECT_EQ(second.data, storage);
}

}  // namespace
