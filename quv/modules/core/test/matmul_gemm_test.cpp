#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "linalg_check.hpp"
#include "quv/core/core.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::Size;
using qor::uchar;
using namespace linalgtest;
using qortest::failedCheck;
using qortest::matEqual;

namespace {

const int kTypes[] = {CV_32FC1, CV_64FC1};

#if defined(__arm__)
constexpr bool kEmulated = true;
#else
constexpr bool kEmulated = false;
#endif

struct GemmTest : qortest::NoPendingError {};

// Operands of one product: A is rows x len (len x rows with GEMM_1_T), B len x cols (or cols x len),
// C the result's shape (transposed with GEMM_3_T).
struct Operands {
  Mat A, B, C;
  Operands(int rows, int len, int cols, int flags, int type, uint64_t seed) {
    A = (flags & qor::GEMM_1_T) ? randomT(len, rows, type, seed) : randomT(rows, len, type, seed);
    B = (flags & qor::GEMM_2_T) ? randomT(cols, len, type, seed + 1) : randomT(len, cols, type, seed + 1);
    C = (flags & qor::GEMM_3_T) ? randomT(cols, rows, type, seed + 2) : randomT(rows, cols, type, seed + 2);
  }
};

// Departures from the rules, each of which a correct product must tell apart on random data.
struct Variant {
  bool sequential = false;  // one sum in order of k where partial sums are due
  bool fused = false;       // products added with a single rounding
  bool noMerge = false;     // short last inner blocks kept apart
  bool noClosed = false;    // the general path although a closed form would apply (aliased operands)
};

// The product as the rules of gemm compute it, element by element (no aliasing).
Mat modelGemm(const Mat& A, const Mat& B, const Mat& C, double alpha, double beta, int flags,
              Variant v = Variant()) {
  const bool at = flags & qor::GEMM_1_T, bt = flags & qor::GEMM_2_T, ct = flags & qor::GEMM_3_T;
  const int h = at ? A.cols : A.rows, len = at ? A.rows : A.cols, w = bt ? B.rows : B.cols;
  const bool hasC = beta != 0 && !C.empty();
  const bool isFloat = A.depth() == CV_32F;
  Mat D(h, w, A.type());
  auto mac = [&](double s, double x, double y) { return v.fused ? std::fma(x, y, s) : s + x * y; };
  auto a = [&](int i, int k) { return opAt(A, at, i, k); };
  auto b = [&](int k, int j) { return opAt(B, bt, k, j); };
  auto c = [&](int i, int j) { return hasC ? opAt(C, ct, i, j) : 0.0; };

  if (!v.noClosed && flags == 0 && len >= 2 && len <= 4 && (len == w || len == h)) {
    for (int i = 0; i < h; ++i)
      for (int j = 0; j < w; ++j) {
        double t;
        if (isFloat) {
          float s = float(a(i, 0)) * float(b(0, j));
          for (int k = 1; k < len; ++k) s = s + float(a(i, k)) * float(b(k, j));
          t = s;
        } else {
          double s = a(i, 0) * b(0, j);
          for (int k = 1; k < len; ++k) s = s + a(i, k) * b(k, j);
          t = s;
        }
        set(D, i, j, t * alpha + c(i, j) * beta);
      }
    return D;
  }

  const bool transposedB = bt || w == 1 || len == 1;
  const bool single =
      ((w <= 64 || h <= 64) && len <= 10000) || len <= 10 || (w <= 128 && h <= 128 && len <= 128);
  const int dk0 = single ? len : std::min(std::min(16384 / std::min(128, h), 16384 / std::min(128, w)), len);
  auto extent = [&](int p, int bl, int n) {
    if (v.noMerge) return std::min(bl, n - p);
    return (p + bl >= n || 8 * (p + bl) + bl > 8 * n) ? n - p : bl;
  };
  for (int i = 0; i < h; ++i)
    for (int j = 0; j < w; ++j) {
      double val;
      if (len == 1) {
        val = (a(i, 0) * alpha) * b(0, j);
      } else {
        double s = 0;
        if (!transposedB || v.sequential) {
          for (int k = 0; k < len; ++k) s = mac(s, a(i, k), b(k, j));
        } else if (dk0 == len) {
          double p[4] = {0, 0, 0, 0};
          int k = 0;
          for (; k + 4 <= len; k += 4)
            for (int q = 0; q < 4; ++q) p[q] = mac(p[q], a(i, k + q), b(k + q, j));
          for (; k < len; ++k) p[0] = mac(p[0], a(i, k), b(k, j));
          s = ((p[0] + p[1]) + p[2]) + p[3];
        } else {
          for (int k0 = 0; k0 < len;) {
            const int dk = extent(k0, dk0, len);
            double s0 = s, s1 = 0;
            int k = k0;
            for (; k + 2 <= k0 + dk; k += 2) {
              s0 = mac(s0, a(i, k), b(k, j));
              s1 = mac(s1, a(i, k + 1), b(k + 1, j));
            }
            if (k < k0 + dk) s0 = mac(s0, a(i, k), b(k, j));
            s = s0 + s1;
            k0 += dk;
          }
        }
        val = s * alpha;
      }
      if (hasC) val = val + c(i, j) * beta;
      set(D, i, j, val);
    }
  return D;
}

int countDifferent(const Mat& x, const Mat& y) {
  int n = 0;
  for (int i = 0; i < x.rows; ++i)
    for (int j = 0; j < x.cols; ++j) n += get(x, i, j) != get(y, i, j);
  return n;
}

}  // namespace

