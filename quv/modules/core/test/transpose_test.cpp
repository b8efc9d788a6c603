#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "quv/core/core.hpp"
#include "quv/test/kernel_fixtures.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Size;
using qor::uchar;
using qortest::failedCheck;
using qortest::matEqual;
using qortest::matOf;
using qortest::randomMat;

namespace {

// src transposed, element by element.
Mat transposedOf(const Mat& src) {
  Mat want(src.cols, src.rows, src.type());
  size_t esz = src.elemSize();
  for (int i = 0; i < want.rows; ++i)
    for (int j = 0; j < want.cols; ++j) std::memcpy(want.ptr(i) + j * esz, src.ptr(j) + i * esz, esz);
  return want;
}

const struct Kernels {
  size_t esz;
  qor::TransposeFunc f;
  qor::TransposeInplaceFunc fi;
} kKernels[] = {{1, qor::transpose_8u, qor::transposeI_8u},       {2, qor::transpose_16u, qor::transposeI_16u},
                {3, qor::transpose_8uC3, qor::transposeI_8uC3},   {4, qor::transpose_32s, qor::transposeI_32s},
                {6, qor::transpose_16uC3, qor::transposeI_16uC3}, {8, qor::transpose_32sC2, qor::transposeI_32sC2},
                {12, qor::transpose_32sC3, qor::transposeI_32sC3}};

// Sizes around the 4 x 4 blocks.
const int kSides[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 33};

std::vector<uchar> randomBytes(size_t n, qortest::Rng& rng) {
  std::vector<uchar> v(n);
  for (uchar& b : v) b = uchar(rng.next());
  return v;
}

struct TransposeTest : qortest::NoPendingError {};

}  // namespace

TEST_F(TransposeTest, TablesHoldKernelsForTheListedSizesOnly) {
  for (size_t esz = 0; esz <= 32; ++esz) {
    const Kernels* k = nullptr;
    for (const Kernels& c : kKernels)
      if (c.esz == esz) k = &c;
    EXPECT_EQ(qor::transposeTab[esz], k ? k->f : nullptr) << esz;
    EXPECT_EQ(qor::transposeInplaceTab[esz], k ? k->fi : nullptr) << esz;
  }
}

// Every out-of-place kernel on padded rows of every pair of sides: the destination is the source
// transposed, padding and source untouched.
TEST_F(TransposeTest, KernelsTransposeEveryShape) {
  const uchar guard = 0x5A;
  qortest::Rng rng(21);
  for (const Kernels& k : kKernels)
    for (int h : kSides)
      for (int w : kSides) {
        SCOPED_TRACE(testing::Message() << "element size " << k.esz << ", source " << h << " x " << w);
        const size_t esz = k.esz, sstep = w * esz + 5, dstep = h * esz + 7;
        std::vector<uchar> src = randomBytes(std::max(h, 1) * sstep, rng), before = src;
        std::vector<uchar> dst(std::max(w, 1) * dstep, guard), want = dst;
        for (int i = 0; i < w; ++i)
          for (int j = 0; j < h; ++j) std::memcpy(&want[i * dstep + j * esz], &src[j * sstep + i * esz], esz);
        k.f(src.data(), sstep, dst.data(), dstep, Size(w, h));
        ASSERT_EQ(dst, want);
        ASSERT_EQ(src, before);
      }
}

TEST_F(TransposeTest, InplaceKernelsTransposeEverySquare) {
  qortest::Rng rng(22);
  for (const Kernels& k : kKernels)
    for (int n : kSides) {
      SCOPED_TRACE(testing::Message() << "element size " << k.esz << ", n " << n);
      const size_t esz = k.esz, step = n * esz + 3;
      std::vector<uchar> data = randomBytes(std::max(n, 1) * step, rng), want = data;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) std::memcpy(&want[i * step + j * esz], &data[j * step + i * esz], esz);
      k.fi(data.data(), step, n);
      ASSERT_EQ(data, want);
    }
}

TEST_F(TransposeTest, SmallMatrices) {
  Mat a = matOf<uchar>(2, 3, {1, 2, 3, 4, 5, 6}), at;
  qor::transpose(a, at);
  EXPECT_TRUE(matEqual(at, matOf<uchar>(3, 2, {1, 4, 2, 5, 3, 6})));

  Mat b = randomMat(5, 7, CV_MAKE_TYPE(CV_32F, 3), 1), bt;
  qor::transpose(b, bt);
  EXPECT_TRUE(matEqual(bt, transposedOf(b)));
}

// One type per element size with a kernel, from a sub-matrix into a new matrix and into a
// sub-matrix of the transposed size, which is written where it is.
TEST_F(TransposeTest, EveryElementSizeAndSubMatrices) {
  const int types[] = {CV_8UC1,
                       CV_MAKE_TYPE(CV_8S, 2),
                       CV_MAKE_TYPE(CV_8U, 3),
                       CV_MAKE_TYPE(CV_16S, 2),
                       CV_MAKE_TYPE(CV_16U, 3),
                       CV_MAKE_TYPE(CV_16U, 4),
                       CV_32FC2,
                       CV_MAKE_TYPE(CV_32S, 3)};
  uint64_t seed = 10;
  for (int type : types) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    Mat parent = randomMat(13, 11, type, seed++);
    Mat src = parent(qor::Rect(1, 2, 9, 10));
    Mat fresh;
    qor::transpose(src, fresh);
    EXPECT_TRUE(matEqual(fresh, transposedOf(src)));

    Mat dparent = randomMat(12, 14, type, seed++);
    Mat dsub = dparent(qor::Rect(3, 1, 10, 9));
    uchar* kept = dsub.data;
    qor::transpose(src, dsub);
    EXPECT_EQ(dsub.data, kept);
    EXPECT_TRUE(matEqual(dsub, transposedOf(src)));
  }
}

