/*
 * Checks the matrix header and the reference-counted block behind it, from the packed type codes
 * up to views, reshaping and plane-by-plane iteration. The tests drive one object through a chain
 * of calls and compare its raw fields after each step, so the numbers expected late in a test
 * depend on the calls before them. Most run on a fixture whose allocation spy starts before the
 * test body and is balanced after it, which turns a leaked or twice-freed block into a failure.
 * Refused calls go through helpers that capture the error code, the pending error or the text of
 * the failed check, and the tests then look for leftover references. The last tests check the
 * random-matrix and exact-comparison helpers that the others rely on.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/alloc_spy.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Range;
using qor::Rect;
using qor::Size;
using qortest::failedCheck;
using qortest::matOf;
using qortest::outcomeOf;

namespace {

// The type code and these two bits share the single flags word. That is why tests can compare the
// whole word with a type or-ed with CONT, which also proves that SUB is clear.
const int CONT = Mat::CONTINUOUS_FLAG;
const int SUB = Mat::SUBMATRIX_FLAG;

// The spy is a member, so it is in place before the test body makes its first matrix. Its counters
// run on through the whole test, so a test that checks several cases has to work with differences.
struct MatTest : qortest::NoPendingError {
  qortest::AllocSpy spy;
  // googletest calls this after the body has returned, when its local matrices are already
  // destroyed, so a block still unreleased here is a real leak. The base version must still be
  // called, or the pending-error check of the base fixture would be lost.
  void TearDown() override {
    EXPECT_EQ(spy.allocations(), spy.releases()) << "every block freed once";
    NoPendingError::TearDown();
  }
};

// Compares the nine header fields one by one. Zero flags also mean that the continuity bit is
// clear, so a cleared header differs from one made by a create with zero rows, which keeps its
// type, its column count and CONT.
void expectZeroHeader(const Mat& m) {
  EXPECT_EQ(m.flags, 0);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(m.step, 0u);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_EQ(m.datastart, nullptr);
  EXPECT_EQ(m.dataend, nullptr);
  EXPECT_EQ(m.datalimit, nullptr);
}

}  // namespace

// A type code holds the depth in its low three bits and the channel count minus one in the bits
// above. CV_32FC2 is therefore 5 + (2 - 1) * 8 = 13, and three channels of depth 0 give 2 * 8 =
// 16.
TEST(ElementTypes, SizesAndCodes) {
  // Bytes per channel, indexed by depth code. Depth 7 has a size of 4 here, although
  // scalarToRawData refuses that depth.
  const size_t perChannel[8] = {1, 1, 2, 2, 4, 4, 8, 4};
  for (int depth = 0; depth < 8; ++depth) {
    for (int cn : {1, 3, 16}) {
      int type = CV_MAKE_TYPE(depth, cn);
      EXPECT_EQ(CV_GET_DEPTH(type), depth);
      EXPECT_EQ(CV_GET_CN(type), cn);
      EXPECT_EQ(size_t(CV_ELEM_SIZE1(type)), perChannel[depth]);
      EXPECT_EQ(size_t(CV_ELEM_SIZE(type)), perChannel[depth] * cn);
    }
  }
  EXPECT_EQ(CV_ELEM_SIZE(CV_MAKE_TYPE(7, 16)), 64);
  // With every bit set, the accessors must mask out their own fields: three bits of depth give 7,
  // and four bits of channels give 15 + 1 = 16. Bits above the type, such as CONT and SUB,
  // therefore cannot leak into a depth or channel count.
  EXPECT_EQ(CV_GET_DEPTH(-1), 7);
  EXPECT_EQ(CV_GET_CN(-1), 16);
  EXPECT_EQ(CV_MAKE_TYPE(CV_32F, 2), CV_32FC2);
  EXPECT_EQ(CV_32FC2, 13);
  EXPECT_EQ(CV_MAKE_TYPE(CV_8U, 3), 16);
  EXPECT_EQ(CV_MAKE_TYPE(CV_8U, 4), 24);
  EXPECT_EQ(CV_MAKE_TYPE(CV_32S, 2), 12);
  EXPECT_EQ(CV_MAKE_TYPE(CV_64F, 2), 14);
}

TEST(ElementTypes, RectInSizeAndRangeAll) {
  EXPECT_TRUE(Rect(2, 0, 3, 1).inSize(5, 1));
  EXPECT_FALSE(Rect(3, 0, 3, 1).inSize(5, 1));
  // inSize accepts a negative width, and empty() below does not report it as empty either. The
  // matrix constructor has to handle such a rectangle itself, by giving a cleared header.
  EXPECT_TRUE(Rect(0, 0, -1, 1).inSize(Size(5, 1)));
  EXPECT_FALSE(Rect(-1, 0, 1, 1).inSize(5, 1));
  // x + width must not wrap around into range.
  EXPECT_FALSE(Rect(INT_MAX, 0, INT_MAX, 1).inSize(5, 1));
  // The same wrap in the other direction: INT_MAX + 2 in 32 bits would be a large negative number,
  // which a plain comparison with the height of 1 would let through.
  EXPECT_FALSE(Rect(0, INT_MAX, 1, 2).inSize(5, 1));
  EXPECT_TRUE(Rect(0, 0, 0, 3).empty());
  EXPECT_FALSE(Rect(0, 0, -1, 3).empty());

  EXPECT_EQ(Range::all(), Range(INT_MIN, INT_MAX));
  // Both ends must match for a range to stand for the whole extent. One that only starts at
  // INT_MIN is an ordinary range, and sub-matrix creation refuses it as out of bounds.
  EXPECT_NE(Range(INT_MIN, 5), Range::all());
  EXPECT_EQ(Range(2, 7).size(), 5);
}

TEST(ElementTypes, NamedTypesSizesAndAreas) {
  EXPECT_EQ(CV_8UC2, 8);
  EXPECT_EQ(CV_8UC3, 16);
  EXPECT_EQ(CV_8UC4, 24);
  EXPECT_EQ(CV_32SC2, 12);
  EXPECT_EQ(CV_32FC3, 21);
  EXPECT_EQ(CV_64FC2, 14);
  EXPECT_EQ(CV_16SC(5), CV_MAKE_TYPE(CV_16S, 5));
  // Areas of int sizes do not overflow.
  EXPECT_EQ(Size(65536, 65536).area(), int64_t(1) << 32);
  // The area is signed, so a negative side gives a negative product and not a huge positive count.
  EXPECT_EQ(Size(-3, 5).area(), -15);
  qor::Size2d d = Size(7, 3).cast<double>();
  EXPECT_EQ(d.width, 7.0);
  EXPECT_EQ(d.height, 3.0);
  EXPECT_EQ(qor::Size2d(2.5, 4).area(), 10.0);
  // The cast to int truncates toward zero: 2.9 becomes 2 and -1.5 becomes -1, where rounding down
  // would give -2.
  EXPECT_EQ(qor::Size2d(2.9, -1.5).cast<int>(), Size(2, -1));
}

TEST_F(MatTest, CreateFromASizeAndEmptinessOfCallerMemory) {
  Mat m;
  // Size takes the width first, so Size(4, 3) means 3 rows of 4 columns. With two one-byte
  // channels, a row then takes 4 * 2 = 8 bytes.
  m.create(Size(4, 3), CV_8UC2);
  EXPECT_EQ(m.rows, 3);
  EXPECT_EQ(m.cols, 4);
  EXPECT_EQ(m.step, 8u);
  EXPECT_EQ(Mat(Size(2, 5), CV_32FC1).size(), Size(2, 5));

  // A header over caller memory with no rows or no columns has data but no elements.
  qor::uchar buf[16] = {};
  EXPECT_TRUE(Mat(0, 4, CV_8UC1, buf).empty());
  EXPECT_TRUE(Mat(4, 0, CV_8UC1, buf).empty());
  EXPECT_FALSE(Mat(1, 1, CV_8UC1, buf).empty());
}

TEST_F(MatTest, DefaultHeaderIsAllZero) {
  Mat m;
  expectZeroHeader(m);
  // Type code 0 is CV_8UC1, so a cleared header still reports a valid type. The type alone cannot
  // tell whether a matrix holds anything.
  EXPECT_EQ(m.type(), CV_8UC1);
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(m.isContinuous());
#if UINTPTR_MAX == 0xFFFFFFFF
  // With 32-bit pointers the nine fields take four bytes each, 9 * 4 = 36. An added field or a
  // virtual function would break this size.
  EXPECT_EQ(sizeof(Mat), 36u);
#endif
}

// The reference count is a four-byte integer in the same block as the elements, at the first
// multiple of 4 at or after the last row. For 15 bytes of rows it sits at offset 16, and the block
// asked for is 16 + 4 bytes plus the allocator's fixed overhead.
TEST_F(MatTest, CreateLaysOutOneBlockWithTheCountAfterTheRows) {
  struct Case {
    int rows, cols, type;
    size_t step, countOffset;
  } cases[] = {
      {3, 5, CV_8UC1, 5, 16},              // 15 bytes of rows, one filler byte
      {2, 3, CV_MAKE_TYPE(CV_8U, 3), 9, 20},  // 18 bytes, two filler bytes
      {1, 1, CV_64FC1, 8, 8},              // no filler
      {4, 2, CV_32FC2, 16, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The counter includes the blocks of earlier cases, so each case measures only its own
    // increase.
    int before = spy.allocations();
    Mat m(c.rows, c.cols, c.type);
    EXPECT_EQ(spy.allocations() - before, 1);
    EXPECT_EQ(spy.lastSize(), c.countOffset + 4 + qor::kFastMallocOverhead);
    EXPECT_EQ(m.flags, c.type | CONT);
    EXPECT_EQ(m.step, c.step);
    EXPECT_EQ(m.data, m.datastart);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<qor::uchar*>(m.refcount), m.datastart + c.countOffset);
    EXPECT_EQ(*m.refcount, 1);
    EXPECT_EQ(m.dataend, m.data + c.rows * c.step);
    EXPECT_EQ(m.datalimit, m.dataend);
    EXPECT_EQ(m.total(), size_t(c.rows) * c.cols);
    EXPECT_EQ(m.size(), Size(c.cols, c.rows));
  }
}

// A matrix with no rows still gets a step computed from its columns and the continuity bit, but no
// block and therefore no count.
TEST_F(MatTest, CreateOfZeroSizeKeepsShapeWithoutData) {
  Mat m;
  m.create(0, 5, CV_8UC1);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.step, 5u);
  EXPECT_EQ(m.flags, CONT);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_EQ(spy.allocations(), 0);
}

TEST_F(MatTest, CreateReusesAMatchingBlockAndReplacesAnother) {
  Mat m(3, 4, CV_8UC1);
  qor::uchar* first = m.data;
  m.create(3, 4, CV_8UC1 | 0x4000);  // bits above the type are ignored
  EXPECT_EQ(m.data, first);
  EXPECT_EQ(spy.allocations(), 1);

  // The second header keeps the old block alive. The create below can then be seen to drop only
  // its own reference, from 2 to 1, while it allocates the new block.
  Mat keep(m);
  m.create(3, 4, CV_MAKE_TYPE(CV_8U, 2));  // same size, other channel count
  EXPECT_EQ(spy.allocations(), 2);
  EXPECT_EQ(spy.releases(), 0);  // keep still holds the old block
  EXPECT_EQ(*keep.refcount, 1);
  EXPECT_EQ(m.type(), CV_MAKE_TYPE(CV_8U, 2));
  keep.release();
  EXPECT_EQ(spy.releases(), 1);
}

// A shape without data would pass a later reuse test on shape and type: a failed allocation
// leaves an empty header of the asked type, and the old block is gone either way.
TEST(MatCreate, FailedAllocationLeavesAnEmptyHeader) {
  Mat m(3, 4, CV_8UC1), keep(m);
  qortest::Outcome o;
  {
    // The spy lives in an inner scope so that its failures end with it. The last create of this
    // test needs an allocator that works again.
    qortest::AllocSpy spy;
    spy.failEvery(1);
    o = outcomeOf([&] { m.create(5, 6, CV_16SC2); });
  }
  EXPECT_EQ(o.code, qor::ERR_NO_MEMORY);
  EXPECT_EQ(o.pending, qor::ERR_NO_MEMORY);
  EXPECT_EQ(m.flags, CV_16SC2 | CONT);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 0);
  EXPECT_EQ(m.step, 0u);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(m.datastart, nullptr);
  EXPECT_EQ(m.dataend, nullptr);
  EXPECT_EQ(m.datalimit, nullptr);
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_TRUE(m.empty());
  // The count was 2 when create was called. The failed call still gave up its own reference and
  // left keep as the sole owner.
  EXPECT_EQ(*keep.refcount, 1);
  m.create(5, 6, CV_16SC2);
  ASSERT_NE(m.data, nullptr);
  EXPECT_EQ(m.size(), Size(6, 5));
  EXPECT_EQ(m.step, 24u);
}

// Sizes have to be rejected before the old block is let go, which the unchanged data pointer and
// row count prove. In the last case, 65536 * 32768 = 2^31 is one more than INT_MAX.
TEST_F(MatTest, CreateRefusesSizesItCannotDescribe) {
  struct Case {
    int rows, cols, type;
  } cases[] = {
      {-1, 5, CV_8UC1},
      {5, -1, CV_8UC1},
      {INT_MAX, INT_MAX, CV_8UC1},
      {1, INT_MAX, CV_64FC1},
      {0, INT_MAX, CV_MAKE_TYPE(CV_64F, 16)},  // even without rows the step must fit
      {65536, 32768, CV_8UC1},                 // 2^31 bytes
  };
  for (const Case& c : cases) {
    Mat m(2, 2, CV_8UC1);
    qor::uchar* before = m.data;
    qortest::Outcome o = outcomeOf([&] { m.create(c.rows, c.cols, c.type); });
    EXPECT_EQ(o.code, qor::ERR_BAD_SIZE) << c.rows << " x " << c.cols;
    EXPECT_EQ(o.pending, qor::ERR_BAD_SIZE);
    EXPECT_EQ(m.data, before) << "a refused create leaves the matrix as it was";
    EXPECT_EQ(m.rows, 2);
  }
  // The constructor applies the same size check as create.
  EXPECT_EQ(outcomeOf([] { Mat m(-3, 2, CV_32FC1); }).code, qor::ERR_BAD_SIZE);
}

TEST_F(MatTest, CopyAssignAndReleaseShareOneCount) {
  Mat a(2, 2, CV_32FC1);
  Mat b(a);
  EXPECT_EQ(*a.refcount, 2);
  EXPECT_EQ(b.data, a.data);
  Mat c;
  c = b;
  EXPECT_EQ(*a.refcount, 3);
  c = c;  // self-assignment changes nothing
  EXPECT_EQ(*a.refcount, 3);
  b = Mat(1, 1, CV_8UC1);  // b drops its reference to a's block
  EXPECT_EQ(*a.refcount, 2);
  a.release();
  // Release clears the type and shape too, not just the pointers, even though the block lives on
  // through c.
  expectZeroHeader(a);
  EXPECT_EQ(*c.refcount, 1);
  EXPECT_EQ(spy.releases(), 0);
  c.release();
  EXPECT_EQ(spy.releases(), 1);
  c.release();  // releasing an empty header is harmless
  EXPECT_EQ(spy.releases(), 1);
}

TEST_F(MatTest, AssignmentFromAHeaderSharingTheBlockKeepsItAlive) {
  Mat a(4, 4, CV_8UC1);
  Mat r = a.row(1);
  a = r;  // a held the only other reference: the block must survive the swap of owners
  EXPECT_EQ(*a.refcount, 2);
  r.release();
  EXPECT_EQ(spy.releases(), 0);
  // The header a now describes row 1 alone, so index 3 is its last element. The block is still the
  // full 4 x 4 one, and its count drops to zero only when a lets go.
  a.ptr()[3] = 7;  // still writable
  a.release();
  EXPECT_EQ(spy.releases(), 1);
}

// In each round a thread adds three references, through copy, mine and row, and drops three. The
// net change is zero, so after 8 * 20000 rounds the count must be back at 1. A lost increment or
// decrement would leave it wrong or free the block while others still use it.
TEST_F(MatTest, CountsAreAtomicAcrossThreads) {
  Mat shared(8, 8, CV_8UC1);
  const int kThreads = 8, kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&shared] {
      Mat mine;
      for (int i = 0; i < kRounds; ++i) {
        Mat copy(shared);
        mine = copy;
        Mat row = copy.row(i % 8);
        mine.release();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The count can be read directly here because the joins above order it after the threads' work.
  EXPECT_EQ(*shared.refcount, 1);
  EXPECT_EQ(spy.releases(), 0);
  shared.release();
  EXPECT_EQ(spy.allocations(), 1);
  EXPECT_EQ(spy.releases(), 1);
}

TEST_F(MatTest, HeaderOverCallerMemory) {
  // The 64 bytes are enough for the largest case, two rows with a step of 32, and the alignment
  // suits the float type used there.
  alignas(16) qor::uchar buf[64] = {};
  struct Case {
    int rows, cols, type;
    size_t step, wantStep;
    bool continuous;
    size_t wantEnd;
  } cases[] = {
      {3, 4, CV_8UC1, 0, 4, true, 12},
      {3, 4, CV_8UC1, 4, 4, true, 12},
      {3, 4, CV_8UC1, 10, 10, false, 24},  // 2 rows of 10 bytes, then the last row's 4
      {1, 4, CV_8UC1, 10, 4, true, 4},     // one row is always packed
      {2, 3, CV_32FC2, 32, 32, false, 56},
      {0, 3, CV_8UC1, 10, 10, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Mat m(c.rows, c.cols, c.type, buf, c.step);
    EXPECT_EQ(m.type(), c.type);
    EXPECT_EQ(m.step, c.wantStep);
    EXPECT_EQ(m.isContinuous(), c.continuous);
    EXPECT_EQ(m.data, buf);
    EXPECT_EQ(m.datastart, buf);
    EXPECT_EQ(m.refcount, nullptr);
    // The limit counts full steps, while dataend stops after the last row's elements. For 3 rows
    // of 4 bytes at step 10 the limit is 3 * 10 = 30 and the end is 2 * 10 + 4 = 24.
    EXPECT_EQ(m.datalimit, buf + c.rows * c.wantStep);
    EXPECT_EQ(m.dataend, buf + c.wantEnd);
    Mat copy(m);  // no count to share
    // A null count marks memory the matrix does not own. Copies of such a header extend no
    // lifetime, so the caller has to keep the buffer alive for as long as any of them is used.
    EXPECT_EQ(copy.refcount, nullptr);
  }
  EXPECT_EQ(spy.allocations(), 0);
  EXPECT_EQ(outcomeOf([&] { Mat m(-1, 4, CV_8UC1, buf); }).code, qor::ERR_BAD_SIZE);
  EXPECT_EQ(outcomeOf([&] { Mat m(2, 4, CV_8UC1, buf, size_t(-1)); }).code, qor::ERR_BAD_SIZE);
}

TEST_F(MatTest, AccessorsReadTheElements) {
  Mat m = matOf<float>(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(m.at<float>(1, 2), 6.f);
  EXPECT_EQ(m.ptr<float>(1)[0], 4.f);
  // Without an element type, ptr gives a byte pointer, so row 1 of three floats lies 3 * 4 = 12
  // bytes in.
  EXPECT_EQ(m.ptr(1), m.data + 12);
  m.at<float>(0, 1) = -2.f;
  const Mat& cm = m;
  EXPECT_EQ(cm.at<float>(0, 1), -2.f);
  EXPECT_EQ(m.elemSize(), 4u);
  EXPECT_EQ(Mat(1, 1, CV_MAKE_TYPE(CV_16S, 3)).elemSize(), 6u);
  EXPECT_EQ(Mat(1, 1, CV_MAKE_TYPE(CV_16S, 3)).elemSize1(), 2u);
  EXPECT_EQ(Mat(1, 1, CV_MAKE_TYPE(CV_16S, 3)).channels(), 3);
  EXPECT_EQ(Mat(1, 1, CV_MAKE_TYPE(CV_16S, 3)).depth(), CV_16S);
}

// A view keeps the parent's step, block bounds and count, and only its data pointer, shape and
// flags differ. With 6 columns of 2 bytes the step is 12, so row 2, column 1 starts at 2 * 12 + 1
// * 2 = 26.
TEST_F(MatTest, SubMatrixByRanges) {
  Mat m = qortest::randomMat(5, 6, CV_MAKE_TYPE(CV_16S, 1), 1);
  struct Case {
    Range rows, cols;
    int wantRows, wantCols;
    int wantFlags;  // continuity and sub-matrix bits
    int offset;     // bytes from the parent's data
  } cases[] = {
      {Range::all(), Range::all(), 5, 6, CONT, 0},
      {Range(0, 5), Range::all(), 5, 6, CONT, 0},  // the whole extent: a plain shared copy
      {Range(1, 3), Range::all(), 2, 6, CONT | SUB, 12},
      {Range::all(), Range(2, 4), 5, 2, SUB, 4},
      {Range(2, 3), Range(1, 6), 1, 5, CONT | SUB, 26},  // one row is continuous
      {Range(0, 5), Range(0, 6), 5, 6, CONT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows.start);
    Mat s(m, c.rows, c.cols);
    EXPECT_EQ(s.rows, c.wantRows);
    EXPECT_EQ(s.cols, c.wantCols);
    // Only these two bits are compared, since the type in the same word is checked on its own
    // below.
    EXPECT_EQ(s.flags & (CONT | SUB), c.wantFlags);
    EXPECT_EQ(s.type(), m.type());
    EXPECT_EQ(s.data, m.data + c.offset);
    EXPECT_EQ(s.step, m.step);
    EXPECT_EQ(s.refcount, m.refcount);
    EXPECT_EQ(s.datastart, m.datastart);
    EXPECT_EQ(s.dataend, m.dataend);
  }
  EXPECT_EQ(*m.refcount, 1) << "every sub-matrix released its reference";

  // A one-row cut of a matrix with gaps is continuous again.
  Mat gappy = m.colRange(1, 3);
  EXPECT_FALSE(gappy.isContinuous());
  EXPECT_TRUE(gappy.row(2).isContinuous());
  EXPECT_FALSE(gappy.rowRange(1, 3).isContinuous());
}

TEST_F(MatTest, EmptySubMatrixIsAClearedHeader) {
  Mat m(4, 4, CV_8UC1);
  expectZeroHeader(Mat(m, Range(2, 2), Range::all()));
  expectZeroHeader(m.colRange(3, 3));
  expectZeroHeader(m(Rect(1, 1, 0, 2)));
  expectZeroHeader(m(Rect(1, 1, -1, 2)));  // passes the rectangle test, has no extent
  // The cleared headers hold no reference, although the constructor was given a parent that has a
  // count.
  EXPECT_EQ(*m.refcount, 1);
}

TEST_F(MatTest, SubMatrixRefusesRangesOutsideTheParent) {
  Mat m(4, 5, CV_8UC1);
  // These strings are the source text of the checks in the constructor, which the failure reports
  // word for word. Rewording a condition there, even with the same meaning, means changing it here
  // too.
  const std::string rowText = "0 <= _rowRange.start && _rowRange.start <= _rowRange.end && _rowRange.end <= m.rows";
  const std::string colText = "0 <= _colRange.start && _colRange.start <= _colRange.end && _colRange.end <= m.cols";
  struct Case {
    Range rows, cols;
    const std::string& text;
  } cases[] = {
      {Range(-1, 2), Range::all(), rowText},
      {Range(3, 2), Range::all(), rowText},
      {Range(0, 5), Range::all(), rowText},
      {Range(INT_MIN, 2), Range::all(), rowText},  // not the whole extent
      {Range(INT_MIN, INT_MAX - 1), Range::all(), rowText},
      {Range::all(), Range(0, 6), colText},
      {Range::all(), Range(4, 3), colText},
      {Range(0, 9), Range(0, 9), rowText},  // rows are checked first
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failedCheck([&] { Mat s(m, c.rows, c.cols); }), c.text) << c.rows.start << ", " << c.rows.end;
  }
  // row and col go through the same range check as the constructor, so they fail with its text.
  EXPECT_EQ(failedCheck([&] { m.row(4); }), rowText);
  EXPECT_EQ(failedCheck([&] { m.col(-1); }), colText);
  // The last index has no next one: refused like any other index past the end.
  EXPECT_EQ(failedCheck([&] { m.row(INT_MAX); }), rowText);
  EXPECT_EQ(failedCheck([&] { m.col(INT_MAX); }), colText);
  EXPECT_EQ(*m.refcount, 1) << "a refused sub-matrix holds no reference";
}

// A view is continuous when it spans the full width or has just one row, and it carries the
// sub-matrix bit unless it covers the whole parent.
TEST_F(MatTest, SubMatrixByRectangle) {
  Mat m(6, 8, CV_32FC1);
  struct Case {
    Rect roi;
    int wantFlags;
  } cases[] = {
      {Rect(0, 0, 8, 6), CONT},
      {Rect(0, 2, 8, 3), CONT | SUB},
      {Rect(1, 2, 3, 4), SUB},
      {Rect(2, 5, 6, 1), CONT | SUB},
      {Rect(7, 5, 1, 1), CONT | SUB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roi.x);
    Mat s = m(c.roi);
    EXPECT_EQ(s.rows, c.roi.height);
    EXPECT_EQ(s.cols, c.roi.width);
    EXPECT_EQ(s.flags & (CONT | SUB), c.wantFlags);
    // A row of 8 floats takes 32 bytes, so Rect(1, 2, 3, 4) starts 2 * 32 + 1 * 4 = 68 bytes in.
    EXPECT_EQ(s.data, m.data + c.roi.y * 32 + c.roi.x * 4);
    EXPECT_EQ(*m.refcount, 2);
  }
  // Each rectangle breaks a different limit: a negative x, a width past 8, a bottom edge of 5 + 2
  // = 7 past 6, and an x + width that would wrap around.
  for (Rect bad : {Rect(-1, 0, 2, 2), Rect(0, 0, 9, 1), Rect(0, 5, 1, 2), Rect(INT_MAX, 0, 2, 1)}) {
    EXPECT_EQ(failedCheck([&] { Mat s(m, bad); }), "roi.inSize(m.cols, m.rows)") << bad.x;
  }
  EXPECT_EQ(*m.refcount, 1);
}

// create on a view works only when size and type already match. Otherwise it would have to replace
// the block, and the view would silently stop being part of its parent, so it is refused and the
// view stays as it was.
TEST_F(MatTest, CreateOnASubMatrix) {
  Mat m(4, 4, CV_8UC1);
  Mat s = m(Rect(1, 1, 2, 2));
  qor::uchar* data = s.data;
  s.create(2, 2, CV_8UC1);  // its own size and type: nothing happens
  EXPECT_EQ(s.data, data);
  EXPECT_TRUE(s.isSubmatrix());
  EXPECT_EQ(failedCheck([&] { s.create(3, 2, CV_8UC1); }), "!isSubmatrix()");
  EXPECT_EQ(failedCheck([&] { s.create(2, 2, CV_32FC1); }), "!isSubmatrix()");
  EXPECT_EQ(s.data, data);
  EXPECT_EQ(*m.refcount, 2);
}

TEST_F(MatTest, SwapExchangesHeadersWithoutCounting) {
  Mat a(2, 2, CV_8UC1), b(3, 1, CV_32FC1);
  // These copies remember the original headers for the comparison and bring each count to 2. The
  // swap must leave both counts there.
  Mat a0 = a, b0 = b;
  qor::swap(a, b);
  EXPECT_EQ(a.data, b0.data);
  EXPECT_EQ(b.data, a0.data);
  EXPECT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(*a.refcount, 2);
  EXPECT_EQ(*b.refcount, 2);
}

TEST_F(MatTest, Diagonals) {
  Mat m = matOf<float>(3, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
  struct Case {
    int d;
    std::vector<float> values;
  } cases[] = {
      {0, {0, 11, 22}}, {1, {1, 12, 23}}, {3, {3}}, {-1, {10, 21}}, {-2, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    Mat d = m.diag(c.d);
    ASSERT_EQ(d.rows, int(c.values.size()));
    EXPECT_EQ(d.cols, 1);
    EXPECT_TRUE(d.isSubmatrix());
    EXPECT_EQ(d.isContinuous(), d.rows == 1);
    // Moving down the diagonal means one row plus one element, here 16 + 4 = 20 bytes, so the
    // result is a single column whose elements lie apart. A diagonal of one element keeps the
    // parent's step.
    EXPECT_EQ(d.step, d.rows > 1 ? m.step + 4 : m.step);
    for (int r = 0; r < d.rows; ++r) EXPECT_EQ(d.at<float>(r, 0), c.values[r]) << r;
  }
  Mat sq(3, 3, CV_32FC1);
  Mat d0 = sq.diag();
  EXPECT_EQ(d0.rows, 3);
  EXPECT_EQ(d0.step, 16u);
  EXPECT_FALSE(d0.isContinuous());

  Mat one(1, 1, CV_64FC1);
  // The diagonal of a 1 x 1 matrix is the whole matrix, so it is not marked as a view. A
  // one-element diagonal of a larger matrix, as in the cases above, is.
  Mat d1 = one.diag();
  EXPECT_FALSE(d1.isSubmatrix());
  EXPECT_TRUE(d1.isContinuous());

  // Outside the matrix there is no diagonal.
  for (int d : {4, 100, INT_MAX, -3, INT_MIN}) expectZeroHeader(m.diag(d));
  EXPECT_EQ(*m.refcount, 1);
}

TEST_F(MatTest, ReserveGrowsTheRowCapacity) {
  Mat m = matOf<float>(1, 2, {1.5f, -2.5f});
  qor::uchar* old = m.data;
  m.reserve(2);  // 16 bytes asked: raised to floor(2 * (16 + 63) / 16) = 9 rows
  EXPECT_NE(m.data, old);
  EXPECT_EQ(m.rows, 1);
  // The limit shows the capacity of 9 rows of 8 bytes, while dataend still covers only the one row
  // in use.
  EXPECT_EQ(m.datalimit, m.data + 9 * 8);
  EXPECT_EQ(m.dataend, m.data + 8);
  EXPECT_EQ(m.flags, CV_32FC1 | CONT);
  EXPECT_EQ(m.at<float>(0, 1), -2.5f);
  EXPECT_EQ(spy.releases(), 1) << "the old block went with its last reference";
  // The count lies after the reserved capacity and not after the used rows: 9 * 8 = 72 is already
  // a multiple of 4, so no filler is needed.
  EXPECT_EQ(reinterpret_cast<qor::uchar*>(m.refcount), m.datastart + 72);

  // Within the capacity nothing moves.
  qor::uchar* grown = m.data;
  // Asking for exactly the capacity fits, and asking for less never shrinks the block.
  m.reserve(9);
  m.reserve(0);
  EXPECT_EQ(m.data, grown);

  // Large rows are not padded up.
  Mat big(2, 100, CV_8UC1);
  big.reserve(3);
  EXPECT_EQ(big.datalimit - big.data, 300);
}

TEST_F(MatTest, ReserveTurnsASubMatrixIntoItsOwnMatrix) {
  Mat m = qortest::randomMat(4, 6, CV_8UC1, 7);
  Mat s = m(Rect(1, 1, 3, 2));
  s.reserve(2);  // no more rows than it has
  EXPECT_EQ(s.refcount, m.refcount);
  s.reserve(3);  // moves although the parent has room below it
  EXPECT_EQ(s.flags, CV_8UC1 | CONT);
  EXPECT_EQ(s.step, 3u);
  EXPECT_EQ(s.rows, 2);
  // Three rows of 3 bytes are raised by the same padding rule to floor(3 * (9 + 63) / 9) = 24
  // rows.
  EXPECT_EQ(s.datalimit - s.data, 24 * 3);
  EXPECT_NE(s.refcount, m.refcount);
  EXPECT_EQ(*m.refcount, 1);
  EXPECT_TRUE(qortest::matEqual(s, m(Rect(1, 1, 3, 2))));

  Mat noCols(3, 0, CV_8UC1);
  noCols.reserve(10);  // no bytes per row: nothing to allocate
  EXPECT_TRUE(noCols.empty());
}

TEST_F(MatTest, ResizeChangesTheRowCount) {
  Mat m = matOf<int>(2, 2, {1, 2, 3, 4});
  qor::uchar* data = m.data;
  // Shrinking moves only the end of the data. The second row stays in the block unchanged, so
  // growing back to two rows shows its old value 4 again.
  m.resize(1);
  EXPECT_EQ(m.rows, 1);
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.dataend, data + 8);
  m.resize(2);  // back within the block
  EXPECT_EQ(m.data, data);
  EXPECT_EQ(m.at<int>(1, 1), 4);
  m.resize(5);
  EXPECT_EQ(m.rows, 5);
  // Five rows of two four-byte ints take 40 bytes.
  EXPECT_EQ(m.dataend, m.data + 40);
  EXPECT_EQ(m.at<int>(1, 0), 3);
  m.at<int>(4, 1) = 9;  // new rows are in the block
  m.resize(0);
  EXPECT_EQ(m.rows, 0);
  EXPECT_NE(m.data, nullptr);
  EXPECT_TRUE(m.empty());  // no elements, though the block stays

  // A sub-matrix never grows into its parent's rows: it moves to a block of its own.
  Mat parent = qortest::randomMat(4, 3, CV_8UC1, 5);
  Mat top = parent.rowRange(0, 2);
  top.resize(1);
  EXPECT_EQ(top.data, parent.data);
  EXPECT_EQ(top.rows, 1);
  top.resize(3);
  EXPECT_NE(top.refcount, parent.refcount);
  EXPECT_EQ(top.flags, CV_8UC1 | CONT);
  EXPECT_EQ(top.rows, 3);
  EXPECT_EQ(top.dataend, top.data + 9);
  // Only row 0 can be compared. The header had a single row when it moved to its own block, so
  // that is the only one carried over, and the test never writes the two added rows.
  EXPECT_TRUE(qortest::matEqual(top.rowRange(0, 1), parent.rowRange(0, 1)));
  EXPECT_EQ(*parent.refcount, 1);

  // Both values turn negative when cast to int, the first into -1 and the second into INT_MIN, so
  // the check catches them before a row count is derived from them.
  for (size_t bad : {size_t(-1), size_t(INT_MAX) + 1}) {
    EXPECT_EQ(failedCheck([&] { m.resize(bad); }), "(int)nelems >= 0");
    EXPECT_EQ(failedCheck([&] { m.reserve(bad); }), "(int)nelems >= 0");
  }
}

TEST_F(MatTest, LocateAndAdjustTheRegion) {
  Mat m(10, 10, CV_8UC1);
  Mat s = m(Range(2, 5), Range(3, 7));
  Size whole;
  qor::Point ofs;
  s.locateROI(whole, ofs);
  EXPECT_EQ(ofs, qor::Point(3, 2));
  EXPECT_EQ(whole, Size(10, 10));

  // The arguments widen the region by top, bottom, left and right. Rows 2 to 5 become 1 to 6 and
  // columns 3 to 7 become 2 to 8, giving 5 rows and 6 columns from row 1, column 2.
  s.adjustROI(1, 1, 1, 1);
  EXPECT_EQ(s.data, m.ptr(1) + 2);
  EXPECT_EQ(s.rows, 5);
  EXPECT_EQ(s.cols, 6);
  EXPECT_FALSE(s.isContinuous());
  EXPECT_TRUE(s.isSubmatrix());

  // Widening stops at the parent's borders; the full width is continuous again.
  s.adjustROI(100, 100, 100, 100);
  EXPECT_EQ(s.data, m.data);
  EXPECT_EQ(s.size(), Size(10, 10));
  EXPECT_TRUE(s.isContinuous());

  // With 8-byte elements the offset has to be turned from bytes into columns: the step is 48, so
  // the view starts 1 * 48 + 2 * 8 = 64 bytes in, which must come back as x = 2, y = 1.
  Mat f(4, 6, CV_32FC2);
  Mat t = f(Rect(2, 1, 3, 2));
  t.locateROI(whole, ofs);
  EXPECT_EQ(ofs, qor::Point(2, 1));
  EXPECT_EQ(whole, Size(6, 4));
  Mat whole0;
  // A default header has a step of 0, so there is no row size to divide an offset by, and both
  // calls refuse it.
  EXPECT_EQ(failedCheck([&] { whole0.locateROI(whole, ofs); }), "step > 0");
  EXPECT_EQ(failedCheck([&] { whole0.adjustROI(1, 1, 1, 1); }), "step > 0");
}

// The region starts as rows 2 to 5 and columns 3 to 7. Moving each side in by one leaves rows 3 to
// 4 and columns 4 to 6, which is Rect(4, 3, 2, 1). Sides that meet or cross give zero extent,
// never a negative one, and the extreme arguments must not overflow when they are added to the
// borders.
TEST_F(MatTest, AdjustRoiNeverLeavesTheParent) {
  Mat m(10, 10, CV_8UC1);
  struct Case {
    int dtop, dbottom, dleft, dright;
    Rect want;  // in the parent
  } cases[] = {
      {-1, -1, -1, -1, Rect(4, 3, 2, 1)},
      {-3, 0, 0, 0, Rect(3, 5, 4, 0)},          // top moved past the bottom
      {0, -5, 0, 0, Rect(3, 2, 4, 0)},          // bottom moved past the top
      {INT_MIN, 0, INT_MIN, 0, Rect(9, 9, 0, 0)},  // past the parent itself: on its last element
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, Rect(0, 0, 10, 10)},
      {0, INT_MIN, 0, INT_MIN, Rect(3, 2, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dtop);
    Mat s = m(Range(2, 5), Range(3, 7));
    s.adjustROI(c.dtop, c.dbottom, c.dleft, c.dright);
    EXPECT_EQ(s.data, m.data + c.want.y * 10 + c.want.x);
    EXPECT_EQ(s.rows, c.want.height);
    EXPECT_EQ(s.cols, c.want.width);
    EXPECT_GE(s.data, m.datastart);
    // With no rows the row term must be 0. Without the max, -1 would be multiplied by an unsigned
    // step.
    EXPECT_LE(s.data + std::max(s.rows - 1, 0) * s.step + s.cols, m.dataend);
    // Even an emptied region must keep a data pointer inside the parent, since the offset to widen
    // from is found from it.
    s.adjustROI(INT_MAX, INT_MAX, INT_MAX, INT_MAX);  // the parent is still found
    EXPECT_EQ(s.data, m.data);
    EXPECT_EQ(s.size(), Size(10, 10));
  }
}

TEST_F(MatTest, LocateRoiOfAHeaderWithoutRows) {
  // A matrix cut down to no rows reports a parent that ends with it, so widening it stays inside.
  Mat m(4, 5, CV_8UC1);
  // This sets the end of the data to its start while the block keeps its four rows, so the
  // parent's height is seen to come from the data end and not from the capacity.
  m.resize(0);
  Size whole;
  qor::Point ofs;
  m.locateROI(whole, ofs);
  EXPECT_EQ(ofs, qor::Point(0, 0));
  EXPECT_EQ(whole, Size(5, 0));
  m.adjustROI(0, 3, 0, 0);
  EXPECT_EQ(m.rows, 0);

  Mat e(0, 5, CV_8UC1);
  e.locateROI(whole, ofs);
  EXPECT_EQ(whole, Size(5, 0));
}

// The source has 2 rows of 3 two-channel elements, so 6 values per row and 12 in total. A zero
// argument keeps the current channel or row count. Asking for 3 channels in 2 rows gives 6 / 3 = 2
// columns, and 4 channels without a row count gives 12 / 4 = 3 rows of one element.
TEST_F(MatTest, Reshape) {
  Mat m = matOf<float>(2, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 2);
  struct Case {
    int cn, rows;
    int wantRows, wantCols, wantType;
    size_t wantStep;
  } cases[] = {
      {1, 0, 2, 6, CV_32FC1, 24},
      {0, 0, 2, 3, CV_32FC2, 24},
      {0, 1, 1, 6, CV_32FC2, 48},
      {4, 0, 3, 1, CV_MAKE_TYPE(CV_32F, 4), 16},  // 6 values per row do not split into 4: the rows change
      {3, 2, 2, 2, CV_MAKE_TYPE(CV_32F, 3), 24},
      {12, 0, 1, 1, CV_MAKE_TYPE(CV_32F, 12), 48},
      {1, 12, 12, 1, CV_32FC1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cn * 100 + c.rows);
    Mat r = m.reshape(c.cn, c.rows);
    EXPECT_EQ(r.rows, c.wantRows);
    EXPECT_EQ(r.cols, c.wantCols);
    EXPECT_EQ(r.type(), c.wantType);
    EXPECT_EQ(r.step, c.wantStep);
    EXPECT_EQ(r.data, m.data);
    // A reshape gives a new header over the same block, so it adds one reference and copies no
    // elements.
    EXPECT_EQ(*m.refcount, 2);
  }
  Mat r = m.reshape(1, 3);
  EXPECT_EQ(r.at<float>(2, 3), 12.f);
}

TEST_F(MatTest, ReshapeFailures) {
  Mat cont(2, 3, CV_8UC1);
  Mat big(4, 6, CV_8UC1);
  Mat gappy = big(Rect(0, 0, 3, 2));
  struct Case {
    // Held by reference on purpose: a copy in the table would add to the count of cont, and the
    // check for a count of 1 at the end would fail.
    const Mat& m;
    int cn, rows;
    int code;
    const char* message;
  } cases[] = {
      {gappy, 0, 3, qor::ERR_BAD_STEP, "The matrix is not continuous, thus its number of rows can not be changed"},
      {cont, 0, 7, qor::ERR_OUT_OF_RANGE, "Bad new number of rows"},
      {cont, 0, -1, qor::ERR_OUT_OF_RANGE, "Bad new number of rows"},  // compared as unsigned
      {cont, 0, 4, qor::ERR_BAD_ARGUMENT,
       "The total number of matrix elements is not divisible by the new number of rows"},
      {cont, 4, 0, qor::ERR_BAD_CHANNELS, "The total width is not divisible by the new number of channels"},
      {cont, 4, 3, qor::ERR_BAD_CHANNELS, "The total width is not divisible by the new number of channels"},
      {gappy, 2, 0, qor::ERR_BAD_STEP, "The matrix is not continuous, thus its number of rows can not be changed"},
  };
  // The cont matrix has 6 values, 3 per row. For 4 channels and no row count, the rows become 6 /
  // 4 = 1, and that row of 6 values still does not split into fours. The gappy view with 2
  // channels fails earlier, because 3 values per row force a change of rows, which needs
  // continuous data.
  for (const Case& c : cases) {
    qortest::Outcome o = outcomeOf([&] { c.m.reshape(c.cn, c.rows); });
    EXPECT_EQ(o.code, c.code) << c.cn << ", " << c.rows;
    EXPECT_EQ(o.pending, c.code);
    EXPECT_EQ(o.message, c.message);
  }
  // reshape(4, 0) of a 1 x 3 row computes no new rows and fails on the channels.
  Mat row(1, 3, CV_8UC1);
  EXPECT_EQ(outcomeOf([&] { row.reshape(4, 0); }).code, qor::ERR_BAD_CHANNELS);
  // Only the channel field of the type can hold the count.
  EXPECT_EQ(failedCheck([&] { cont.reshape(17); }), "0 < cn && cn <= CV_CN_MAX");
  EXPECT_EQ(failedCheck([&] { cont.reshape(-2); }), "0 < cn && cn <= CV_CN_MAX");
  EXPECT_EQ(*cont.refcount, 1) << "failed reshapes drop their copies";
}

TEST_F(MatTest, CheckVector) {
  // The five-row parent is a temporary, but the column shares its count and so keeps the block
  // alive. Its elements lie a full row apart, which makes the last argument of the call matter
  // below.
  Mat gappyCol = Mat(5, 4, CV_32FC2).col(1);
  struct Case {
    Mat m;
    int elemChannels, depth;
    bool continuous;
    int want;
  } cases[] = {
      {Mat(1, 5, CV_32FC2), 2, -1, false, 5},
      {Mat(5, 1, CV_32FC2), 2, CV_32F, false, 5},
      {Mat(5, 2, CV_32FC1), 2, -1, false, 5},
      {Mat(5, 3, CV_32FC1), 2, -1, false, -1},
      {Mat(1, 4, CV_MAKE_TYPE(CV_64F, 2)), 2, CV_32F, false, -1},
      {Mat(1, 4, CV_MAKE_TYPE(CV_64F, 2)), 2, 0, false, 4},  // depth 0 accepts any depth
      {Mat(1, 4, CV_32FC1), 1, CV_8U, false, 4},
      {gappyCol, 2, -1, false, 5},
      {gappyCol, 2, -1, true, -1},
      {Mat(3, 3, CV_32FC2), 2, -1, false, -1},
  };
  // A vector of N elements is accepted as one row or one column with the asked channels, or as N
  // rows with one single-channel column per component. The result is N, or -1 for another shape,
  // depth or a required continuity. Since CV_8U is code 0, asking for it accepts any depth, as the
  // float row with result 4 shows.
  for (const Case& c : cases)
    EXPECT_EQ(c.m.checkVector(c.elemChannels, c.depth, c.continuous), c.want)
        << c.m.rows << "x" << c.m.cols << " type " << c.m.type();
}

// Values are rounded to the nearest integer, with halves going away from zero, and then clamped to
// the range of the type. So 2.5 gives 3, -2.5 gives -3 and -0.5 gives -1, while 300.4 is cut to
// 255 and 1e10 to 32767.
TEST_F(MatTest, ScalarToRawData) {
  qor::Scalar s(300.4, -1.5, 2.5, 0);
  qor::uchar u8[12] = {};
  qor::scalarToRawData(s, u8, CV_MAKE_TYPE(CV_8U, 3), 0);
  EXPECT_EQ(std::vector<int>(u8, u8 + 4), (std::vector<int>{255, 0, 3, 0}));

  qor::schar s8[1];
  qor::scalarToRawData(qor::Scalar(-200.7), s8, CV_8SC1, 0);
  EXPECT_EQ(s8[0], -128);

  short s16[4];
  qor::scalarToRawData(qor::Scalar(2.5, -2.5, 1e10, -0.5), s16, CV_MAKE_TYPE(CV_16S, 4), 0);
  EXPECT_EQ(std::vector<short>(s16, s16 + 4), (std::vector<short>{3, -3, 32767, -1}));

  qor::ushort u16[2];
  qor::scalarToRawData(qor::Scalar(-3, 70000.6), u16, CV_MAKE_TYPE(CV_16U, 2), 0);
  EXPECT_EQ(u16[0], 0);
  EXPECT_EQ(u16[1], 65535);

  int s32[3];
  qor::scalarToRawData(qor::Scalar(3e9, -3e9, -7.5), s32, CV_MAKE_TYPE(CV_32S, 3), 0);
  EXPECT_EQ(std::vector<int>(s32, s32 + 3), (std::vector<int>{INT_MAX, INT_MIN, -8}));

  double f64[2];
  qor::scalarToRawData(qor::Scalar(0.1, -1e300), f64, CV_MAKE_TYPE(CV_64F, 2), 0);
  EXPECT_EQ(f64[0], 0.1);
  EXPECT_EQ(f64[1], -1e300);
}

TEST_F(MatTest, ScalarToRawDataUnrolls) {
  qor::uchar u8[13];
  // The thirteenth byte is a guard: unrolling 3 channels to 12 values must write four full copies
  // and leave it untouched.
  std::fill(u8, u8 + 13, 0xEE);
  qor::scalarToRawData(qor::Scalar(1, 2, 3, 4), u8, CV_MAKE_TYPE(CV_8U, 3), 12);
  EXPECT_EQ(std::vector<int>(u8, u8 + 13), (std::vector<int>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 0xEE}));

  float f32[12];
  // The last argument counts values, not elements, so 12 values of a two-channel type are six
  // pairs.
  qor::scalarToRawData(qor::Scalar(0.1, -7), f32, CV_32FC2, 12);
  for (int k = 0; k < 12; k += 2) {
    EXPECT_EQ(f32[k], 0.1f);
    EXPECT_EQ(f32[k + 1], -7.f);
  }
  // Unrolling to fewer values than channels writes the channels only.
  short s16[4] = {9, 9, 9, 9};
  qor::scalarToRawData(qor::Scalar(1, 2, 3), s16, CV_MAKE_TYPE(CV_16S, 3), 2);
  EXPECT_EQ(std::vector<short>(s16, s16 + 4), (std::vector<short>{1, 2, 3, 9}));
}

TEST_F(MatTest, ScalarToRawDataFailures) {
  double buf[16];
  // A Scalar holds four values, so there would be nothing to fill a fifth channel with.
  EXPECT_EQ(failedCheck([&] { qor::scalarToRawData(qor::Scalar(1), buf, CV_MAKE_TYPE(CV_8U, 5), 0); }),
            "cn <= 4");
  qortest::Outcome o = outcomeOf([&] { qor::scalarToRawData(qor::Scalar(1), buf, CV_MAKE_TYPE(7, 1), 0); });
  EXPECT_EQ(o.code, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.pending, qor::ERR_UNSUPPORTED_FORMAT);
  EXPECT_EQ(o.message, "");
}

TEST_F(MatTest, IteratorMakesOnePlaneOfContinuousMatrices) {
  Mat a(4, 5, CV_8UC1), b(4, 5, CV_32FC1), none;
  // No count is passed to init here, so the null at the end marks where the list stops. The empty
  // matrix in the middle still takes up a slot, with a null pointer and an empty plane.
  const Mat* arrays[] = {&a, &none, &b, nullptr};
  Mat planes[3];
  qor::uchar* ptrs[3];
  qor::NAryMatIterator it;
  it.init(arrays, planes, ptrs);
  EXPECT_EQ(it.narrays, 3);
  EXPECT_EQ(it.nplanes, 1);
  // The size is in elements and not in bytes, so it is 4 * 5 = 20 for the byte matrix and the
  // float matrix alike.
  EXPECT_EQ(it.size, 20);
  EXPECT_EQ(it.idx, 0);
  EXPECT_EQ(ptrs[0], a.data);
  EXPECT_EQ(ptrs[1], nullptr);
  EXPECT_EQ(ptrs[2], b.data);
  EXPECT_EQ(planes[0].size(), Size(20, 1));
  EXPECT_EQ(planes[0].data, a.data);
  // Planes are headers without a count. They do not keep the data alive, so the source matrices
  // must outlive the iteration.
  EXPECT_EQ(planes[0].refcount, nullptr);
  EXPECT_TRUE(planes[0].isContinuous());
  EXPECT_EQ(planes[2].type(), CV_32FC1);
  EXPECT_TRUE(planes[1].empty());
  ++it;  // past the only plane: nothing changes
  EXPECT_EQ(it.idx, 0);
  EXPECT_EQ(ptrs[0], a.data);
  EXPECT_EQ(planes[2].data, b.data);
  EXPECT_EQ(*a.refcount, 1);
}

TEST_F(MatTest, IteratorWalksRowsWhenOneMatrixHasGaps) {
  Mat a(4, 5, CV_8UC1);
  Mat big(6, 7, CV_MAKE_TYPE(CV_16S, 1));
  // The view is 5 columns wide in rows of 7, so one matrix with gaps makes the iteration go row by
  // row for both, even though a is continuous.
  Mat b = big(Rect(1, 2, 5, 4));
  const Mat* arrays[] = {&a, &b};
  qor::uchar* ptrs[2];
  qor::NAryMatIterator it;
  // This list has no closing null, so the count of 2 has to be passed, or the search for the end
  // would run past the array.
  it.init(arrays, nullptr, ptrs, 2);
  EXPECT_EQ(it.nplanes, 4);
  EXPECT_EQ(it.size, 5);
  // The increment also runs after the last pass, which is the step that must leave idx and the
  // pointers on the last plane.
  for (int p = 0; p < it.nplanes; ++p, ++it) {
    EXPECT_EQ(it.idx, p);
    EXPECT_EQ(ptrs[0], a.ptr(p));
    EXPECT_EQ(ptrs[1], b.ptr(p));
  }
  EXPECT_EQ(it.idx, 3);
  EXPECT_EQ(ptrs[1], b.ptr(3)) << "stays on the last plane";

  Mat planes[2];
  // Only planes are asked for this time, with no pointers. One of the two outputs is enough, and
  // reusing the iterator starts again from the first plane.
  it.init(arrays, planes, nullptr, 2);
  ++it;
  ++it;
  EXPECT_EQ(planes[0].data, a.ptr(2));
  EXPECT_EQ(planes[1].data, b.ptr(2));
  EXPECT_EQ(planes[1].cols, 5);
}

TEST_F(MatTest, IteratorChecks) {
  Mat a(4, 5, CV_8UC1), b(5, 4, CV_8UC1);
  const Mat* arrays[] = {&a, &b};
  qor::uchar* ptrs[2];
  Mat planes[2];
  qor::NAryMatIterator it;
  // Both matrices have 20 elements, yet their shapes differ, so equal totals are not enough.
  EXPECT_EQ(failedCheck([&] { it.init(arrays, planes, ptrs, 2); }), "A.size() == arrays[i0]->size()");
  EXPECT_EQ(failedCheck([&] { it.init(nullptr, planes, ptrs, 2); }), "_arrays && (_ptrs || _planes)");
  EXPECT_EQ(failedCheck([&] { it.init(arrays, nullptr, nullptr, 2); }), "_arrays && (_ptrs || _planes)");
  // With an explicit count a null is an error and no longer an end mark.
  const Mat* withNull[] = {&a, nullptr};
  EXPECT_EQ(failedCheck([&] { it.init(withNull, nullptr, ptrs, 2); }), "arrays[i] != 0");

  // Tests the limit from both sides. The null at index 1001 makes 1001 arrays, one too many, and
  // moving it to index 1000 makes exactly the 1000 allowed.
  std::vector<const Mat*> many(1002, &a);
  std::vector<qor::uchar*> manyPtrs(1002);
  many[1001] = nullptr;
  EXPECT_EQ(failedCheck([&] { it.init(many.data(), nullptr, manyPtrs.data()); }), "narrays <= 1000");
  many[1000] = nullptr;
  it.init(many.data(), nullptr, manyPtrs.data());
  EXPECT_EQ(it.narrays, 1000);
  EXPECT_EQ(it.size, 20);

  // Nothing with data: no planes.
  Mat e1, e2;
  const Mat* empties[] = {&e1, &e2};
  it.init(empties, planes, ptrs, 2);
  EXPECT_EQ(it.nplanes, 0);
  EXPECT_EQ(it.size, 0);
  const Mat* noArrays[] = {nullptr};
  it.init(noArrays, planes, ptrs);
  // A list that begins with its end mark is valid and gives no arrays and no planes.
  EXPECT_EQ(it.narrays, 0);
  EXPECT_EQ(it.nplanes, 0);
}

TEST(MatFixtures, RandomMatricesAreReproducibleAndSpanTheDepth) {
  EXPECT_TRUE(qortest::matEqual(qortest::randomMat(3, 4, CV_32FC2, 5), qortest::randomMat(3, 4, CV_32FC2, 5)));
  EXPECT_FALSE(qortest::matEqual(qortest::randomMat(3, 4, CV_32FC2, 5), qortest::randomMat(3, 4, CV_32FC2, 6)));
  Mat u8 = qortest::randomMat(1, 1000, CV_8UC1, 1);
  // Counts values in the lowest and the highest 16 of the 256 byte values. The seed is fixed, so
  // the outcome does not vary between runs.
  int low = 0, high = 0;
  for (int j = 0; j < 1000; ++j) {
    low += u8.at<qor::uchar>(0, j) < 16;
    high += u8.at<qor::uchar>(0, j) >= 240;
  }
  EXPECT_GT(low, 0);
  EXPECT_GT(high, 0);
  Mat f64 = qortest::randomMat(1, 1000, CV_64FC1, 2);
  for (int j = 0; j < 1000; ++j) {
    EXPECT_GE(f64.at<double>(0, j), -1000.0);
    EXPECT_LT(f64.at<double>(0, j), 1000.0);
  }
}

TEST(MatFixtures, ExactComparisonSkipsGapsAndSeesEveryBit) {
  Mat big = qortest::randomMat(5, 6, CV_32FC1, 9);
  Mat view = big(Rect(1, 1, 4, 3));
  Mat packed(3, 4, CV_32FC1);
  // Copied row by row because the view's rows are 24 bytes apart while packed has rows of 16
  // bytes, four floats each.
  for (int r = 0; r < 3; ++r) std::memcpy(packed.ptr(r), view.ptr(r), 16);
  EXPECT_TRUE(qortest::matEqual(view, packed));
  big.at<float>(1, 0) = 12345.f;  // outside the view
  EXPECT_TRUE(qortest::matEqual(view, packed));
  // The two zeros compare equal as floats but differ in the sign bit, so only a comparison of the
  // bytes can tell them apart.
  packed.at<float>(2, 3) = -0.f;
  view.at<float>(2, 3) = 0.f;
  testing::AssertionResult r = qortest::matEqual(view, packed);
  EXPECT_FALSE(r);
  EXPECT_NE(std::string(r.message()).find("row 2, column 3"), std::string::npos) << r.message();
  // The same 12 values in 4 rows of 3 differ in shape. The next line keeps the three rows but
  // pairs the values into two channels, so there the type differs as well.
  EXPECT_FALSE(qortest::matEqual(packed, packed.reshape(1, 4)));
  EXPECT_FALSE(qortest::matEqual(packed, packed.reshape(2)));

  Mat lit = matOf<short>(1, 2, {-1, 5, 7, 300}, 2);
  EXPECT_EQ(lit.type(), CV_MAKE_TYPE(CV_16S, 2));
  // The column index of at counts values of the given type and not whole elements. A 1 x 2 matrix
  // with two channels has four shorts per row, and index 3 is the second channel of the last
  // element.
  EXPECT_EQ(lit.at<short>(0, 3), 300);
}