// Within rounding of a double-accumulated product, for every flag combination.
TEST_F(GemmTest, MatchesANaiveProductForEveryFlagCombination) {
#if defined(__arm__)
  const int sides[] = {1, 2, 3, 4, 5, 64, 129};
  const int bigSides[] = {140, 200};
#else
  const int sides[] = {1, 2, 3, 4, 5, 64, 100, 128, 129, 140, 200};
  const int bigSides[] = {0};
#endif
  struct Shape {
    int rows, len, cols;
  };
  std::vector<Shape> shapes;
  for (int s : sides) shapes.push_back({s, s, s});
  for (Shape s : {Shape{1, 7, 1}, Shape{6, 1, 5}, Shape{7, 3, 1}, Shape{3, 100, 1}, Shape{200, 12, 3},
                  Shape{70, 150, 130}, Shape{2, 3, 4}, Shape{4, 2, 3}, Shape{1, 300, 129}})
    shapes.push_back(s);
  for (int type : kTypes)
    for (const Shape& s : shapes)
      for (int flags = 0; flags < 8; ++flags) {
        SCOPED_TRACE(testing::Message() << typeName(type) << " " << s.rows << "x" << s.len << "x" << s.cols
                                        << " flags " << flags);
        Operands op(s.rows, s.len, s.cols, flags, type, 100 + flags);
        const double alpha = -0.75, beta = 1.25;
        Mat D;
        qor::gemm(op.A, op.B, alpha, op.C, beta, D, flags);
        Mat prod, mag;
        naiveProduct(op.A, flags & 1, op.B, flags & 2, prod, mag);
        Mat want(prod.size(), CV_64F);
        double scale = 0;
        for (int i = 0; i < want.rows; ++i)
          for (int j = 0; j < want.cols; ++j) {
            const double c = opAt(op.C, flags & 4, i, j);
            want.at<double>(i, j) = alpha * prod.at<double>(i, j) + beta * c;
            scale = std::max(scale, std::fabs(alpha) * mag.at<double>(i, j) + std::fabs(beta * c));
          }
        ASSERT_EQ(D.type(), type);
        ASSERT_TRUE(nearAll(D, want, scale * 4 * epsOf(type)));
      }
  for (int side : bigSides) {
    if (side == 0) continue;
    for (int flags : {0, 7}) {
      Operands op(side, side, side, flags, CV_64FC1, 7);
      Mat D, prod, mag;
      qor::gemm(op.A, op.B, 1, op.C, 0, D, flags);
      naiveProduct(op.A, flags & 1, op.B, flags & 2, prod, mag);
      EXPECT_TRUE(nearAll(D, prod, maxAbs(mag) * 4 * epsOf(CV_64F))) << side << " flags " << flags;
    }
  }
}

