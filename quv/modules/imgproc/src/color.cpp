// cvtColor: checks the source against the code, creates the destination, runs the converter.
#include "color_cvt.hpp"
#include "quv/imgproc/color.hpp"

namespace qor {

namespace {

enum Kind { REORDER, TO_GRAY, FROM_GRAY, TO_HSV, TO_LAB };

struct CodeInfo {
  Kind kind;
  int dcn, blueIdx;
};

// Kind, destination channels (those of codes 8 and 9 when dcn <= 0) and blueIdx of a code.
CodeInfo codeInfo(int code, int dcn) {
  switch (code) {
    case COLOR_BGR2BGRA: return {REORDER, 4, 0};
    case COLOR_BGRA2BGR: return {REORDER, 3, 0};
    case COLOR_BGR2RGBA: return {REORDER, 4, 2};
    case COLOR_RGBA2BGR: return {REORDER, 3, 2};
    case COLOR_BGR2RGB: return {REORDER, 3, 2};
    case COLOR_BGRA2RGBA: return {REORDER, 4, 2};
    case COLOR_BGR2GRAY:
    case COLOR_BGRA2GRAY: return {TO_GRAY, 1, 0};
    case COLOR_RGB2GRAY:
    case COLOR_RGBA2GRAY: return {TO_GRAY, 1, 2};
    case COLOR_GRAY2BGR: return {FROM_GRAY, dcn <= 0 ? 3 : dcn, 0};
    case COLOR_GRAY2BGRA: return {FROM_GRAY, dcn <= 0 ? 4 : dcn, 0};
    case COLOR_BGR2HSV: return {TO_HSV, 3, 0};
    case COLOR_RGB2HSV: return {TO_HSV, 3, 2};
    case COLOR_BGR2Lab: return {TO_LAB, 3, 0};
    case COLOR_RGB2Lab: return {TO_LAB, 3, 2};
    default: QOR_Error(ERR_BAD_FLAG, "Unknown/unsupported color conversion code");
  }
}

}  // namespace

void cvtColor(InArr _src, OutArr _dst, int code, int dcn) {
  const CodeInfo info = codeInfo(code, dcn);
  // Our own header keeps the source alive when dst is the same array and is re-created.
  Mat src = _src.getMat();
  const int scn = src.channels(), depth = src.depth();
  dcn = info.dcn;
  if (info.kind == FROM_GRAY)
    QOR_Assert(scn == 1 && (dcn == 3 || dcn == 4));
  else
    QOR_Assert(scn == 3 || scn == 4);
  if (info.kind == TO_LAB)
    QOR_Assert(depth == CV_8U || depth == CV_32F);
  else
    QOR_Assert(depth == CV_8U);

  _dst.create(src.size(), CV_MAKE_TYPE(depth, dcn));
  Mat dst = _dst.getMat();
  if (src.empty()) return;
  switch (info.kind) {
    case REORDER: cvtColorLoop(src, dst, RGB2RGB(scn, dcn, info.blueIdx)); break;
    case TO_GRAY: cvtColorLoop(src, dst, RGB2Gray(scn, info.blueIdx)); break;
    case FROM_GRAY: cvtColorLoop(src, dst, Gray2RGB(dcn)); break;
    case TO_HSV: cvtColorLoop(src, dst, RGB2HSV_b(scn, info.blueIdx)); break;
    case TO_LAB:
      if (depth == CV_8U)
        cvtColorLoop(src, dst, RGB2Lab_b(scn, info.blueIdx));
      else
        cvtColorLoop(src, dst, RGB2Lab_f(scn, info.blueIdx));
      break;
  }
}

}  // namespace qor
