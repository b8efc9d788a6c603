// The public element-wise operations through their block drivers: layouts (whole data, planes,
// blocks, in place, masks, scalars), output and working depths, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "arithm_ops_check.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/arithm_kernels.hpp"
#include "quv/test/mat_fixtures.hpp"

namespace {

using opcheck::filled;
using opcheck::masked;
using opcheck::perValue;
using opcheck::randomMask;
using opcheck::zeros;
using qor::Mat;
using qor::Scalar;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::randomMat;

// Element-wise operations whose result has the operands' type and whose kernels give every value
// the same result wherever it falls.
struct SameTypeOp {
  const char* name;
  qor::BinaryFunc kernel(int depth) const { return bytes ? tab[0] : tab[depth]; }
  const qor::BinaryFunc* tab;
  bool bytes;   // bitwise: one byte kernel for every depth
  bool unary;   // reads src1 only
  bool masked;  // takes a mask
  // Scalar operand: none; a number (first value only); or a Scalar given either first or second.
  enum { none, number, either, second } scalar;
  void (*arrays)(const Mat& a, const Mat& b, Mat& d, const Mat& mask);
  void (*withScalar)(const Mat& a, const Scalar& s, bool first, Mat& d, const Mat& mask);
  Scalar value;  // the scalar used
};

const qor::BinaryFunc kAnd[] = {qor::and8u}, kOr[] = {qor::or8u}, kXor[] = {qor::xor8u}, kNot[] = {qor::not8u};

const SameTypeOp kOps[] = {
    {"add", qor::addTab, false, false, true, SameTypeOp::either,
     [](const Mat& a, const Mat& b, Mat& d, const Mat& m) { qor::add(a, b, d, m); },
     [](const Mat& a, const Scalar& s, bool first, Mat& d, const Mat& m) {
       first ? qor::add(s, a, d, m) : qor::add(a, s, d, m);
     },
     Scalar(5, 100, 7, 120)},
    {"subtract", qor::subTab, false, false, true, SameTypeOp::either,
     [](const Mat& a, const Mat& b, Mat& d, const Mat& m) { qor::subtract(a, b, d, m); },
     [](const Mat& a, const Scalar& s, bool first, Mat& d, const Mat& m) {
       first ? qor::subtract(s, a, d, m) : qor::subtract(a, s, d, m);
     },
     Scalar(5, 100, 7, 120)},
    {"absdiff", qor::absdiffTab, false, false, false, SameTypeOp::either,
     [](const Mat& a, const Mat& b, Mat& d, const Mat&) { qor::absdiff(a, b, d); },
     [](const Mat& a, const Scalar& s, bool first, Mat& d, const Mat&) {
       first ? qor::absdiff(s, a, d) : qor::absdiff(a, s, d);
     },
     Scalar(5, 100, 7, 120)},
    {"max", qor::maxTab, false, false, false, SameTypeOp::number,
     [](const Mat& a, const Mat& b, Mat& d, const Mat&) { qor::max(a, b, d); },
     [](const Mat& a, const Scalar& s, bool, Mat& d, const Mat&) { qor::max(a, s[0], d); }, Scalar(100.5)},
    {"min", qor::minTab, false, false, false, SameTypeOp::number,
     [](const Mat& a, const Mat& b, Mat& d, const Mat&) { qor::min(a, b, d); },
     [](const Mat& a, const Scalar& s, bool, Mat& d, const Mat&) { qor::min(a, s[0], d); }, Scalar(-40000.5)},
    {"bitwise_and", kAnd, true, false, true, SameTypeOp::either,
     [](const Mat& a, const Mat& b, Mat& d, const Mat& m) { qor::bitwise_and(a, b, d, m); },
     [](const Mat& a, const Scalar& s, bool first, Mat& d, const Mat& m) {
       first ? qor::bitwise_and(s, a, d, m) : qor::bitwise_and(a, s, d, m);
     },
     Scalar(300.7, -2.5, 1e10, 0.3)},
    {"bitwise_or", kOr, true, false, true, SameTypeOp::second,
     [](const Mat& a, const Mat& b, Mat& d, const Mat& m) { qor::bitwise_or(a, b, d, m); },
     [](const Mat& a, const Scalar& s, bool, Mat& d, const Mat& m) { qor::bitwise_or(a, s, d, m); },
     Scalar(-1, 77, 3.5, -1e10)},
    {"bitwise_xor", kXor, true, false, true, SameTypeOp::second,
     [](const Mat& a, const Mat& b, Mat& d, const Mat& m) { qor::bitwise_xor(a, b, d, m); },
     [](const Mat& a, const Scalar& s, bool, Mat& d, const Mat& m) { qor::bitwise_xor(a, s, d, m); },
     Scalar(0.5, 65535, -129, 2)},
    {"bitwise_not", kNot, true, true, true, SameTypeOp::none,
     [](const Mat& a, const Mat&, Mat& d, const Mat& m) { qor::bitwise_not(a, d, m); }, nullptr, Scalar()},
};

// What the operation gives for src1 a and src2 b (b ignored when unary), b standing for the scalar
// when given first.
Mat expected(const SameTypeOp& op, const Mat& a, const Mat& b, bool scalarFirst = false) {
  qor::BinaryFunc f = op.kernel(a.depth());
  const Mat& second = op.unary ? a : b;
  return scalarFirst ? perValue(f, second, a, a.type(), op.bytes) : perValue(f, a, second, a.type(), op.bytes);
}

std::string label(const SameTypeOp& op, int depth, int cn, const char* layout) {
  return std::string(op.name) + " depth " + std::to_string(depth) + " cn " + std::to_string(cn) + " " + layout;
}

// Two arrays, continuous: one kernel call over everything.
TEST(ElementwiseOps, ContinuousArraysMatchValueByValue) {
  for (const SameTypeOp& op : kOps)
    for (int depth = CV_8U; depth <= CV_64F; ++depth)
      for (int cn : {1, 3}) {
        SCOPED_TRACE(label(op, depth, cn, "continuous"));
        int type = CV_MAKE_TYPE(depth, cn);
        Mat a = randomMat(3, 41, type, 1), b = randomMat(3, 41, type, 2), d;
        op.arrays(a, b, d, Mat());
        EXPECT_TRUE(matEqual(d, expected(op, a, b)));
      }
}

// Sub-matrices walked row by row; nothing outside the output region is written.
TEST(ElementwiseOps, SubmatricesMatchAndStayInTheirRegion) {
  for (const SameTypeOp& op : kOps)
    for (int depth = CV_8U; depth <= CV_64F; ++depth)
      for (int cn : {1, 4}) {
        SCOPED_TRACE(label(op, depth, cn, "sub-matrix"));
        int type = CV_MAKE_TYPE(depth, cn);
        qor::Rect roi(2, 1, 33, 4);
        Mat pa = randomMat(6, 37, type, 3), pb = randomMat(7, 40, type, 4), pd = randomMat(5, 36, type, 5);
        Mat before;
        pd.copyTo(before);
        Mat a = pa(roi), b = pb(roi), d = pd(roi);
        op.arrays(a, b, d, Mat());
        Mat want = expected(op, a, b);
        EXPECT_TRUE(matEqual(d, want));
        EXPECT_EQ(d.data, pd.ptr(1) + 2 * pd.elemSize()) << "the region was re-created";
        Mat restored = pd;
        Mat region = before(roi);
        for (int y = 0; y < roi.height; ++y)
          std::memcpy(restored.ptr(y + 1) + 2 * pd.elemSize(), region.ptr(y), roi.width * pd.elemSize());
        EXPECT_TRUE(matEqual(restored, before)) << "written outside the region";
      }
}

// dst == src1 (and src2 for the binary kernels).
TEST(ElementwiseOps, InPlaceMatchesSeparateOutput) {
  for (const SameTypeOp& op : kOps)
    for (int depth = CV_8U; depth <= CV_64F; ++depth) {
      SCOPED_TRACE(label(op, depth, 2, "in place"));
      int type = CV_MAKE_TYPE(depth, 2);
      Mat a = randomMat(4, 45, type, 6), b = randomMat(4, 45, type, 7);
      Mat want = expected(op, a, b);
      Mat d;
      a.copyTo(d);
      op.arrays(d, b, d, Mat());
      EXPECT_TRUE(matEqual(d, want)) << "dst == src1";
      if (!op.unary) {
        b.copyTo(d);
        op.arrays(a, d, d, Mat());
        EXPECT_TRUE(matEqual(d, want)) << "dst == src2";
      }
    }
}

// Masks over several blocks: a new output (also a header with the shape and no data) reads 0
// where the mask is 0, an existing one keeps its values; 8S masks count as well.
TEST(ElementwiseOps, MaskedBlocksWriteOnlySelectedElements) {
  for (const SameTypeOp& op : kOps) {
    if (!op.masked) continue;
    for (int depth = CV_8U; depth <= CV_64F; ++depth)
      for (int cn : {1, 3}) {
        SCOPED_TRACE(label(op, depth, cn, "masked"));
        int type = CV_MAKE_TYPE(depth, cn);
        Mat a = randomMat(3, 700, type, 8), b = randomMat(3, 700, type, 9);
        Mat mask = randomMask(3, 700, 10, cn == 1 ? CV_8UC1 : CV_8SC1);
        Mat want = expected(op, a, b);

        Mat fresh;
        op.arrays(a, b, fresh, mask);
        EXPECT_TRUE(matEqual(fresh, masked(want, mask, zeros(3, 700, type)))) << "new output";
        Mat shapeOnly(3, 700, type, nullptr);
        op.arrays(a, b, shapeOnly, mask);
        EXPECT_TRUE(matEqual(shapeOnly, masked(want, mask, zeros(3, 700, type)))) << "header without data";

        Mat old = randomMat(3, 700, type, 11), kept;
        old.copyTo(kept);
        op.arrays(a, b, kept, mask);
        EXPECT_TRUE(matEqual(kept, masked(want, mask, old))) << "existing output";

        // A mask that is a sub-matrix is walked row by row.
        Mat bigMask = randomMask(5, 710, 12);
        Mat subMask = bigMask(qor::Rect(4, 1, 700, 3));
        old.copyTo(kept);
        op.arrays(a, b, kept, subMask);
        EXPECT_TRUE(matEqual(kept, masked(want, subMask, old))) << "sub-matrix mask";
      }
  }
}

// Scalars of 1 to 4 channels, in either position, over several blocks and over rows of a
// sub-matrix, with and without a mask.
TEST(ElementwiseOps, ScalarOperandsMatchValueByValue) {
  for (const SameTypeOp& op : kOps) {
    if (op.scalar == SameTypeOp::none) continue;
    for (int depth = CV_8U; depth <= CV_64F; ++depth)
      for (int cn = 1; cn <= 4; ++cn) {
        int type = CV_MAKE_TYPE(depth, cn);
        Scalar v = op.scalar == SameTypeOp::number ? Scalar::all(op.value[0]) : op.value;
        Mat big = randomMat(3, 700, type, 13);
        Mat parent = randomMat(5, 50, type, 14);
        Mat sub = parent(qor::Rect(3, 1, 41, 4));
        for (const Mat& a : {big, sub})
          for (bool first : {false, true}) {
            if (first && op.scalar != SameTypeOp::either) continue;
            SCOPED_TRACE(label(op, depth, cn, first ? "scalar first" : "scalar second") +
                         (a.isContinuous() ? " continuous" : " sub-matrix"));
            Mat s = filled(a.rows, a.cols, type, v);
            Mat want = expected(op, a, s, first);
            Mat d;
            op.withScalar(a, v, first, d, Mat());
            EXPECT_TRUE(matEqual(d, want));
            if (op.masked) {
              Mat mask = randomMask(a.rows, a.cols, 15), md;
              op.withScalar(a, v, first, md, mask);
              EXPECT_TRUE(matEqual(md, masked(want, mask, zeros(a.rows, a.cols, type)))) << "masked";
            }
          }
      }
  }
}

}  // namespace

namespace {

// Arrays without elements give outputs without elements, with or without a scalar or a mask.
TEST(ElementwiseOps, EmptyArraysGiveEmptyOutputs) {
  Mat e, d = matOf<qor::uchar>(1, 1, {7});
  qor::add(e, e, d);
  EXPECT_TRUE(d.empty());
  d = matOf<qor::uchar>(1, 1, {7});
  qor::add(e, 5.0, d, qor::noArray(), CV_16S);
  EXPECT_TRUE(d.empty());
  EXPECT_EQ(d.type(), CV_MAKE_TYPE(CV_16S, 1));
  qor::bitwise_xor(Scalar(1, 2), Mat(0, 4, CV_32FC1), d);
  EXPECT_EQ(d.size(), qor::Size(4, 0));
  qor::multiply(e, 2.0, d);
  EXPECT_TRUE(d.empty());
  qor::compare(e, 300.0, d, qor::CMP_LT);
  EXPECT_TRUE(d.empty());
}

}  // namespace