// Bit for bit: one sum in order of k, four partial sums with op(B) transposed (and for one result
// column or an inner length of 1, which read B as transposed), (a * alpha) * b for an inner length
// of 1, two partial sums per inner block of the blocked loop with its 1/8 merge rule, float sums of
// the closed forms. Each case also shows that a departure from its rule changes the result.
TEST_F(GemmTest, SumsFollowTheFixedOrders) {
  struct Case {
    int rows, len, cols, flags;
    bool withC;
    bool partial;  // four or two partial sums decide the bits
    bool merged;   // the inner blocks of the work buffer merge a short remainder
  } cases[] = {
      {5, 7, 6, 0, true, false, false},       {5, 7, 6, 2, true, true, false},
      {5, 9, 1, 0, false, true, false},       {6, 11, 5, 3, true, true, false},
      {4, 1, 5, 0, true, false, false},       {6, 1, 4, 7, true, false, false},
      {129, 129, 129, 2, true, true, true},   {140, 140, 140, 2, true, true, true},
      {200, 200, 200, 6, false, true, false}, {2, 20000, 2, 2, false, true, false},
      {129, 129, 129, 5, true, false, false}, {70, 150, 130, 0, true, false, false},
      {1, 300, 129, 1, false, false, false},
  };
  for (int type : kTypes)
    for (const Case& cs : cases) {
      SCOPED_TRACE(testing::Message() << typeName(type) << " " << cs.rows << "x" << cs.len << "x" << cs.cols
                                      << " flags " << cs.flags);
      Operands op(cs.rows, cs.len, cs.cols, cs.flags, type, 11);
      const double alpha = 0.625, beta = cs.withC ? -1.5 : 0;
      Mat D;
      qor::gemm(op.A, op.B, alpha, op.C, beta, D, cs.flags);
      Mat want = modelGemm(op.A, op.B, op.C, alpha, beta, cs.flags);
      ASSERT_TRUE(matEqual(D, want));
      // Double results keep the rounding of the sums, so the data tells the orders apart. The models
      // are plain double arithmetic, the same in every build: the emulated one skips them.
      if (type != CV_64FC1 || kEmulated) continue;
      Variant fused;
      fused.fused = true;
      if (cs.len > 1) {
        EXPECT_GT(countDifferent(want, modelGemm(op.A, op.B, op.C, alpha, beta, cs.flags, fused)), 0);
      }
      if (cs.partial) {
        Variant seq;
        seq.sequential = true;
        EXPECT_GT(countDifferent(want, modelGemm(op.A, op.B, op.C, alpha, beta, cs.flags, seq)), 0);
      }
      if (cs.merged) {
        Variant split;
        split.noMerge = true;
        EXPECT_GT(countDifferent(want, modelGemm(op.A, op.B, op.C, alpha, beta, cs.flags, split)), 0);
      }
    }
}

// Inner lengths 2 to 4 with flags 0 take the closed forms, which sum in the element type; for
// float data they differ from the double sums of the general path.
TEST_F(GemmTest, ClosedFormsSumInTheElementType) {
  struct Case {
    int rows, len, cols;
  } cases[] = {{3, 3, 3}, {7, 2, 2}, {4, 4, 9}, {2, 3, 3}, {4, 4, 4}};
  for (int type : kTypes)
    for (const Case& cs : cases) {
      SCOPED_TRACE(testing::Message() << typeName(type) << " " << cs.rows << "x" << cs.len << "x" << cs.cols);
      Operands op(cs.rows, cs.len, cs.cols, 0, type, 21);
      Mat D;
      qor::gemm(op.A, op.B, 1.0, op.C, 0.5, D, 0);
      ASSERT_TRUE(matEqual(D, modelGemm(op.A, op.B, op.C, 1.0, 0.5, 0)));
    }
  // The same 3x3 float products through the general path (B transposed beforehand, the same values).
  int differ = 0;
  for (uint64_t seed = 0; seed < 20; ++seed) {
    Mat A = randomT(3, 3, CV_32FC1, seed), B = randomT(3, 3, CV_32FC1, seed + 50), Bt, closed, general;
    qor::transpose(B, Bt);
    qor::gemm(A, B, 1, Mat(), 0, closed, 0);
    qor::gemm(A, Bt, 1, Mat(), 0, general, qor::GEMM_2_T);
    ASSERT_TRUE(matEqual(general, modelGemm(A, Bt, Mat(), 1, 0, qor::GEMM_2_T)));
    differ += countDifferent(closed, general);
  }
  EXPECT_GT(differ, 0);
}

