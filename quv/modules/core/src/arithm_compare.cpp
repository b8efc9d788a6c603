// Comparison of two arrays, or of an array and a scalar, into 0/255 bytes.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "arithm_driver.hpp"
#include "quv/base/saturate.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/convert.hpp"
#include "quv/core/copy.hpp"
#include "quv/core/iterator.hpp"

namespace qor {

namespace {

// The code that keeps the relation when the operands change places.
const int kMirrored[] = {CMP_EQ, CMP_LT, CMP_LE, CMP_GT, CMP_GE, CMP_NE};

// Smallest and largest value of each integer depth.
const double kDepthRange[][2] = {{0, 255}, {-128, 127}, {0, 65535}, {-32768, 32767}, {-2147483648.0, 2147483647.0}};

// The compare code travels as a value in the user-data pointer.
void* codeArg(int op) { return reinterpret_cast<void*>(intptr_t(op)); }

// The first value of a scalar of any depth, as a double.
double firstValue(const Mat& sc) {
  ConvertFunc func = getConvertFunc(sc.depth(), CV_64F);
  QOR_Assert(func != 0);
  double v;
  func(sc.data, 0, reinterpret_cast<uchar*>(&v), 0, Size(1, 1));
  return v;
}

}  // namespace

void compare(InArr _src1, InArr _src2, OutArr _dst, int op) {
  QOR_Assert(op == CMP_LT || op == CMP_LE || op == CMP_EQ || op == CMP_NE || op == CMP_GE || op == CMP_GT);
  int kind1 = _src1.kind(), kind2 = _src2.kind();
  Mat src1 = _src1.getMat(), src2 = _src2.getMat();

  if (kind1 == kind2 && src1.size() == src2.size() && src1.type() == src2.type()) {
    BinaryFunc func = cmpTab[src1.depth()];
    QOR_Assert(func != 0);
    _dst.create(src1.size(), CV_MAKE_TYPE(CV_8U, src1.channels()));
    Mat dst = _dst.getMat();
    runWhole(func, src1, src2, dst, size_t(src1.channels()), codeArg(op));
    return;
  }

  OperandPair pair = pairOperands(src1, src2, kind1, kind2);
  if (pair == PAIR_NONE)
    QOR_Error(ERR_SIZES_MISMATCH,
              "The operation is neither 'array op array' (where arrays have the same size and the same type), nor "
              "'array op scalar', nor 'scalar op array'");
  if (pair == PAIR_SCALAR_FIRST) {
    std::swap(src1, src2);
    op = kMirrored[op];
  }
  bool haveScalar = pair != PAIR_ARRAYS;

  int cn = src1.channels(), depth1 = src1.depth();
  BinaryFunc func = cmpTab[depth1];
  QOR_Assert(func != 0);

  // Against a scalar: either the range and rounding tests decide every value (fill >= 0), or the
  // scalar becomes a block of values of the array's depth.
  size_t esz = CV_ELEM_SIZE1(depth1);
  size_t block = std::min(blockElems(esz), src1.total() * cn);
  WorkBuffer work(haveScalar ? block * esz + 16 : 0);
  uchar* sblock = alignUp16(work.data());
  int fill = -1;
  if (haveScalar && depth1 <= CV_32S) {
    double fval = firstValue(src2);
    int ival = roundHalfAway(fval);
    if (fval < kDepthRange[depth1][0]) {
      fill = op == CMP_GT || op == CMP_GE || op == CMP_NE ? 255 : 0;
    } else if (fval > kDepthRange[depth1][1]) {
      fill = op == CMP_LT || op == CMP_LE || op == CMP_NE ? 255 : 0;
    } else if (double(ival) != fval) {
      // A fractional scalar: the ordered tests move to the neighbouring integer.
      if (op == CMP_GE || op == CMP_LT)
        ival += double(ival) < fval ? 1 : 0;
      else if (op == CMP_LE || op == CMP_GT)
        ival -= double(ival) > fval ? 1 : 0;
      else
        fill = op == CMP_NE ? 255 : 0;
    }
    if (fill < 0 && block > 0) convertAndUnrollScalar(Mat(1, 1, CV_32S, &ival), depth1, sblock, block);
  } else if (haveScalar && block > 0) {
    convertAndUnrollScalar(src2, depth1, sblock, block);
  }

  _dst.create(src1.size(), CV_MAKE_TYPE(CV_8U, cn));
  Mat dst = _dst.getMat().reshape(1);
  src1 = src1.reshape(1);
  if (fill >= 0) {
    dst = Scalar::all(fill);
    return;
  }

  if (!haveScalar) {
    src2 = src2.reshape(1);
    const Mat* arrays[] = {&src1, &src2, &dst};
    uchar* ptrs[3] = {};
    NAryMatIterator it;
    it.init(arrays, nullptr, ptrs, 3);
    for (int p = 0; p < it.nplanes; ++p, ++it) func(ptrs[0], 0, ptrs[1], 0, ptrs[2], 0, Size(it.size, 1), codeArg(op));
    return;
  }

  const Mat* arrays[] = {&src1, &dst};
  uchar* ptrs[2] = {};
  NAryMatIterator it;
  it.init(arrays, nullptr, ptrs, 2);
  for (int p = 0; p < it.nplanes; ++p, ++it) {
    const uchar* pa = ptrs[0];
    uchar* pd = ptrs[1];
    for (size_t j = 0, len = size_t(it.size); j < len;) {
      size_t n = std::min(block, len - j);
      func(pa, 0, sblock, 0, pd, 0, Size(int(n), 1), codeArg(op));
      j += n;
      pa += n * esz;
      pd += n;
    }
  }
}

}  // namespace qor