TEST_F(TransposeTest, OntoItself) {
  // Square: in place, the block is kept.
  Mat sq = randomMat(4, 4, CV_64FC1, 2);
  Mat want = transposedOf(sq);
  uchar* kept = sq.data;
  qor::transpose(sq, sq);
  EXPECT_EQ(sq.data, kept);
  EXPECT_TRUE(matEqual(sq, want));

  // A square sub-matrix in place; the parent around it is untouched.
  Mat parent = randomMat(7, 8, CV_MAKE_TYPE(CV_8U, 3), 3);
  Mat sub = parent(qor::Rect(2, 1, 5, 5));
  Mat subWant = transposedOf(sub);
  qor::transpose(sub, sub);
  EXPECT_TRUE(matEqual(sub, subWant));
  Mat before = randomMat(7, 8, CV_MAKE_TYPE(CV_8U, 3), 3);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x)
      if (y < 1 || y >= 6 || x < 2 || x >= 7) {
        ASSERT_EQ(std::memcmp(parent.ptr(y) + 3 * x, before.ptr(y) + 3 * x, 3), 0) << y << ", " << x;
      }

  // Not square: re-created with the transposed shape from the old block.
  Mat rect = randomMat(3, 5, CV_MAKE_TYPE(CV_16S, 1), 4);
  Mat rectWant = transposedOf(rect);
  qor::transpose(rect, rect);
  EXPECT_TRUE(matEqual(rect, rectWant));

  Mat one = matOf<float>(1, 1, {2.5f});
  qor::transpose(one, one);
  EXPECT_TRUE(matEqual(one, matOf<float>(1, 1, {2.5f})));
}

// A vector output keeps one row: a one-row source is copied into it, which needs no kernel; a
// one-column source is transposed into it.
TEST_F(TransposeTest, VectorOutputs) {
  Mat row = matOf<float>(1, 5, {1, 2, 3, 4, 5});
  std::vector<float> v;
  qor::transpose(row, v);
  EXPECT_EQ(v, (std::vector<float>{1, 2, 3, 4, 5}));

  Mat column = matOf<float>(4, 1, {6, 7, 8, 9});
  qor::transpose(column, v);
  EXPECT_EQ(v, (std::vector<float>{6, 7, 8, 9}));

  // 16-byte elements have no kernel, but a copy does not need one.
  Mat points = matOf<double>(1, 3, {1, 2, 3, 4, 5, 6}, 2);
  std::vector<qor::Point2d> pv;
  qor::transpose(points, pv);
  ASSERT_EQ(pv.size(), 3u);
  EXPECT_EQ(pv[2].x, 5);
  EXPECT_EQ(pv[2].y, 6);
}

TEST_F(TransposeTest, EmptySources) {
  Mat none, out;
  qor::transpose(none, out);
  EXPECT_TRUE(out.empty());

  Mat flat(0, 5, CV_8UC1);
  qor::transpose(flat, flat);
  EXPECT_TRUE(flat.empty());
  EXPECT_EQ(flat.size(), Size(0, 5));
}

// Element sizes without a kernel fail, and a matrix output (here the source itself) keeps its
// block and values; elements above 32 bytes fail before the output is looked at.
TEST_F(TransposeTest, Failures) {
  const struct {
    int type;
    const char* check;
  } cases[] = {{CV_MAKE_TYPE(CV_64F, 2), "func != 0"},
               {CV_MAKE_TYPE(CV_32F, 4), "func != 0"},
               {CV_MAKE_TYPE(CV_8U, 5), "func != 0"},
               {CV_MAKE_TYPE(CV_64F, 4), "func != 0"},
               {CV_MAKE_TYPE(CV_64F, 5), "esz <= (size_t)32"},
               {CV_MAKE_TYPE(CV_64F, 16), "esz <= (size_t)32"}};
  uint64_t seed = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type);
    for (Size sz : {Size(5, 3), Size(4, 4)}) {
      Mat m = randomMat(sz.height, sz.width, c.type, seed);
      uchar* kept = m.data;
      EXPECT_EQ(failedCheck([&] { qor::transpose(m, m); }), c.check);
      EXPECT_EQ(m.data, kept);
      EXPECT_TRUE(matEqual(m, randomMat(sz.height, sz.width, c.type, seed)));

      Mat src = randomMat(sz.height, sz.width, c.type, seed + 1);
      Mat out = randomMat(2, 2, CV_8UC1, seed + 2);
      EXPECT_EQ(failedCheck([&] { qor::transpose(src, out); }), c.check);
      EXPECT_TRUE(matEqual(out, randomMat(2, 2, CV_8UC1, seed + 2)));
      ++seed;
    }
  }
}