// D the same matrix as an operand, C ignored or absent, empty inner length, the vector shortcut.
TEST_F(GemmTest, AliasingAndDegenerateOperands) {
  for (int type : kTypes) {
    SCOPED_TRACE(typeName(type));
    // A * A into A: the closed forms cannot run (both operands are D), the general path computes
    // into a temporary. Larger orders too.
    for (int n : {2, 3, 4, 7, 65}) {
      Mat A = randomT(n, n, type, n), old;
      A.copyTo(old);
      Variant general;
      general.noClosed = true;
      const Mat want = modelGemm(old, old, Mat(), 1, 0, 0, general);
      const uchar* data = A.data;
      qor::gemm(A, A, 1, Mat(), 0, A, 0);
      EXPECT_EQ(A.data, data);
      EXPECT_TRUE(matEqual(A, want)) << n;
    }
    // Row form into A, column form into B: each keeps the operand it reads until written.
    {
      Mat A = randomT(5, 3, type, 1), B = randomT(3, 3, type, 2), A0, B0;
      A.copyTo(A0);
      B.copyTo(B0);
      qor::gemm(A, B, 2, Mat(), 0, A, 0);
      EXPECT_TRUE(matEqual(A, modelGemm(A0, B0, Mat(), 2, 0, 0)));
      Mat A2 = randomT(3, 3, type, 3), B2 = randomT(3, 6, type, 4), B20;
      B2.copyTo(B20);
      qor::gemm(A2, B2, 1, Mat(), 0, B2, 0);
      EXPECT_TRUE(matEqual(B2, modelGemm(A2, B20, Mat(), 1, 0, 0)));
    }
    // D the same matrix as C with GEMM_3_T: C is transposed in place first.
    {
      Mat A = randomT(6, 6, type, 5), B = randomT(6, 6, type, 6), C = randomT(6, 6, type, 7), C0;
      C.copyTo(C0);
      qor::gemm(A, B, 1, C, 1, C, qor::GEMM_3_T);
      EXPECT_TRUE(matEqual(C, modelGemm(A, B, C0, 1, 1, qor::GEMM_3_T)));
    }
    // C the same matrix as D and as an operand, with GEMM_3_T: the product still reads the operand
    // as it was (closed forms at order 3, the general path at 6).
    for (int n : {3, 6})
      for (bool cIsA : {true, false}) {
        Mat X = randomT(n, n, type, 11), Y = randomT(n, n, type, 12), X0;
        X.copyTo(X0);
        Mat X0t;
        qor::transpose(X0, X0t);
        const Mat want = cIsA ? modelGemm(X0, Y, X0t, 1, 1, 0) : modelGemm(Y, X0, X0t, 1, 1, 0);
        if (cIsA)
          qor::gemm(X, Y, 1, X, 1, X, qor::GEMM_3_T);
        else
          qor::gemm(Y, X, 1, X, 1, X, qor::GEMM_3_T);
        EXPECT_TRUE(matEqual(X, want)) << n << (cIsA ? " C = A" : " C = B");
      }
    // beta 0: C is never looked at, whatever its size and type.
    {
      Mat A = randomT(4, 5, type, 8), B = randomT(5, 6, type, 9), D1, D2;
      Mat badC(2, 2, CV_8UC3);
      qor::gemm(A, B, 1.5, badC, 0, D1, 0);
      qor::gemm(A, B, 1.5, qor::noArray(), 0, D2, 0);
      EXPECT_TRUE(matEqual(D1, D2));
      // beta not 0 with C absent: alpha A B.
      Mat D3;
      qor::gemm(A, B, 1.5, qor::noArray(), 2.0, D3, 0);
      EXPECT_TRUE(matEqual(D3, D2));
      EXPECT_TRUE(matEqual(D2, modelGemm(A, B, Mat(), 1.5, 0, 0)));
    }
    // An inner length of 0: beta C, or zeros.
    {
      Mat A(3, 0, type), B(0, 4, type), C = randomT(3, 4, type, 10), D, Dz;
      qor::gemm(A, B, 1, C, 2, D, 0);
      Mat want;
      C.convertTo(want, type, 2);
      EXPECT_TRUE(matEqual(D, want));
      qor::gemm(A, B, 1, qor::noArray(), 0, Dz, 0);
      EXPECT_TRUE(allEqual(Dz, 0));
      EXPECT_EQ(Dz.size(), Size(4, 3));
    }
    // Empty results are made and nothing else happens.
    {
      Mat A(0, 5, type), B = randomT(5, 300, type, 1), D;
      qor::gemm(A, B, 1, Mat(), 0, D, 0);
      EXPECT_EQ(D.size(), Size(300, 0));
    }
  }
}

