// cvtColor: checks the source against the code, creates the destination, runs the converter.
#include "color_cvt.hpp"
#include "quv/imgproc/color.hpp"

namespace qor {

void cvtColor(InArr _src, OutArr _dst, int code, int) {
  // Our own header keeps the source alive when dst is the same array and is re-created.
  Mat src = _src.getMat();
  const int scn = src.channels(), depth = src.depth();
  switch (code) {
    case COLOR_BGR2GRAY:
    case COLOR_RGB2GRAY:
    case COLOR_BGRA2GRAY:
    case COLOR_RGBA2GRAY: {
      QOR_Assert(scn == 3 || scn == 4);
      QOR_Assert(depth == CV_8U);
      _dst.create(src.size(), CV_8UC1);
      Mat dst = _dst.getMat();
      if (src.empty()) return;
      const int blueIdx = code == COLOR_BGR2GRAY || code == COLOR_BGRA2GRAY ? 0 : 2;
      cvtColorLoop(src, dst, RGB2Gray(scn, blueIdx));
      return;
    }
    default: QOR_Error(ERR_BAD_FLAG, "Unknown/unsupported color conversion code");
  }
}

}  // namespace qor
