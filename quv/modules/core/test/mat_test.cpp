#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <thread>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"

using qor::Mat;
using qor::Range;
using qor::Rect;
using qor::Size;
using qortest::failedCheck;
using qortest::matOf;
using qortest::outcomeOf;

namespace {

const int CONT = Mat::CONTINUOUS_FLAG;
const int SUB = Mat::SUBMATRIX_FLAG;

// Counts the blocks that pass through the allocation hooks while installed.
struct CountingHooks {
  std::atomic<int> allocs{0};
  std::atomic<int> frees{0};
  std::atomic<size_t> lastSize{0};
  static void* alloc(void* user, size_t n) {
    auto* h = static_cast<CountingHooks*>(user);
    ++h->allocs;
    h->lastSize = n;
    return std::malloc(n);
  }
  static void free(void* user, void* p) {
    ++static_cast<CountingHooks*>(user)->frees;
    std::free(p);
  }
};

struct MatTest : testing::Test {
  CountingHooks hooks;
  void SetUp() override {
    qor::getAndResetErrorCode();
    qor::setMemoryManager(&CountingHooks::alloc, &CountingHooks::free, &hooks);
  }
  void TearDown() override {
    qor::setMemoryManager(nullptr, nullptr, nullptr);
    EXPECT_EQ(hooks.allocs.load(), hooks.frees.load()) << "every block freed once";
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
};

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

TEST(ElementTypes, SizesAndCodes) {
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
  EXPECT_TRUE(Rect(0, 0, -1, 1).inSize(Size(5, 1)));
  EXPECT_FALSE(Rect(-1, 0, 1, 1).inSize(5, 1));
  // x + width must not wrap around into range.
  EXPECT_FALSE(Rect(INT_MAX, 0, INT_MAX, 1).inSize(5, 1));
  EXPECT_FALSE(Rect(0, INT_MAX, 1, 2).inSize(5, 1));
  EXPECT_TRUE(Rect(0, 0, 0, 3).empty());
  EXPECT_FALSE(Rect(0, 0, -1, 3).empty());

  EXPECT_EQ(Range::all(), Range(INT_MIN, INT_MAX));
  EXPECT_NE(Range(INT_MIN, 5), Range::all());
  EXPECT_EQ(Range(2, 7).size(), 5);
}

TEST_F(MatTest, DefaultHeaderIsAllZero) {
  Mat m;
  expectZeroHeader(m);
  EXPECT_EQ(m.type(), CV_8UC1);
  EXPECT_TRUE(m.empty());
  EXPECT_FALSE(m.isContinuous());
#if UINTPTR_MAX == 0xFFFFFFFF
  EXPECT_EQ(sizeof(Mat), 36u);
#endif
}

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
    int before = hooks.allocs;
    Mat m(c.rows, c.cols, c.type);
    EXPECT_EQ(hooks.allocs - before, 1);
    EXPECT_EQ(hooks.lastSize.load(), c.countOffset + 4 + qor::kFastMallocOverhead);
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

TEST_F(MatTest, CreateOfZeroSizeKeepsShapeWithoutData) {
  Mat m;
  m.create(0, 5, CV_8UC1);
  EXPECT_EQ(m.rows, 0);
  EXPECT_EQ(m.cols, 5);
  EXPECT_EQ(m.step, 5u);
  EXPECT_EQ(m.flags, CONT);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.refcount, nullptr);
  EXPECT_EQ(hooks.allocs.load(), 0);
}

TEST_F(MatTest, CreateReusesAMatchingBlockAndReplacesAnother) {
  Mat m(3, 4, CV_8UC1);
  qor::uchar* first = m.data;
  m.create(3, 4, CV_8UC1 | 0x4000);  // bits above the type are ignored
  EXPECT_EQ(m.data, first);
  EXPECT_EQ(hooks.allocs.load(), 1);

  Mat keep(m);
  m.create(3, 4, CV_MAKE_TYPE(CV_8U, 2));  // same size, other channel count
  EXPECT_EQ(hooks.allocs.load(), 2);
  EXPECT_EQ(hooks.frees.load(), 0);  // keep still holds the old block
  EXPECT_EQ(*keep.refcount, 1);
  EXPECT_EQ(m.type(), CV_MAKE_TYPE(CV_8U, 2));
  keep.release();
  EXPECT_EQ(hooks.frees.load(), 1);
}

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
  expectZeroHeader(a);
  EXPECT_EQ(*c.refcount, 1);
  EXPECT_EQ(hooks.frees.load(), 0);
  c.release();
  EXPECT_EQ(hooks.frees.load(), 1);
  c.release();  // releasing an empty header is harmless
  EXPECT_EQ(hooks.frees.load(), 1);
}