// A row times a continuous column (1x1 result) and a column times a row take the vector shortcut;
// a column view that is not continuous does not.
TEST_F(GemmTest, VectorShortcutNeedsAContinuousB) {
  Mat A = randomT(1, 9, CV_64FC1, 1), B = randomT(9, 1, CV_64FC1, 2), D;
  qor::gemm(A, B, 1, Mat(), 0, D, 0);
  EXPECT_TRUE(matEqual(D, modelGemm(A, B, Mat(), 1, 0, 0)));

  Mat wide = randomT(9, 3, CV_64FC1, 3), col = wide.col(1), colCopy, Dv;
  col.copyTo(colCopy);
  ASSERT_FALSE(col.isContinuous());
  qor::gemm(A, col, 1, Mat(), 0, Dv, 0);
  // One sum in order of k for the view; four partial sums for the continuous copy.
  Mat seq(1, 1, CV_64FC1);
  double s = 0;
  for (int k = 0; k < 9; ++k) s += get(A, 0, k) * get(col, k, 0);
  seq.at<double>(0, 0) = s;
  EXPECT_TRUE(matEqual(Dv, seq));

  Mat a = randomT(5, 1, CV_32FC1, 4), b = randomT(1, 7, CV_32FC1, 5), outer;
  qor::gemm(a, b, 3, Mat(), 0, outer, 0);
  EXPECT_TRUE(matEqual(outer, modelGemm(a, b, Mat(), 3, 0, 0)));
}

TEST_F(GemmTest, RefusedOperandsLeaveDUnchanged) {
  Mat f = randomT(3, 3, CV_32FC1, 1), d64 = randomT(3, 3, CV_64FC1, 2), i32(3, 3, CV_32SC1),
      c2(3, 3, CV_32FC2);
  Mat tall = randomT(4, 3, CV_64FC1, 3), wide = randomT(3, 4, CV_64FC1, 5), D = randomT(2, 2, CV_64FC1, 4),
      D0;
  D.copyTo(D0);
  const uchar* data = D.data;
  const std::string typeCheck = "type == B.type() && (type == CV_32FC1 || type == CV_64FC1)";
  const std::string cCheck =
      "C.type() == type && (((flags&GEMM_3_T) == 0 && C.rows == d_size.height && C.cols == d_size.width) || "
      "((flags&GEMM_3_T) != 0 && C.rows == d_size.width && C.cols == d_size.height))";
  struct Case {
    const Mat& A;
    const Mat& B;
    const Mat& C;
    double beta;
    int flags;
    std::string check;
  } cases[] = {
      {f, d64, Mat(), 0, 0, typeCheck},
      {i32, i32, Mat(), 0, 0, typeCheck},
      {c2, c2, Mat(), 0, 0, typeCheck},
      {d64, tall, Mat(), 0, 0, "a_size.width == len"},
      {d64, tall, Mat(), 0, qor::GEMM_1_T, "a_size.height == len"},
      {d64, wide, Mat(), 0, qor::GEMM_2_T, "a_size.width == len"},
      {tall, tall, Mat(), 0, qor::GEMM_1_T | qor::GEMM_2_T, "a_size.height == len"},
      {d64, d64, f, 1, 0, cCheck},
      {d64, d64, tall, 1, 0, cCheck},
      {tall, d64, tall, 1, qor::GEMM_3_T, cCheck},
  };
  for (const Case& cs : cases) {
    EXPECT_EQ(failedCheck([&] { qor::gemm(cs.A, cs.B, 1, cs.C, cs.beta, D, cs.flags); }), cs.check);
    EXPECT_EQ(D.data, data);
    EXPECT_TRUE(matEqual(D, D0));
  }
}
