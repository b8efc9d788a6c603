/*
 * Checks the array proxies that let one parameter type stand for a matrix, a vector, a vector of
 * vectors or of matrices, a matrix expression, a single number or nothing at all. A test wraps a
 * local object in _InArr or _OutArr, reads or creates through the proxy, and then inspects the
 * wrapped object, which the proxy refers to by pointer and which therefore has to outlive it.
 * Refused calls go through failedCheck, whose result must equal the text of the broken condition
 * character for character, or through outcomeOf, which yields a code and a message. Inside a test
 * the statements build on each other, so sizes, types and reference counts expected late depend on
 * the calls made before them.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::_InArr;
using qor::_OutArr;
using qor::InArr;
using qor::Mat;
using qor::OutArr;
using qor::Point2f;
using qor::Size;
using qortest::failedCheck;
using qortest::outcomeOf;

namespace {

struct ArrTest : qortest::NoPendingError {};

// What an operation sees through its parameter types.
int kindOf(InArr a) { return a.kind(); }
// The proxy is made by implicit conversion at the call, so tests can pass a named matrix as well
// as a temporary header, which lives until the call has returned.
void createOut(OutArr a, int rows, int cols, int type) { a.create(rows, cols, type); }

}  // namespace

TEST_F(ArrTest, MatrixProxy) {
  Mat m = qortest::randomMat(5, 3, CV_32FC1, 3);
  _InArr a(m);
  // The flags word is the kind alone, without fixed bits or type bits, so the type read below has
  // to come from the matrix itself.
  EXPECT_EQ(a.flags, _InArr::MAT);
  EXPECT_EQ(a.kind(), _InArr::MAT);
  // Size takes width before height, so 5 rows of 3 columns compare equal to Size(3, 5).
  EXPECT_EQ(a.size(), Size(3, 5));
  EXPECT_EQ(a.total(), 15u);
  EXPECT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(a.depth(), CV_32F);
  EXPECT_EQ(a.channels(), 1);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(kindOf(m), _InArr::MAT);

  Mat whole = a.getMat();
  EXPECT_EQ(whole.data, m.data);
  // Taking the whole matrix copies the header, not the elements: both headers use one block and
  // the count is m plus whole.
  EXPECT_EQ(*m.refcount, 2);
  Mat row2 = a.getMat(2);
  EXPECT_EQ(row2.rows, 1);
  EXPECT_EQ(row2.data, m.ptr(2));
  EXPECT_TRUE(row2.isSubmatrix());
  // Rows run from 0 to 4, so 5 is the first index refused. INT_MAX is tried as well because a
  // one-row range starting there has an end that does not fit an int, and it must meet the same
  // refusal instead of wrapping.
  EXPECT_EQ(failedCheck([&] { a.getMat(5); }),
            "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows");
  EXPECT_EQ(failedCheck([&] { a.getMat(INT_MAX); }),
            "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows");
  // For a single matrix getMat takes a row index, but size and total accept just a negative index,
  // meaning the whole array, so even 0 is refused.
  EXPECT_EQ(failedCheck([&] { a.size(0); }), "i < 0");
  EXPECT_EQ(failedCheck([&] { a.total(0); }), "i < 0");

  Mat none;
  EXPECT_TRUE(_InArr(none).empty());
}

TEST_F(ArrTest, MatrixOutputCreateAndReuse) {
  Mat m;
  createOut(m, 3, 4, CV_8UC1);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 4);
  EXPECT_TRUE(m.isContinuous());
  // The address is remembered to show reuse: a create with the shape and type the matrix already
  // has must not allocate again, whether the shape comes as rows and columns or as Size(4, 3).
  qor::uchar* data = m.data;
  createOut(m, 3, 4, CV_8UC1);
  EXPECT_EQ(m.data, data);
  _OutArr(m).create(Size(4, 3), CV_8UC1);
  EXPECT_EQ(m.data, data);
  _OutArr(m).create(Size(2, 5), CV_32FC1);
  EXPECT_EQ(m.size(), Size(2, 5));
  EXPECT_EQ(m.type(), CV_32FC1);

  // A temporary sub-matrix header as output: its own shape is kept, another one refused.
  Mat big(4, 4, CV_8UC1);
  createOut(big(qor::Rect(1, 1, 2, 2)), 2, 2, CV_8UC1);
  EXPECT_EQ(failedCheck([&] { createOut(big(qor::Rect(1, 1, 2, 2)), 3, 2, CV_8UC1); }), "!isSubmatrix()");
}

TEST_F(ArrTest, NoArray) {
  const _OutArr& n = qor::noArray();
  // Each call hands out the same object, so an absent argument can be recognised by its address as
  // well as by its kind.
  EXPECT_EQ(&n, &qor::noArray());
  EXPECT_EQ(n.flags, 0);
  EXPECT_EQ(n.obj, nullptr);
  EXPECT_EQ(n.kind(), _InArr::NONE);
  EXPECT_FALSE(n.needed());
  EXPECT_TRUE(n.empty());
  EXPECT_EQ(n.type(), -1);
  // Depth and channels are cut out of type -1, whose bits are all ones. The three depth bits give
  // 7, and the channel bits, which store the count minus one, give 15 + 1 = 16. Neither describes
  // real data.
  EXPECT_EQ(n.depth(), 7);
  EXPECT_EQ(n.channels(), 16);
  EXPECT_EQ(n.size(), Size());
  EXPECT_EQ(n.size(3), Size());
  EXPECT_EQ(n.total(), 0u);
  EXPECT_TRUE(n.getMat().empty());
  // Creating a missing output is an error and not a silent skip, so code with an optional output
  // has to ask needed() first.
  qortest::Outcome o = outcomeOf([&] { n.create(2, 2, CV_8UC1); });
  EXPECT_EQ(o.code, qor::ERR_NULL_POINTER);
  EXPECT_EQ(o.message, "create() called for the missing output array");
  n.release();  // nothing to release
}

TEST_F(ArrTest, MatrixOutputRules) {
  // These are the conditions for a create without a depth mask. Both let a call through when the
  // flag is off or when the request equals what the matrix already has.
  const std::string sizeText = "!fixedSize() || ((Mat*)obj)->size() == Size(cols, rows)";
  const std::string typeText = "!fixedType() || ((Mat*)obj)->type() == mtype";
  Mat m(3, 4, CV_32FC1);
  qor::uchar* data = m.data;
  _OutArr fixed(m);
  // The flags are switched on by hand. They bind this proxy alone: the matrix stays an ordinary
  // one, and a later proxy without them may reshape it.
  fixed.flags |= _InArr::FIXED_SIZE | _InArr::FIXED_TYPE;
  EXPECT_TRUE(fixed.fixedSize());
  EXPECT_TRUE(fixed.fixedType());
  fixed.create(3, 4, CV_32FC1);
  EXPECT_EQ(failedCheck([&] { fixed.create(4, 3, CV_32FC1); }), sizeText);
  EXPECT_EQ(failedCheck([&] { fixed.create(3, 4, CV_64FC1); }), typeText);
  EXPECT_EQ(failedCheck([&] { fixed.create(3, 4, CV_32FC1, 0); }), "i < 0");
  // Release and clear would both change the size, so a fixed size forbids them even though the
  // type would survive.
  EXPECT_EQ(failedCheck([&] { fixed.release(); }), "!fixedSize()");
  EXPECT_EQ(failedCheck([&] { fixed.clear(); }), "!fixedSize()");
  // The refused calls above must leave the matrix untouched, with the same block and the same
  // shape.
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.rows, 3);

  // With a depth mask, a fixed type keeps the matrix's own depth when the channels agree.
  _OutArr typed(m);
  typed.flags |= _InArr::FIXED_TYPE;  // type bits 0: bit 0 of the mask decides
  // The caller asks for 64F but gets the 32F matrix unchanged, so it has to read the type back
  // after the call.
  typed.create(3, 4, CV_64FC1, -1, false, 1);
  EXPECT_EQ(m.type(), CV_32FC1);
  EXPECT_EQ(m.data, data);
  // Three ways to miss the exception: mask 2 has bit 0 clear, two channels do not match one, and 4
  // rows do not match 3. In the first two cases the request must then equal the matrix's own type.
  EXPECT_EQ(failedCheck([&] { typed.create(3, 4, CV_64FC1, -1, false, 2); }), "mtype == m.type()");
  EXPECT_EQ(failedCheck([&] { typed.create(3, 4, CV_32FC2, -1, false, 1); }), "mtype == m.type()");
  EXPECT_EQ(failedCheck([&] { typed.create(4, 4, CV_32FC1, -1, false, 1); }), "m.rows == rows && m.cols == cols");

  // On that path a fixed size alone imposes nothing.
  _OutArr sized(m);
  sized.flags |= _InArr::FIXED_SIZE;
  sized.create(5, 5, CV_8UC1, -1, false, 1);
  EXPECT_EQ(m.size(), Size(5, 5));
}

TEST_F(ArrTest, MatrixOutputMayBeTransposed) {
  Mat m(4, 3, CV_32FC1);
  qor::uchar* data = m.data;
  // The matrix has 4 rows and 3 columns, and 3 rows by 4 columns are requested. With the fifth
  // argument true the flipped shape is good enough, so block and shape stay; the caller must check
  // which way round the result is.
  _OutArr(m).create(3, 4, CV_32FC1, -1, true);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.size(), Size(3, 4));
  _OutArr(m).create(3, 4, CV_32FC1);  // without the permission it is remade
  EXPECT_EQ(m.size(), Size(4, 3));

  // A sub-matrix with gaps is dropped first, then made anew.
  Mat parent(6, 6, CV_8UC1);
  Mat s = parent(qor::Rect(0, 0, 3, 4));
  _OutArr(s).create(3, 4, CV_8UC1, -1, true);
  // Comparing the counter pointers shows that s has left the parent's block. The parent's own
  // count, back at 1 below, shows that the reference was given up and not merely overwritten.
  EXPECT_NE(s.refcount, parent.refcount);
  EXPECT_EQ(s.size(), Size(4, 3));
  EXPECT_FALSE(s.isSubmatrix());
  EXPECT_EQ(*parent.refcount, 1);

  Mat s2 = parent(qor::Rect(0, 0, 3, 4));
  _OutArr fixed(s2);
  fixed.flags |= _InArr::FIXED_TYPE;
  // The sub-matrix has to be dropped before a new one is made, which a fixed type or size does not
  // permit, so the call is refused although the type requested is the same.
  EXPECT_EQ(failedCheck([&] { fixed.create(3, 4, CV_8UC1, -1, true); }), "!fixedType() && !fixedSize()");
}

TEST_F(ArrTest, MatrixRelease) {
  Mat m(4, 3, CV_8UC1);
  qor::uchar* data = m.data;
  _OutArr out(m);
  // Clear goes down to zero rows but keeps the column count and the block, with the end pointer
  // moved back to the start. Release, further down, gives up the block and resets the flags as
  // well.
  out.clear();
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 3);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.dataend, data);
  EXPECT_TRUE(out.empty()) << "no elements, though the block stays";
  EXPECT_EQ(out.total(), 0u);
  out.release();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.flags, 0);
}

TEST_F(ArrTest, MatRef) {
  Mat m(2, 2, CV_8UC1);
  // This is the wrapped object itself, not a second header, so changes made through the reference
  // reach the caller's matrix.
  EXPECT_EQ(&_OutArr(m).getMatRef(), &m);
  std::vector<Point2f> pts(3);
  _OutArr v(pts);
  // Without an index the call needs a single matrix, with one it needs a vector of matrices. A
  // vector of points is neither, so both forms are refused.
  EXPECT_EQ(failedCheck([&] { v.getMatRef(); }), "k == MAT");
  EXPECT_EQ(failedCheck([&] { v.getMatRef(0); }), "k == STD_VECTOR_MAT");
  EXPECT_EQ(failedCheck([&] { _OutArr(m).getMatRef(0); }), "k == STD_VECTOR_MAT");
}

TEST_F(ArrTest, OneNumberAndScalar) {
  double d = 2.5;
  _OutArr a(d);
  // The two top bits are the fixed type and the fixed size, 0x20000 is the MATX kind, and the low
  // 6 is CV_64FC1. A number can be neither resized nor retyped.
  EXPECT_EQ(unsigned(a.flags), 0xc0020006u);
  EXPECT_EQ(a.kind(), _InArr::MATX);
  EXPECT_EQ(a.size(), Size(1, 1));
  EXPECT_EQ(a.type(), CV_64FC1);
  EXPECT_EQ(a.total(), 1u);
  EXPECT_FALSE(a.empty());
  Mat h = a.getMat();
  EXPECT_EQ(h.data, reinterpret_cast<qor::uchar*>(&d));
  // A null counter means the header points at the caller's variable without owning it, so the
  // header must not be used after d is gone.
  EXPECT_EQ(h.refcount, nullptr);
  EXPECT_EQ(h.at<double>(0, 0), 2.5);
  // The temporary 1.0 lives until the end of the whole expression, long enough for the proxy to
  // point at it during the call.
  EXPECT_EQ(kindOf(1.0), _InArr::MATX);
  EXPECT_EQ(failedCheck([&] { a.getMat(0); }), "i < 0");
  EXPECT_EQ(failedCheck([&] { a.size(0); }), "i < 0");

  qor::Scalar s(1, 2, 3, 4);
  _InArr b(s);
  EXPECT_EQ(unsigned(b.flags), 0xc0020006u);
  // A scalar reads as a column: 4 rows by 1 column of doubles.
  EXPECT_EQ(b.size(), Size(1, 4));
  Mat col = b.getMat();
  EXPECT_EQ(col.rows, 4);
  EXPECT_EQ(col.cols, 1);
  EXPECT_EQ(col.type(), CV_64FC1);
  EXPECT_EQ(col.at<double>(3, 0), 4.0);
  qor::vector<Mat> mv;
  // The column is split by rows into four 1 x 1 headers that point into s, so nothing is copied.
  b.getMatVector(mv);
  ASSERT_EQ(mv.size(), 4u);
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(mv[r].size(), Size(1, 1));
    EXPECT_EQ(mv[r].data, reinterpret_cast<qor::uchar*>(&s.val[r]));
  }
}

TEST_F(ArrTest, OneNumberOutputOnlyChecks) {
  // The second half is the mask rule: a different depth is accepted if the request has one channel
  // and the mask holds the bit of the type the number really has.
  const std::string typeText = "mtype == type0 || (CV_GET_CN(mtype) == 1 && ((1 << type0) & fixedDepthMask) != 0)";
  const std::string sizeText =
      "(rows == sz.height && cols == sz.width) || (allowTransposed && rows == sz.width && cols == sz.height)";
  double d = 2.5;
  _OutArr a(d);
  a.create(1, 1, CV_64FC1);
  a.create(Size(1, 1), CV_64FC1);
  // The request is 32F, but the mask has bit 6 set, the code of CV_64F, so the double is accepted
  // as it is. Create writes nothing, which is why d still holds 2.5 afterwards.
  a.create(1, 1, CV_32FC1, -1, false, 1 << CV_64F);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(failedCheck([&] { a.create(1, 2, CV_64FC1); }), sizeText);
  EXPECT_EQ(failedCheck([&] { a.create(1, 1, CV_32FC1); }), typeText);
  EXPECT_EQ(failedCheck([&] { a.create(1, 1, CV_32FC2, -1, false, 1 << CV_64F); }), typeText);
  EXPECT_EQ(failedCheck([&] { a.create(1, 1, CV_64FC1, 0); }), "i < 0");
  EXPECT_EQ(failedCheck([&] { a.release(); }), "!fixedSize()");

  qor::Scalar s;
  _OutArr b(s);
  b.create(4, 1, CV_64FC1);
  // The scalar is 4 x 1, so 1 x 4 fits just when transposing is allowed. A 2 x 2 request also has
  // four elements but matches neither direction and is refused below.
  b.create(1, 4, CV_64FC1, -1, true);
  EXPECT_EQ(failedCheck([&] { b.create(1, 4, CV_64FC1); }), sizeText);
  EXPECT_EQ(failedCheck([&] { b.create(2, 2, CV_64FC1, -1, true); }), sizeText);
  // A mask bit above the 32 type codes a mask holds is never set.
  _OutArr wide(s);
  // Five channels of 64F have the code 6 + 4 * 8 = 38, past the last bit, 31, of an int mask. Even
  // the mask -1, with all its bits set, must then not let another type through.
  wide.flags = (wide.flags & ~CV_MAT_TYPE_MASK) | CV_MAKE_TYPE(CV_64F, 5);
  EXPECT_EQ(failedCheck([&] { wide.create(4, 1, CV_32FC1, -1, false, -1); }), typeText);
}

namespace {

// Names typed cases by the vector's allocator.
struct AllocatorName {
  // The test framework calls this with the position of the type in the list, which is not needed
  // here: the allocator alone tells the two vector types of a list apart, and the names in a list
  // must differ.
  template <typename V>
  static std::string GetName(int) {
    return std::is_same<typename V::allocator_type, std::allocator<typename V::value_type>>::value ? "std" : "fast";
  }
};

// The fixture adds nothing of its own; the vector type reaches the test bodies as TypeParam.
template <typename V>
struct PointVectorTest : ArrTest {};
typedef testing::Types<std::vector<Point2f>, qor::vector<Point2f>> PointVectors;
TYPED_TEST_SUITE(PointVectorTest, PointVectors, AllocatorName);

}  // namespace

TYPED_TEST(PointVectorTest, ReadsTheVector) {
  TypeParam none;
  _InArr e(none);
  // The top bit is the fixed type, 0x30000 the vector kind, and the low 0xd is 13 = 5 + 8, the
  // code of two 32F channels. The bit for a fixed size is clear, since a vector may grow.
  EXPECT_EQ(unsigned(e.flags), 0x8003000du);
  // An empty vector is still one row, of width 0, unlike the absent array, whose size is Size().
  EXPECT_EQ(e.size(), Size(0, 1));
  EXPECT_EQ(e.total(), 0u);
  EXPECT_EQ(e.type(), CV_32FC2);
  EXPECT_TRUE(e.empty());
  Mat nothing = e.getMat();
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(nothing.data, nullptr);
  // A vector of no points, not an untyped matrix.
  EXPECT_EQ(nothing.type(), CV_32FC2);
  EXPECT_EQ(nothing.checkVector(2, CV_32F, true), 0);

  TypeParam pts = {Point2f(1, 2), Point2f(3, 4), Point2f(5, 6)};
  _InArr a(pts);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a.size(), Size(3, 1));
  EXPECT_EQ(a.total(), 3u);
  Mat m = a.getMat();
  EXPECT_EQ(m.size(), Size(3, 1));
  EXPECT_EQ(m.type(), CV_32FC2);
  EXPECT_EQ(m.data, reinterpret_cast<qor::uchar*>(pts.data()));
  // The header borrows the vector's storage without counting, so a resize that reallocates would
  // leave it pointing at freed memory.
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_EQ(failedCheck([&] { a.getMat(0); }), "i < 0");
  EXPECT_EQ(failedCheck([&] { a.size(1); }), "i < 0");

  // The list starts longer than needed and filled with other matrices, to show that it is cut to 3
  // entries and that the old ones are replaced.
  qor::vector<Mat> mv(5, Mat(2, 2, CV_8UC1));
  a.getMatVector(mv);
  ASSERT_EQ(mv.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    // Each point becomes a row of two plain floats, so its y is found at column 1 of a
    // single-channel matrix.
    EXPECT_EQ(mv[j].size(), Size(2, 1));
    EXPECT_EQ(mv[j].type(), CV_32FC1);
    EXPECT_EQ(mv[j].data, reinterpret_cast<qor::uchar*>(&pts[j]));
    EXPECT_EQ(mv[j].at<float>(0, 1), pts[j].y);
  }
}

TYPED_TEST(PointVectorTest, CreateResizes) {
  const std::string typeText =
      "mtype == type0 || (CV_GET_CN(mtype) == CV_GET_CN(type0) && ((1 << type0) & fixedDepthMask) != 0)";
  TypeParam pts = {Point2f(1, 2), Point2f(3, 4)};
  _OutArr a(pts);
  // The side that is not 1 gives the length, whichever one it is: 5 x 1, 1 x 3 and Size(4, 1) make
  // 5, 3 and 4 points. Growing keeps the old points and sets the new ones to zero.
  a.create(5, 1, CV_32FC2);
  ASSERT_EQ(pts.size(), 5u);
  EXPECT_EQ(pts[1], Point2f(3, 4));
  for (int j = 2; j < 5; ++j) EXPECT_EQ(pts[j], Point2f(0, 0)) << j;
  a.create(1, 3, CV_32FC2);
  EXPECT_EQ(pts.size(), 3u);
  a.create(Size(4, 1), CV_32FC2);
  EXPECT_EQ(pts.size(), 4u);
  EXPECT_EQ(failedCheck([&] { a.create(2, 3, CV_32FC2); }), "rows == 1 || cols == 1 || rows*cols == 0");
  // 65536 * 65536 is 2 to the power 32, which becomes 0 when cut to 32 bits. The request must not
  // pass for an empty one because of that.
  EXPECT_EQ(failedCheck([&] { a.create(65536, 65536, CV_32FC2); }), "rows == 1 || cols == 1 || rows*cols == 0");
  // The full mask does not help when the channel counts differ, 1 against 2. The next two calls
  // have the right count but no mask, or a mask with bit 12 where the vector's own type code is
  // 13.
  EXPECT_EQ(failedCheck([&] { a.create(4, 1, CV_32FC1, -1, false, -1); }), typeText);
  EXPECT_EQ(failedCheck([&] { a.create(4, 1, CV_MAKE_TYPE(CV_64F, 2)); }), typeText);
  EXPECT_EQ(failedCheck([&] { a.create(4, 1, CV_MAKE_TYPE(CV_64F, 2), -1, false, 1 << 12); }), typeText);
  EXPECT_EQ(failedCheck([&] { a.create(4, 1, CV_32FC2, 0); }), "i < 0");
  EXPECT_EQ(pts.size(), 4u);
  a.create(6, 1, CV_MAKE_TYPE(CV_64F, 2), -1, false, 1 << 13);  // stays a vector of float points
  EXPECT_EQ(pts.size(), 6u);
  EXPECT_EQ(a.type(), CV_32FC2);
  // No rows means length 0 even though 7 columns are named, so the vector is emptied and not
  // refused.
  a.create(0, 7, CV_32FC2);
  EXPECT_TRUE(pts.empty());

  _OutArr fixed(pts);
  fixed.flags |= _InArr::FIXED_SIZE;
  // The vector is empty here, so a fixed size accepts 1 x 0 and refuses a length of 2. The
  // condition divides a byte count by the element size, since the element type is not known at
  // that point.
  fixed.create(1, 0, CV_32FC2);
  EXPECT_EQ(failedCheck([&] { fixed.create(2, 1, CV_32FC2); }), "!fixedSize() || len == ((vector<uchar>*)v)->size() / esz");
}

TYPED_TEST(PointVectorTest, ReleaseEmpties) {
  TypeParam pts(4);
  // For a vector both calls end with no elements, while a matrix keeps its column count after
  // clear.
  _OutArr(pts).release();
  EXPECT_TRUE(pts.empty());
  pts.resize(2);
  _OutArr(pts).clear();
  EXPECT_TRUE(pts.empty());
}

TEST_F(ArrTest, VectorElementTypes) {
  std::vector<qor::uchar> u8(3);
  std::vector<qor::schar> s8;
  std::vector<qor::ushort> u16;
  std::vector<short> s16;
  qor::vector<int> s32;
  std::vector<float> f32;
  std::vector<double> f64(2);
  std::vector<qor::Point> pi;
  std::vector<qor::Point2d> pd;
  // The proxies point at the vectors above. Most of these are empty, which is enough: the type is
  // taken from the element type during conversion and not from any element.
  struct Case {
    _InArr a;
    int type;
  } cases[] = {
      {u8, CV_8UC1},
      {s8, CV_8SC1},
      {u16, CV_MAKE_TYPE(CV_16U, 1)},
      {s16, CV_MAKE_TYPE(CV_16S, 1)},
      {s32, CV_MAKE_TYPE(CV_32S, 1)},
      {f32, CV_32FC1},
      {f64, CV_64FC1},
      {pi, CV_MAKE_TYPE(CV_32S, 2)},
      {pd, CV_MAKE_TYPE(CV_64F, 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.a.flags, _InArr::FIXED_TYPE | _InArr::STD_VECTOR | c.type);
    EXPECT_EQ(c.a.type(), c.type);
  }
  EXPECT_EQ(_InArr(u8).getMat().size(), Size(3, 1));
  EXPECT_EQ(kindOf(f64), _InArr::STD_VECTOR);

  // Only element sizes the resizing knows are accepted, checked before anything changes.
  _OutArr wide(f64);
  // The flags are forged to claim three doubles per element, 3 * 8 = 24 bytes. The vector must
  // still have 2 elements after the refusal, so the element size has to be looked at before the
  // resize.
  wide.flags = _InArr::FIXED_TYPE | _InArr::STD_VECTOR | CV_MAKE_TYPE(CV_64F, 3);
  qortest::Outcome o = outcomeOf([&] { wide.create(3, 1, CV_MAKE_TYPE(CV_64F, 3)); });
  EXPECT_EQ(o.code, qor::ERR_BAD_ARGUMENT);
  EXPECT_EQ(o.message, "vectors with element size 24 are not supported. Please, modify OutArr::create()");
  EXPECT_EQ(f64.size(), 2u);
}

TEST_F(ArrTest, VectorOfVectors) {
  std::vector<qor::vector<int>> vv = {{1, 2, 3}, {}, {4}};
  _OutArr a(vv);
  EXPECT_EQ(a.flags, _InArr::FIXED_TYPE | _InArr::STD_VECTOR_VECTOR | CV_MAKE_TYPE(CV_32S, 1));
  // Without an index the outer vector is described, one column per inner vector; with an index it
  // is that inner vector, of length 3, 0 or 1.
  EXPECT_EQ(a.size(), Size(3, 1));
  EXPECT_EQ(a.size(0), Size(3, 1));
  EXPECT_EQ(a.size(1), Size(0, 1));
  EXPECT_EQ(a.total(), 3u);
  EXPECT_EQ(a.total(2), 1u);
  EXPECT_EQ(a.type(), CV_MAKE_TYPE(CV_32S, 1));
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(failedCheck([&] { a.size(3); }), "i < (int)vv.size()");
  // A call without an index passes a negative one, and it is refused because inner vectors of
  // different lengths do not form one matrix.
  EXPECT_EQ(failedCheck([&] { a.getMat(); }), "0 <= i && i < (int)vv.size()");
  EXPECT_EQ(failedCheck([&] { a.getMat(3); }), "0 <= i && i < (int)vv.size()");
  Mat m0 = a.getMat(0);
  EXPECT_EQ(m0.size(), Size(3, 1));
  EXPECT_EQ(m0.data, reinterpret_cast<qor::uchar*>(vv[0].data()));
  EXPECT_TRUE(a.getMat(1).empty());

  qor::vector<Mat> mv;
  a.getMatVector(mv);
  ASSERT_EQ(mv.size(), 3u);
  EXPECT_EQ(mv[0].at<int>(0, 2), 3);
  EXPECT_EQ(mv[1].total(), 0u);
  EXPECT_EQ(mv[2].at<int>(0, 0), 4);

  // Without an index the outer vector is resized: old inner vectors keep their contents and the
  // added ones are empty.
  a.create(5, 1, CV_MAKE_TYPE(CV_32S, 1));
  ASSERT_EQ(vv.size(), 5u);
  EXPECT_EQ(vv[0], (qor::vector<int>{1, 2, 3}));
  EXPECT_TRUE(vv[4].empty());
  // With an index the inner vector is resized instead, so {1, 2, 3} is cut to {1, 2}, and the
  // empty one at 4 grows below to four zeros.
  a.create(1, 2, CV_MAKE_TYPE(CV_32S, 1), 0);
  EXPECT_EQ(vv[0], (qor::vector<int>{1, 2}));
  a.create(4, 1, CV_MAKE_TYPE(CV_32S, 1), 4);
  EXPECT_EQ(vv[4], (qor::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(failedCheck([&] { a.create(1, 1, CV_MAKE_TYPE(CV_32S, 1), 5); }), "i < (int)vv.size()");
  EXPECT_EQ(failedCheck([&] { a.create(2, 2, CV_MAKE_TYPE(CV_32S, 1), 0); }),
            "rows == 1 || cols == 1 || rows*cols == 0");
  _OutArr fixed(vv);
  fixed.flags |= _InArr::FIXED_SIZE;
  // A fixed size without an index is compared with the outer count, here 4 against 5.
  EXPECT_EQ(failedCheck([&] { fixed.create(4, 1, CV_MAKE_TYPE(CV_32S, 1)); }), "!fixedSize() || len == vv.size()");

  a.release();
  EXPECT_TRUE(vv.empty());
  EXPECT_GE(vv.capacity(), 5u) << "the outer storage stays";
  EXPECT_EQ(a.size(), Size());
  EXPECT_TRUE(a.empty());
}

TEST_F(ArrTest, LongestOneDimensionalShapes) {
  // A length of INT_MAX (1 x INT_MAX or INT_MAX x 1) is computed without overflow; a fixed size
  // refuses it before anything is allocated.
  std::vector<qor::uchar> bytes(2);
  std::vector<std::vector<int>> rows(2);
  std::vector<Mat> mats(2);
  struct Case {
    _OutArr out;
    int type;
    const char* text;
  } cases[] = {
      {bytes, CV_8UC1, "!fixedSize() || len == ((vector<uchar>*)v)->size() / esz"},
      {rows, CV_MAKE_TYPE(CV_32S, 1), "!fixedSize() || len == vv.size()"},
      {mats, CV_8UC1, "!fixedSize() || len == len0"},
  };
  for (Case& c : cases) {
    // The flag has to be set before create is called, or a length of INT_MAX would really be
    // allocated. Adding the two sides first would overflow at 1 + INT_MAX, so the length must be
    // found without that sum.
    c.out.flags |= _InArr::FIXED_SIZE;
    EXPECT_EQ(failedCheck([&] { c.out.create(1, INT_MAX, c.type); }), c.text);
    EXPECT_EQ(failedCheck([&] { c.out.create(INT_MAX, 1, c.type); }), c.text);
  }
  EXPECT_EQ(bytes.size(), 2u);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(mats.size(), 2u);
}

namespace {

template <typename V>
struct MatVectorTest : ArrTest {};
typedef testing::Types<std::vector<Mat>, qor::vector<Mat>> MatVectors;
TYPED_TEST_SUITE(MatVectorTest, MatVectors, AllocatorName);

}  // namespace

TYPED_TEST(MatVectorTest, ReadsAndCreates) {
  TypeParam v;
  _OutArr a(v);
  // No type bits and no fixed type here: every matrix in the vector may have a type of its own.
  EXPECT_EQ(a.flags, _InArr::STD_VECTOR_MAT);
  EXPECT_EQ(a.size(), Size());
  EXPECT_TRUE(a.empty());
  // Without an index the type is that of matrix 0, which an empty vector does not have.
  EXPECT_EQ(failedCheck([&] { a.type(); }), "i < (int)vv.size()");

  // Without an index create sets how many matrices there are and leaves them empty. With index 2
  // it makes that one matrix, where any shape is allowed and not just a row or a column.
  a.create(4, 1, CV_8UC1);
  ASSERT_EQ(v.size(), 4u);
  for (const Mat& m : v) EXPECT_TRUE(m.empty());
  a.create(2, 3, CV_32FC1, 2);
  EXPECT_EQ(v[2].size(), Size(3, 2));
  EXPECT_EQ(v[2].type(), CV_32FC1);
  EXPECT_EQ(failedCheck([&] { a.create(2, 3, CV_32FC1, 4); }), "i < (int)v.size()");
  EXPECT_EQ(failedCheck([&] { a.create(2, 3, CV_32FC1); }), "rows == 1 || cols == 1 || rows*cols == 0");

  EXPECT_EQ(a.size(), Size(4, 1));
  EXPECT_EQ(a.size(2), Size(3, 2));
  EXPECT_EQ(a.total(), 4u);
  EXPECT_EQ(a.total(2), 6u);
  EXPECT_EQ(a.type(2), CV_32FC1);
  EXPECT_EQ(a.type(), CV_8UC1) << "the type of matrix 0";
  EXPECT_EQ(failedCheck([&] { a.size(4); }), "i < (int)vv.size()");
  EXPECT_EQ(failedCheck([&] { a.total(4); }), "i < (int)vv.size()");
  EXPECT_EQ(failedCheck([&] { a.type(4); }), "i < (int)vv.size()");

  Mat m2 = a.getMat(2);
  EXPECT_EQ(m2.data, v[2].data);
  EXPECT_EQ(*v[2].refcount, 2);
  EXPECT_EQ(failedCheck([&] { a.getMat(); }), "0 <= i && i < (int)v.size()");
  EXPECT_EQ(&a.getMatRef(2), &v[2]);
  EXPECT_EQ(failedCheck([&] { a.getMatRef(4); }), "i < (int)v.size()");

  qor::vector<Mat> mv;
  a.getMatVector(mv);
  ASSERT_EQ(mv.size(), 4u);
  EXPECT_EQ(mv[2].data, v[2].data);
  // The three references are v[2] itself, m2 and mv[2].
  EXPECT_EQ(*v[2].refcount, 3);

  // Element i may keep a transposed shape.
  v[1].create(4, 3, CV_8UC1);
  qor::uchar* data = v[1].data;
  a.create(3, 4, CV_8UC1, 1, true);
  EXPECT_EQ(v[1].data, data);

  a.create(1, 2, CV_8UC1);  // dropped matrices are released
  EXPECT_EQ(v.size(), 2u);
  // Cutting the vector to two entries destroys v[2], so the count falls from 3 to 2, for m2 and
  // mv[2]. The release that follows finds just the two kept matrices and does not change it.
  EXPECT_EQ(*m2.refcount, 2);
  a.release();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(*m2.refcount, 2);
}

TYPED_TEST(MatVectorTest, FixedFlags) {
  TypeParam v(1);
  _OutArr typed(v);
  // Here the type sits in the flags next to the fixed bit, and matrices added by create take it
  // even while they are empty.
  typed.flags |= _InArr::FIXED_TYPE | CV_32FC1;
  typed.create(3, 1, CV_32FC1);
  EXPECT_EQ(v[0].type(), CV_8UC1) << "existing matrices keep their type";
  EXPECT_EQ(v[1].type(), CV_32FC1);
  EXPECT_EQ(v[2].type(), CV_32FC1);
  EXPECT_TRUE(v[2].empty());

  // A fixed type lets element i be made only at its own shape and channel count.
  v[1].create(2, 2, CV_32FC1);
  // Bit 5 of the mask is the depth CV_32F, so a request for 64F accepts the 32F matrix already
  // there. Without the mask the types would have to be equal.
  typed.create(2, 2, CV_64FC1, 1, false, 1 << CV_32F);
  EXPECT_EQ(v[1].type(), CV_32FC1);
  EXPECT_EQ(failedCheck([&] { typed.create(2, 2, CV_64FC1, 1); }), "mtype == m.type()");
  EXPECT_EQ(failedCheck([&] { typed.create(2, 3, CV_32FC1, 1); }),
            "CV_GET_CN(mtype) == m.channels() && m.rows == rows && m.cols == cols");

  _OutArr sized(v);
  sized.flags |= _InArr::FIXED_SIZE;
  // The count of 3 agrees, so the fixed size is satisfied; the type in the request plays no part
  // in that check.
  sized.create(1, 3, CV_8UC1);
  EXPECT_EQ(failedCheck([&] { sized.create(1, 4, CV_8UC1); }), "!fixedSize() || len == len0");
  EXPECT_EQ(failedCheck([&] { sized.release(); }), "!fixedSize()");
  EXPECT_EQ(v.size(), 3u);
}

namespace {

// Evaluates to a matrix of the first operand's shape and type holding alpha + 10 r + c.
struct CountingOp : qor::MatOp {
  // Mutable because assign is const. The count shows when the expression is really evaluated and
  // how often.
  mutable int assigned = 0;
  bool elementWise(const qor::MatExpr&) const override { return true; }
  void assign(const qor::MatExpr& e, Mat& m, int type) const override {
    ++assigned;
    // The operation is expected to receive an empty target and type -1, meaning the type of the
    // expression itself.
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(type, -1);
    m.create(e.a.rows, e.a.cols, type < 0 ? e.a.type() : type);
    for (int r = 0; r < m.rows; ++r)
      for (int c = 0; c < m.cols; ++c) m.at<float>(r, c) = float(e.alpha + 10 * r + c);
  }
};

}  // namespace

TEST_F(ArrTest, ExpressionProxy) {
  CountingOp op;
  // The expression keeps a pointer to op, so op is declared first and outlives it. The 0.5 is
  // alpha, the base value of the generated elements.
  qor::MatExpr e(&op, 0, Mat(2, 3, CV_32FC1), Mat(), Mat(), 0.5, 0, qor::Scalar());
  _InArr a(e);
  EXPECT_EQ(a.flags, _InArr::EXPR);
  EXPECT_EQ(a.size(), Size(3, 2));
  EXPECT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(a.total(), 6u);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(op.assigned, 0) << "size and type do not evaluate";

  Mat m = a.getMat();
  EXPECT_EQ(op.assigned, 1);
  EXPECT_EQ(m.size(), Size(3, 2));
  // Row 1, column 2 is 0.5 + 10 * 1 + 2 = 12.5.
  EXPECT_EQ(m.at<float>(1, 2), 12.5f);
  EXPECT_EQ(failedCheck([&] { a.getMat(0); }), "i < 0");
  EXPECT_EQ(failedCheck([&] { a.size(0); }), "i < 0");

  qor::vector<Mat> mv;
  a.getMatVector(mv);
  // The result is not remembered: this second read evaluates the expression again.
  EXPECT_EQ(op.assigned, 2);
  ASSERT_EQ(mv.size(), 2u);
  EXPECT_EQ(mv[1].at<float>(0, 0), 10.5f);
  EXPECT_EQ(*mv[0].refcount, 2) << "rows share the evaluated block, the temporary is gone";

  // An expression is never an output.
  _OutArr out;
  // The proxy is put together by hand, kind and pointer, to reach the output calls with an
  // expression.
  out.flags = _InArr::EXPR;
  out.obj = &e;
  EXPECT_EQ(outcomeOf([&] { out.create(2, 3, CV_32FC1); }).code, qor::ERR_NOT_IMPLEMENTED);
  EXPECT_EQ(outcomeOf([&] { out.release(); }).code, qor::ERR_NOT_IMPLEMENTED);

  qor::MatExpr none;
  _InArr n(none);
  EXPECT_EQ(n.size(), Size());
  EXPECT_EQ(n.type(), -1);
  // Emptiness is not evaluated either, so an expression without an operation is reported as not
  // empty although the matrix taken from it is.
  EXPECT_FALSE(n.empty());
  EXPECT_TRUE(n.getMat().empty());
}

TEST_F(ArrTest, ExpressionShapeComesFromTheFirstOperandWithData) {
  CountingOp op;
  Mat hdr;  // a shape without data does not count
  hdr.create(0, 7, CV_8UC1);
  // The rows in turn: the first operand has data and decides; the first is a mere shape, so the
  // second decides although the third has data too; just the third has data; none has any, and the
  // last operand's shape and type are used as they are, Size(7, 0).
  struct Case {
    Mat a, b, c;
    Size size;
    int type;
  } cases[] = {
      {Mat(2, 3, CV_32FC1), Mat(4, 5, CV_8UC1), Mat(), Size(3, 2), CV_32FC1},
      {hdr, Mat(4, 5, CV_8UC1), Mat(1, 1, CV_64FC1), Size(5, 4), CV_8UC1},
      {Mat(), Mat(), Mat(1, 6, CV_64FC1), Size(6, 1), CV_64FC1},
      {Mat(), Mat(), hdr, Size(7, 0), CV_8UC1},
  };
  for (const Case& c : cases) {
    qor::MatExpr e(&op, 0, c.a, c.b, c.c, 1, 1, qor::Scalar());
    EXPECT_EQ(e.size(), c.size);
    EXPECT_EQ(e.type(), c.type);
  }
}

TEST_F(ArrTest, MatrixAndAbsentArraysAsVectors) {
  Mat m = qortest::randomMat(3, 4, CV_MAKE_TYPE(CV_16S, 2), 11);
  qor::vector<Mat> mv(6, Mat(1, 1, CV_8UC1));
  // The six entries share one block, and this extra header is the seventh reference. A count of 1
  // later shows that all six entries let go.
  Mat shared = mv[0];
  _InArr(m).getMatVector(mv);
  ASSERT_EQ(mv.size(), 3u);
  EXPECT_EQ(*shared.refcount, 1) << "replaced entries dropped their references";
  for (int r = 0; r < 3; ++r) {
    EXPECT_EQ(mv[r].size(), Size(4, 1));
    EXPECT_EQ(mv[r].type(), m.type());
    EXPECT_EQ(mv[r].data, m.ptr(r));
    // Rows of a plain matrix are borrowed without counting, so m must outlive them. Rows of an
    // evaluated expression are counted, because nothing else keeps their block alive.
    EXPECT_EQ(mv[r].refcount, nullptr);
  }
  EXPECT_EQ(*m.refcount, 1);
  // An absent array counts as an empty list, so entries left from the call before are removed.
  qor::noArray().getMatVector(mv);
  EXPECT_TRUE(mv.empty());
}

TEST_F(ArrTest, UnknownKindIsRefused) {
  Mat m(2, 2, CV_8UC1);
  _OutArr a(m);
  // The whole flags word is overwritten with a kind that none of the calls handles, so the fixed
  // bits cannot cause an earlier refusal.
  a.flags = 0x70000;
  qor::vector<Mat> mv;
  for (auto call : std::vector<std::function<void()>>{
           [&] { a.getMat(); }, [&] { a.getMatVector(mv); }, [&] { a.create(1, 1, CV_8UC1); },
           [&] { a.release(); }}) {
    qortest::Outcome o = outcomeOf(call);
    EXPECT_EQ(o.code, qor::ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(o.message, "");
  }
  // Questions about size, type and emptiness do not fail for an unknown kind but answer as they do
  // for an absent array.
  EXPECT_EQ(a.size(), Size());
  EXPECT_EQ(a.type(), -1);
  EXPECT_TRUE(a.empty());
  EXPECT_FALSE(m.empty());

  double d = 1;
  _OutArr resizable(d);
  // With the size no longer fixed, release gets past its first check and must then be refused
  // because of the kind.
  resizable.flags &= ~_InArr::FIXED_SIZE;
  EXPECT_EQ(outcomeOf([&] { resizable.release(); }).code, qor::ERR_NOT_IMPLEMENTED);
}
