// Block drivers of the element-wise operations: operand classification, output and working
// depths, and the walk over whole data, planes or 1 KB blocks.
#include "arithm_driver.hpp"

#include <algorithm>
#include <climits>
#include <utility>

#include "quv/base/saturate.hpp"
#include "quv/core/convert_private.hpp"
#include "quv/core/copy.hpp"
#include "quv/core/iterator.hpp"

namespace qor {

bool isScalarFor(const Mat& sc, const Mat& a, int sckind, int akind) {
  if (!sc.isContinuous()) return false;
  if (sckind != _InArr::MATX && akind == _InArr::MATX) return false;
  int cn = a.channels();
  Size sz = sc.size();
  return sz == Size(1, 1) || sz == Size(1, cn) || sz == Size(cn, 1) ||
         (sz == Size(1, 4) && sc.type() == CV_64FC1 && cn <= 4);
}

namespace {

// A plain conversion of the working data, or null when the depths agree. The complete table is
// used: integer working depths other than 8U have no public kernel.
ConvertFunc workConversion(int sdepth, int ddepth) {
  if (sdepth == ddepth) return nullptr;
  ConvertFunc func = getConvertFuncAll(sdepth, ddepth);
  QOR_Assert(func != 0);
  return func;
}

// Depth the scalar's channel values need when the additive operations combine them with an array
// of depth adepth: the smallest integer depth holding them all, or a floating depth when one of
// them is fractional. sc is a CV_64FC1 with one value, or at least cn.
int scalarDepth(const Mat& sc, int cn, int adepth) {
  const double* v = sc.ptr<double>();
  bool single = sc.total() == 1;
  int lo = INT_MAX, hi = INT_MIN;
  for (int c = 0; c < cn; ++c) {
    double x = v[single ? 0 : c];
    int r = roundHalfAway(x);
    if (double(r) != x) return adepth == CV_32S || adepth == CV_64F ? CV_64F : CV_32F;
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  if (lo >= 0) return hi <= 255 ? CV_8U : hi <= 65535 ? CV_16U : CV_32S;
  if (lo >= -128 && hi <= 127) return CV_8S;
  if (lo >= -32768 && hi <= 32767) return CV_16S;
  return CV_32S;
}

}  // namespace

void binary_op(InArr _src1, InArr _src2, OutArr _dst, InArr _mask, const BinaryFunc* tab, bool bitwise) {
  int kind1 = _src1.kind(), kind2 = _src2.kind();
  Mat src1 = _src1.getMat(), src2 = _src2.getMat();
  bool haveMask = !_mask.empty();

  if (kind1 == kind2 && src1.size() == src2.size() && src1.type() == src2.type() && !haveMask) {
    BinaryFunc func = bitwise ? tab[0] : tab[src1.depth()];
    QOR_Assert(func != 0);
    _dst.create(src1.size(), src1.type());
    Mat dst = _dst.getMat();
    runWhole(func, src1, src2, dst, bitwise ? src1.elemSize() : size_t(src1.channels()), nullptr);
    return;
  }

  OperandPair pair = pairOperands(src1, src2, kind1, kind2);
  if (pair == PAIR_NONE)
    QOR_Error(ERR_SIZES_MISMATCH,
              "The operation is neither 'array op array' (where arrays have the same size and type), nor "
              "'array op scalar', nor 'scalar op array'");
  // Every operation of this driver is symmetric: a scalar given first simply goes second.
  if (pair == PAIR_SCALAR_FIRST) std::swap(src1, src2);
  bool haveScalar = pair != PAIR_ARRAYS;

  size_t esz = src1.elemSize();
  size_t unit = bitwise ? esz : size_t(src1.channels());
  Mat mask;
  BinaryFunc copymask = nullptr;
  if (haveMask) {
    mask = _mask.getMat();
    QOR_Assert((mask.type() == CV_8UC1 || mask.type() == CV_8SC1));
    QOR_Assert(mask.size() == src1.size());
    copymask = getCopyMaskFunc(esz);
  }
  BinaryFunc func = bitwise ? tab[0] : tab[src1.depth()];
  QOR_Assert(func != 0);

  // Blocks are cut from every plane; a plane is never longer than the whole array, so sizing them
  // from the total lets the scalar be converted before the output is touched.
  size_t block = std::min(blockElems(esz), src1.total());
  WorkBuffer wbuf(haveScalar ? block * esz * (haveMask ? 2 : 1) + 32 : haveMask ? block * esz : 0);
  uchar* sblock = alignUp16(wbuf.data());
  uchar* mbuf = haveScalar ? alignUp16(sblock + block * esz) : wbuf.data();
  if (haveScalar && block > 0) convertAndUnrollScalar(src2, src1.type(), sblock, block);

  Mat dst = createBlockedOutput(_dst, src1.size(), src1.type(), haveMask);
  BlockedPlanes planes(src1, haveScalar ? nullptr : &src2, dst, haveMask ? &mask : nullptr);
  NAryMatIterator& it = planes.it;
  uchar** ptrs = planes.ptrs;

  // Two arrays without a mask: a plane goes in one call, as long as its width stays an int.
  size_t limit = haveScalar || haveMask ? block : size_t(INT_MAX) / unit;
  for (int p = 0; p < it.nplanes; ++p, ++it) {
    const uchar* pa = ptrs[0];
    const uchar* pb = haveScalar ? sblock : ptrs[1];
    uchar* pd = ptrs[haveScalar ? 1 : 2];
    const uchar* pm = ptrs[haveScalar ? 2 : 3];
    for (size_t j = 0, len = size_t(it.size); j < len;) {
      size_t n = std::min(limit, len - j);
      Size bsz(int(n * unit), 1);
      if (!haveMask) {
        func(pa, 0, pb, 0, pd, 0, bsz, nullptr);
      } else {
        func(pa, 0, pb, 0, mbuf, 0, bsz, nullptr);
        copymask(mbuf, 0, pm, 0, pd, 0, Size(int(n), 1), &esz);
        pm += n;
      }
      j += n;
      pa += n * esz;
      if (!haveScalar) pb += n * esz;
      pd += n * esz;
    }
  }
}

void arithm_op(InArr _src1, InArr _src2, OutArr _dst, InArr _mask, int dtype, const BinaryFunc* tab, bool muldiv,
               void* usrdata) {
  int kind1 = _src1.kind(), kind2 = _src2.kind();
  Mat src1 = _src1.getMat(), src2 = _src2.getMat();
  bool haveMask = !_mask.empty();
  bool scalar1 = isScalarFor(src1, src2, kind1, kind2);
  bool scalar2 = isScalarFor(src2, src1, kind2, kind1);

  if ((kind1 == kind2 || src1.channels() == 1) && src1.size() == src2.size() && src1.type() == src2.type() &&
      !haveMask &&
      ((!_dst.fixedType() && (dtype < 0 || CV_GET_DEPTH(dtype) == src1.depth())) ||
       (_dst.fixedType() && _dst.type() == src1.type())) &&
      scalar1 == scalar2) {
    BinaryFunc func = tab[src1.depth()];
    QOR_Assert(func != 0);
    _dst.create(src1.size(), src1.type());
    Mat dst = _dst.getMat();
    runWhole(func, src1, src2, dst, size_t(src1.channels()), usrdata);
    return;
  }

  bool haveScalar = false, swapped = false;
  bool fixedColumn = src1.size() == Size(1, 4) && (kind1 == _InArr::MATX || kind2 == _InArr::MATX);
  if (src1.size() == src2.size() && src1.channels() == src2.channels() && !fixedColumn) {
    // array op array
  } else if (isRowOrColumn(src1) && scalar1) {
    std::swap(src1, src2);
    haveScalar = swapped = true;
  } else if (isRowOrColumn(src2) && scalar2) {
    haveScalar = true;
  } else {
    QOR_Error(ERR_SIZES_MISMATCH,
              "The operation is neither 'array op array' (where arrays have the same size and the same number of "
              "channels), nor 'array op scalar', nor 'scalar op array'");
  }

  int cn = src1.channels(), depth1 = src1.depth(), depth2 = src2.depth();
  if (haveScalar) {
    QOR_Assert(src2.type() == CV_64F && (src2.rows == 4 || src2.rows == 1));
    depth2 = muldiv ? CV_64F : scalarDepth(src2, cn, depth1);
  }

  if (dtype < 0) {
    if (_dst.fixedType())
      dtype = _dst.type();
    else if (haveScalar || src1.type() == src2.type())
      dtype = src1.type();
    else
      QOR_Error(ERR_BAD_ARGUMENT,
                "When the input arrays in add/subtract/multiply/divide functions have different types, the output "
                "array type must be explicitly specified");
  }
  int ddepth = CV_GET_DEPTH(dtype);
  dtype = CV_MAKE_TYPE(ddepth, cn);

  int wdepth;
  if (ddepth == depth1 && depth1 == depth2) {
    wdepth = ddepth;
  } else if (muldiv) {
    wdepth = std::max({depth1, depth2, CV_32F, ddepth});
  } else {
    int w = depth1 <= CV_8S && depth2 <= CV_8S     ? CV_16S
            : depth1 <= CV_32S && depth2 <= CV_32S ? CV_32S
                                                   : std::max(depth1, depth2);
    w = std::max(w, ddepth);
    // Integer results are computed in 32S even from floating operands, which are rounded first.
    if (ddepth <= CV_32S && (depth1 <= CV_32S || depth2 <= CV_32S)) w = CV_32S;
    wdepth = w;
  }

  BinaryFunc func = tab[wdepth];
  QOR_Assert(func != 0);
  ConvertFunc cvtsrc1 = workConversion(depth1, wdepth);
  ConvertFunc cvtsrc2 = haveScalar ? nullptr : depth2 == depth1 ? cvtsrc1 : workConversion(depth2, wdepth);
  ConvertFunc cvtdst = workConversion(wdepth, ddepth);

  size_t esz1 = src1.elemSize(), esz2 = src2.elemSize();
  size_t wsz = CV_ELEM_SIZE(CV_MAKE_TYPE(wdepth, cn)), dsz = CV_ELEM_SIZE(dtype);
  size_t bufesz = (cvtsrc1 ? wsz : 0) + (cvtsrc2 || haveScalar ? wsz : 0) + (cvtdst ? wsz : 0) + (haveMask ? dsz : 0);

  Mat mask;
  BinaryFunc copymask = nullptr;
  if (haveMask) {
    mask = _mask.getMat();
    QOR_Assert(mask.type() == CV_8UC1 || mask.type() == CV_8SC1);
    QOR_Assert(mask.size() == src1.size());
    copymask = getCopyMaskFunc(dsz);
  }

  // Blocks are cut from every plane; a plane is never longer than the whole array, so sizing them
  // from the total lets the scalar be converted before the output is touched.
  bool blocked = bufesz > 0;
  size_t block = std::min(blockElems(wsz), src1.total());
  WorkBuffer work(blocked ? bufesz * block + 64 : 0);
  uchar* p = work.data();
  uchar *buf1 = nullptr, *buf2 = nullptr, *wbuf = nullptr;
  if (cvtsrc1) {
    buf1 = alignUp16(p);
    p = buf1 + block * wsz;
  }
  if (cvtsrc2 || haveScalar) {
    buf2 = alignUp16(p);
    p = buf2 + block * wsz;
  }
  if (cvtdst || haveMask) {
    wbuf = alignUp16(p);
    p = wbuf + block * (cvtdst ? wsz : dsz);
  }
  uchar* mbuf = cvtdst && haveMask ? alignUp16(p) : wbuf;
  if (haveScalar && block > 0) convertAndUnrollScalar(src2, CV_MAKE_TYPE(wdepth, cn), buf2, block);

  Mat dst = createBlockedOutput(_dst, src1.size(), dtype, haveMask);
  BlockedPlanes planes(src1, haveScalar ? nullptr : &src2, dst, haveMask ? &mask : nullptr);
  NAryMatIterator& it = planes.it;
  uchar** ptrs = planes.ptrs;

  for (int pl = 0; pl < it.nplanes; ++pl, ++it) {
    const uchar* p1 = ptrs[0];
    const uchar* p2 = haveScalar ? nullptr : ptrs[1];
    uchar* pd = ptrs[haveScalar ? 1 : 2];
    const uchar* pm = ptrs[haveScalar ? 2 : 3];
    for (size_t j = 0, len = size_t(it.size); j < len;) {
      size_t n = blocked ? std::min(block, len - j) : len - j;
      Size bsz(int(n * cn), 1);
      const uchar* s1 = p1;
      if (cvtsrc1) {
        cvtsrc1(p1, 0, buf1, 0, bsz);
        s1 = buf1;
      }
      const uchar* s2 = buf2;
      if (!haveScalar) {
        // One array passed twice is converted once.
        if (p1 == p2 && depth1 == depth2) {
          s2 = s1;
        } else if (cvtsrc2) {
          cvtsrc2(p2, 0, buf2, 0, bsz);
        } else {
          s2 = p2;
        }
      }
      if (swapped) std::swap(s1, s2);
      if (!cvtdst && !haveMask) {
        func(s1, 0, s2, 0, pd, 0, bsz, usrdata);
      } else {
        func(s1, 0, s2, 0, wbuf, 0, bsz, usrdata);
        if (cvtdst) cvtdst(wbuf, 0, haveMask ? mbuf : pd, 0, bsz);
        if (haveMask) {
          copymask(mbuf, 0, pm, 0, pd, 0, Size(int(n), 1), &dsz);
          pm += n;
        }
      }
      j += n;
      p1 += n * esz1;
      if (!haveScalar) p2 += n * esz2;
      pd += n * dsz;
    }
  }
}

}  // namespace qor