TEST_F(MatTest, AssignmentFromAHeaderSharingTheBlockKeepsItAlive) {
  Mat a(4, 4, CV_8UC1);
  Mat r = a.row(1);
  a = r;  // a held the only other reference: the block must survive the swap of owners
  EXPECT_EQ(*a.refcount, 2);
  r.release();
  EXPECT_EQ(hooks.frees.load(), 0);
  a.ptr()[3] = 7;  // still writable
  a.release();
  EXPECT_EQ(hooks.frees.load(), 1);
}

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
  EXPECT_EQ(*shared.refcount, 1);
  EXPECT_EQ(hooks.frees.load(), 0);
  shared.release();
  EXPECT_EQ(hooks.allocs.load(), 1);
  EXPECT_EQ(hooks.frees.load(), 1);
}

TEST_F(MatTest, HeaderOverCallerMemory) {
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
    EXPECT_EQ(m.datalimit, buf + c.rows * c.wantStep);
    EXPECT_EQ(m.dataend, buf + c.wantEnd);
    Mat copy(m);  // no count to share
    EXPECT_EQ(copy.refcount, nullptr);
  }
  EXPECT_EQ(hooks.allocs.load(), 0);
  EXPECT_EQ(outcomeOf([&] { Mat m(-1, 4, CV_8UC1, buf); }).code, qor::ERR_BAD_SIZE);
  EXPECT_EQ(outcomeOf([&] { Mat m(2, 4, CV_8UC1, buf, size_t(-1)); }).code, qor::ERR_BAD_SIZE);
}

TEST_F(MatTest, AccessorsReadTheElements) {
  Mat m = matOf<float>(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(m.at<float>(1, 2), 6.f);
  EXPECT_EQ(m.ptr<float>(1)[0], 4.f);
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
  EXPECT_EQ(*m.refcount, 1);
}

TEST_F(MatTest, SubMatrixRefusesRangesOutsideTheParent) {
  Mat m(4, 5, CV_8UC1);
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
  EXPECT_EQ(failedCheck([&] { m.row(4); }), rowText);
  EXPECT_EQ(failedCheck([&] { m.col(-1); }), colText);
  EXPECT_EQ(*m.refcount, 1) << "a refused sub-matrix holds no reference";
}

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
    EXPECT_EQ(s.data, m.data + c.roi.y * 32 + c.roi.x * 4);
    EXPECT_EQ(*m.refcount, 2);
  }
  for (Rect bad : {Rect(-1, 0, 2, 2), Rect(0, 0, 9, 1), Rect(0, 5, 1, 2), Rect(INT_MAX, 0, 2, 1)}) {
    EXPECT_EQ(failedCheck([&] { Mat s(m, bad); }), "roi.inSize(m.cols, m.rows)") << bad.x;
  }
  EXPECT_EQ(*m.refcount, 1);
}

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
  Mat a0 = a, b0 = b;
  qor::swap(a, b);
  EXPECT_EQ(a.data, b0.data);
  EXPECT_EQ(b.data, a0.data);
  EXPECT_EQ(a.type(), CV_32FC1);
  EXPECT_EQ(b.rows, 2);
  EXPECT_EQ(*a.refcount, 2);
  EXPECT_EQ(*b.refcount, 2);
}
