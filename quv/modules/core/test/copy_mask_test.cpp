/*
 * Runs the masked-copy kernels directly on raw byte buffers, with no matrix around them. One test
 * pins which kernel an element size looks up. The other two build the wanted bytes with a
 * per-element memcpy and compare whole buffers, so a stray write in the destination fails too. The
 * generators have fixed seeds, so a failing size and width can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "quv/core/copy.hpp"

using namespace qor;

TEST(CopyMaskKernels, LookupFallsBackToTheGenericKernel) {
  EXPECT_EQ(getCopyMaskFunc(1), copyMask8u);
  EXPECT_EQ(getCopyMaskFunc(2), copyMask16u);
  EXPECT_EQ(getCopyMaskFunc(3), copyMask8uC3);
  for (size_t esz : {size_t(0), size_t(4), size_t(6), size_t(8), size_t(12), size_t(32), size_t(33), size_t(512)})
    EXPECT_EQ(getCopyMaskFunc(esz), copyMaskGeneric) << esz;
  // The table is null for sizes without a kernel of their own, so code indexing it directly has to
  // test the entry; the lookup returns the generic kernel instead.
  EXPECT_EQ(copyMaskTab[0], nullptr);
  for (size_t esz = 4; esz <= 32; ++esz) EXPECT_EQ(copyMaskTab[esz], nullptr) << esz;
}

// Every kernel against the per-element rule, on padded rows of many widths: selected elements take
// the source bytes, the others and the padding keep theirs.
TEST(CopyMaskKernels, CopyExactlyTheSelectedElements) {
  const int widths[] = {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 67};
  const struct {
    size_t esz;
    BinaryFunc f;
  } kernels[] = {{1, copyMask8u},       {2, copyMask16u},       {3, copyMask8uC3},     {4, copyMaskGeneric},
                 {5, copyMaskGeneric},  {8, copyMaskGeneric},   {12, copyMaskGeneric}, {33, copyMaskGeneric},
                 {128, copyMaskGeneric}};
  // Any non-zero byte selects: 0x80 has no low bit and 1 and 7 no top bit, so a kernel testing a
  // single bit fails. Row y starts 3 * y entries in, so row 1 begins with 255.
  const uchar maskValues[] = {0, 1, 0, 255, 0x80, 0, 0, 7};
  std::mt19937 rng(7);
  for (const auto& k : kernels)
    for (int w : widths) {
      SCOPED_TRACE(testing::Message() << "element size " << k.esz << ", width " << w);
      const int rows = 3;
      const size_t sstep = w * k.esz + 5, mstep = w + 3, dstep = w * k.esz + 11;
      // The mask's padding is non-zero, so a kernel running past the width would select padding
      // elements and change bytes that want keeps.
      std::vector<uchar> src(rows * sstep), mask(rows * mstep, 0xEE), dst(rows * dstep);
      for (uchar& b : src) b = uchar(rng());
      for (uchar& b : dst) b = uchar(rng());
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x) mask[y * mstep + x] = maskValues[(x + 3 * y) % 8];
      std::vector<uchar> want = dst;
      for (int y = 0; y < rows; ++y)
        for (int x = 0; x < w; ++x)
          if (mask[y * mstep + x])
            std::memcpy(&want[y * dstep + x * k.esz], &src[y * sstep + x * k.esz], k.esz);
      // The generic kernel serves several sizes and learns the current one through this pointer.
      size_t esz = k.esz;
      k.f(src.data(), sstep, mask.data(), mstep, dst.data(), dstep, Size(w, rows), &esz);
      ASSERT_EQ(dst, want);
    }
}

// Masks without a period, so every lane of a vector stretch meets both outcomes independently of
// the others; and the source as its own destination, which must come out unchanged.
TEST(CopyMaskKernels, FollowIrregularMasksAndCopyOntoThemselves) {
  const int widths[] = {15, 16, 17, 31, 32, 33, 47, 48, 67, 130};
  const size_t sizes[] = {1, 2, 3, 4, 7};
  std::mt19937 rng(11);
  for (size_t esz : sizes)
    for (int w : widths) {
      SCOPED_TRACE(testing::Message() << "element size " << esz << ", width " << w);
      BinaryFunc f = getCopyMaskFunc(esz);
      std::vector<uchar> src(w * esz), dst(w * esz), mask(w);
      for (uchar& b : src) b = uchar(rng());
      for (uchar& b : dst) b = uchar(rng());
      // About one element in three is selected; the 1 + keeps a selected byte in 1 to 255, never
      // 0.
      for (uchar& b : mask) b = rng() % 3 ? 0 : uchar(1 + rng() % 255);
      std::vector<uchar> want = dst;
      for (int x = 0; x < w; ++x)
        if (mask[x]) std::memcpy(&want[x * esz], &src[x * esz], esz);
      // With a single row no step is needed to reach another, so 0 will do.
      f(src.data(), 0, mask.data(), 0, dst.data(), 0, Size(w, 1), &esz);
      ASSERT_EQ(dst, want);

      std::vector<uchar> same = src;
      f(same.data(), 0, mask.data(), 0, same.data(), 0, Size(w, 1), &esz);
      ASSERT_EQ(same, src);
    }
}
