#include <gtest/gtest.h>

#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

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

struct ArrTest : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }
};

// What an operation sees through its parameter types.
int kindOf(InArr a) { return a.kind(); }
void createOut(OutArr a, int rows, int cols, int type) { a.create(rows, cols, type); }

}  // namespace

TEST_F(ArrTest, MatrixProxy) {
  Mat m = qortest::randomMat(5, 3, CV_32FC1, 3);
  _InArr a(m);
  EXPECT_EQ(a.flags, _InArr::MAT);
  EXPECT_EQ(a.kind(), _InArr::MAT);
  EXPECT_EQ(a.size(), Size(3, 5));
  EXPECT_EQ(a.total(), 15u);
  EXPECT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(a.depth(), CV_32F);
  EXPECT_EQ(a.channels(), 1);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(kindOf(m), _InArr::MAT);

  Mat whole = a.getMat();
  EXPECT_EQ(whole.data, m.data);
  EXPECT_EQ(*m.refcount, 2);
  Mat row2 = a.getMat(2);
  EXPECT_EQ(row2.rows, 1);
  EXPECT_EQ(row2.data, m.ptr(2));
  EXPECT_TRUE(row2.isSubmatrix());
  EXPECT_EQ(failedCheck([&] { a.getMat(5); }),
            "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows");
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
  EXPECT_EQ(&n, &qor::noArray());
  EXPECT_EQ(n.flags, 0);
  EXPECT_EQ(n.obj, nullptr);
  EXPECT_EQ(n.kind(), _InArr::NONE);
  EXPECT_FALSE(n.needed());
  EXPECT_TRUE(n.empty());
  EXPECT_EQ(n.type(), -1);
  EXPECT_EQ(n.depth(), 7);
  EXPECT_EQ(n.channels(), 16);
  EXPECT_EQ(n.size(), Size());
  EXPECT_EQ(n.size(3), Size());
  EXPECT_EQ(n.total(), 0u);
  EXPECT_TRUE(n.getMat().empty());
  qortest::Outcome o = outcomeOf([&] { n.create(2, 2, CV_8UC1); });
  EXPECT_EQ(o.code, qor::ERR_NULL_POINTER);
  EXPECT_EQ(o.message, "create() called for the missing output array");
  n.release();  // nothing to release
}
