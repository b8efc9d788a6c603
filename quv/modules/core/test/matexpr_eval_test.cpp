// Evaluating expression records: the call each shape makes, in-place writes, sharing, failures.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gemm_spy.hpp"
#include "quv/core/core.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/matmul.hpp"
#include "quv/test/mat_fixtures.hpp"
#include "quv/test/no_pending_error.hpp"

using qor::Mat;
using qor::MatExpr;
using qor::Scalar;
using qor::Size;
using qortest::GemmSpy;
using qortest::matEqual;
using qortest::matOf;
using qortest::outcomeOf;
using qortest::randomMat;

namespace {

// Adds nothing to its base; the tests below share it only for the suite name and whatever checks
// the base makes.
struct MatExprEval : qortest::NoPendingError {};

// Calls the record's own assign instead of converting to Mat, so a test can ask for an element
// type. The default of -1 leaves the type to the record. The destination starts empty, so nothing
// here tests reuse of a block.
Mat evaluated(const MatExpr& e, int type = -1) {
  Mat m;
  e.op->assign(e, m, type);
  return m;
}

}  // namespace

// Each shape of sum is the one call named for it: the result matches that call bit for bit.
TEST_F(MatExprEval, SumsMakeTheirOneCall) {
  using namespace qor;
  Mat a = randomMat(5, 9, CV_32FC1, 1), b = randomMat(5, 9, CV_32FC1, 2);
  // Two channels let the scalar hold a different value for each, which decides whether one call
  // can do the whole sum.
  Mat a2 = randomMat(2, 3, CV_32FC2, 3), b2 = randomMat(2, 3, CV_32FC2, 4);
  // The last three arguments of each record are the factor of the first matrix, the factor of the
  // second and the added scalar, so 2, 3, Scalar(7) stands for 2a + 3b + 7. A factor of 0 goes
  // with an empty second matrix. The expected function writes the same sum with plain calls.
  struct Case {
    const char* name;
    MatExpr e;
    std::function<void(Mat&)> expected;
  } cases[] = {
      {"2a + 5", MatExpr(&matOpAddEx, 0, a, Mat(), Mat(), 2, 0, Scalar(5)),
       [&](Mat& d) { a.convertTo(d, -1, 2, 5); }},
      {"a + 5", MatExpr(&matOpAddEx, 0, a, Mat(), Mat(), 1, 0, Scalar(5)),
       [&](Mat& d) { add(a, Scalar(5), d); }},
      {"5 - a", MatExpr(&matOpAddEx, 0, a, Mat(), Mat(), -1, 0, Scalar(5)),
       [&](Mat& d) { subtract(Scalar(5), a, d); }},
      {"3 a2 + (5, 1)", MatExpr(&matOpAddEx, 0, a2, Mat(), Mat(), 3, 0, Scalar(5, 1)),
       [&](Mat& d) {
         // convertTo takes a single shift for all channels, so (5, 1) can't go through it: the
         // scaling runs with shift 0 and the scalar is added after. An element (1, 2) becomes (3,
         // 6), then (8, 7).
         a2.convertTo(d, -1, 3, 0);
         add(d, Scalar(5, 1), d);
       }},
      {"-a2 + (5, 1)", MatExpr(&matOpAddEx, 0, a2, Mat(), Mat(), -1, 0, Scalar(5, 1)),
       [&](Mat& d) { subtract(Scalar(5, 1), a2, d); }},
      {"a + b", MatExpr(&matOpAddEx, 0, a, b, Mat(), 1, 1, Scalar()), [&](Mat& d) { add(a, b, d); }},
      {"a - b", MatExpr(&matOpAddEx, 0, a, b, Mat(), 1, -1, Scalar()), [&](Mat& d) { subtract(a, b, d); }},
      {"a + 0.1 b", MatExpr(&matOpAddEx, 0, a, b, Mat(), 1, 0.1, Scalar()),
       [&](Mat& d) { scaleAdd(b, 0.1, a, d); }},
      {"b - a", MatExpr(&matOpAddEx, 0, a, b, Mat(), -1, 1, Scalar()), [&](Mat& d) { subtract(b, a, d); }},
      {"0.1 a + b", MatExpr(&matOpAddEx, 0, a, b, Mat(), 0.1, 1, Scalar()),
       [&](Mat& d) { scaleAdd(a, 0.1, b, d); }},
      {"2a + 3b", MatExpr(&matOpAddEx, 0, a, b, Mat(), 2, 3, Scalar()),
       [&](Mat& d) { addWeighted(a, 2, b, 3, 0, d); }},
      {"2a + 3b + 7", MatExpr(&matOpAddEx, 0, a, b, Mat(), 2, 3, Scalar(7)),
       [&](Mat& d) { addWeighted(a, 2, b, 3, 7, d); }},
      {"a2 + b2 + (1, 2)", MatExpr(&matOpAddEx, 0, a2, b2, Mat(), 1, 1, Scalar(1, 2)),
       [&](Mat& d) {
         add(a2, b2, d);
         add(d, Scalar(1, 2), d);
       }},
      {"2 a2 + 3 b2 + (1, 2)", MatExpr(&matOpAddEx, 0, a2, b2, Mat(), 2, 3, Scalar(1, 2)),
       [&](Mat& d) {
         // The last number of addWeighted is likewise one value for all channels, so it stays 0
         // and (1, 2) is added in a second call.
         addWeighted(a2, 2, b2, 3, 0, d);
         add(d, Scalar(1, 2), d);
       }},
  };
  for (const Case& c : cases) {
    Mat expected;
    c.expected(expected);
    EXPECT_TRUE(matEqual(evaluated(c.e), expected)) << c.name;
  }
}

TEST_F(MatExprEval, RequestedTypesConvertTheNaturalResult) {
  using namespace qor;
  Mat a = randomMat(4, 3, CV_8UC1, 5), b = randomMat(4, 3, CV_8UC1, 6);
  Mat sum8, sum;
  // The order matters for 8-bit input: 200 + 100 saturates to 255 and converts to 255.0, while
  // adding in float would give 300.
  add(a, b, sum8);
  sum8.convertTo(sum, CV_32F);
  EXPECT_TRUE(matEqual(evaluated(MatExpr(&matOpAddEx, 0, a, b, Mat(), 1, 1, Scalar()), CV_32F), sum))
      << "saturated in 8 bits, then converted";

  Mat af = randomMat(3, 2, CV_32FC1, 7), t, t64;
  transpose(af, t);
  // The factor is applied in the same call that widens to double, so 3 times an element is not
  // first rounded to float.
  t.convertTo(t64, CV_64F, 3, 0);
  EXPECT_TRUE(matEqual(evaluated(af.t() * 3, CV_64F), t64));
  Mat cmp, cmp32;
  compare(af, 10.0, cmp, CMP_GT);
  cmp.convertTo(cmp32, CV_32F);
  EXPECT_TRUE(
      matEqual(evaluated(MatExpr(&matOpCmp, CMP_GT, af, Mat(), Mat(), 10, 0, Scalar()), CV_32F), cmp32));

  // The identity record converts to another depth, never to another channel count.
  Mat a64;
  af.convertTo(a64, CV_64F);
  EXPECT_TRUE(matEqual(evaluated(MatExpr(af), CV_64F), a64));
  Mat m;
  // The source has one channel and CV_32FC2 asks for two. The expected string is the text of the
  // failed condition, so rewording that check in the library breaks this line.
  EXPECT_EQ(qortest::failedCheck([&] { matOpIdentity.assign(MatExpr(af), m, CV_32FC2); }),
            "CV_GET_CN(_type) == e.a.channels()");
}

TEST_F(MatExprEval, PerElementRecords) {
  using namespace qor;
  Mat a = randomMat(3, 7, CV_32FC1, 8), b = randomMat(3, 7, CV_32FC1, 9);
  Mat p = randomMat(2, 9, CV_8UC1, 10), q = randomMat(2, 9, CV_8UC1, 11);
  // Builds a per-element record whose operation is a character code. The second factor is 1 when y
  // has data and 0 when it is an empty Mat. With no second matrix, the other operand travels in
  // alpha for a division, as in 3 / a, and in the scalar for the bitwise, min, max and absolute
  // difference records.
  auto bin = [](int op, const Mat& x, const Mat& y, double alpha, const Scalar& s = Scalar()) {
    return MatExpr(&matOpBin, op, x, y, Mat(), alpha, y.data ? 1 : 0, s);
  };
  struct Case {
    const char* name;
    MatExpr e;
    std::function<void(Mat&)> expected;
  } cases[] = {
      {"0.5 a * b", bin('*', a, b, 0.5), [&](Mat& d) { multiply(a, b, d, 0.5); }},
      {"2 a / b", bin('/', a, b, 2), [&](Mat& d) { divide(a, b, d, 2); }},
      {"3 / a", bin('/', a, Mat(), 3), [&](Mat& d) { divide(3, a, d); }},
      {"p & q", bin('&', p, q, 1), [&](Mat& d) { bitwise_and(p, q, d); }},
      {"p & 12", bin('&', p, Mat(), 1, Scalar(12)), [&](Mat& d) { bitwise_and(p, Scalar(12), d); }},
      {"p | q", bin('|', p, q, 1), [&](Mat& d) { bitwise_or(p, q, d); }},
      {"p | 12", bin('|', p, Mat(), 1, Scalar(12)), [&](Mat& d) { bitwise_or(p, Scalar(12), d); }},
      {"p ^ q", bin('^', p, q, 1), [&](Mat& d) { bitwise_xor(p, q, d); }},
      {"p ^ 12", bin('^', p, Mat(), 1, Scalar(12)), [&](Mat& d) { bitwise_xor(p, Scalar(12), d); }},
      {"~p", bin('~', p, Mat(), 1), [&](Mat& d) { bitwise_not(p, d); }},
      {"min(a, b)", bin('m', a, b, 1), [&](Mat& d) { qor::min(a, b, d); }},
      {"min(a, 7)", bin('m', a, Mat(), 1, Scalar(7)), [&](Mat& d) { qor::min(a, 7.0, d); }},
      {"max(a, b)", bin('M', a, b, 1), [&](Mat& d) { qor::max(a, b, d); }},
      {"max(a, 7)", bin('M', a, Mat(), 1, Scalar(7)), [&](Mat& d) { qor::max(a, 7.0, d); }},
      {"|a - b|", bin('a', a, b, 1), [&](Mat& d) { absdiff(a, b, d); }},
      {"|p - 100|", bin('a', p, Mat(), 1, Scalar(100)), [&](Mat& d) { absdiff(p, Scalar(100), d); }},
      {"p & q operator", p & q, [&](Mat& d) { bitwise_and(p, q, d); }},
      {"a > b", MatExpr(&matOpCmp, CMP_GT, a, b, Mat(), 1, 1, Scalar()),
       [&](Mat& d) { compare(a, b, d, CMP_GT); }},
      {"a <= 3", MatExpr(&matOpCmp, CMP_LE, a, Mat(), Mat(), 3, 0, Scalar()),
       [&](Mat& d) { compare(a, 3.0, d, CMP_LE); }},
  };
  for (const Case& c : cases) {
    Mat expected;
    c.expected(expected);
    EXPECT_TRUE(matEqual(evaluated(c.e), expected)) << c.name;
  }

  // The code '~' works above with an empty second matrix, but here q has data, and with two
  // matrices it is as unknown as 'x'. Both must end in the same error.
  for (int op : {int('~'), int('x')}) {
    qortest::Outcome o = outcomeOf([&] { evaluated(bin(op, p, q, 1)); });
    EXPECT_EQ(o.code, ERR_UNSPECIFIED) << char(op);
    EXPECT_EQ(o.message, "Unknown operation") << char(op);
  }
}

TEST_F(MatExprEval, Initializers) {
  // The value 1 lands in the first channel only, so each three-channel element reads 1, 0, 0 and
  // not 1, 1, 1.
  Mat ones3 = Mat::ones(Size(2, 2), CV_8UC3);
  EXPECT_TRUE(matEqual(ones3, matOf<qor::uchar>(2, 2, {1, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0}, 3)));
  EXPECT_TRUE(matEqual(Mat(Mat::ones(Size(2, 2), CV_32FC1)), matOf<float>(2, 2, {1, 1, 1, 1})));
  // Scaling an initializer gives another record, and the factors multiply: 2 on the diagonal here,
  // then 2 * 2 = 4 for twice * 2 below.
  MatExpr twice = Mat::eye(3, 3, CV_32FC1) * 2;
  EXPECT_TRUE(matEqual(Mat(twice), matOf<float>(3, 3, {2, 0, 0, 0, 2, 0, 0, 0, 2})));
  EXPECT_TRUE(matEqual(Mat(twice * 2), matOf<float>(3, 3, {4, 0, 0, 0, 4, 0, 0, 0, 4})));
  EXPECT_TRUE(matEqual(Mat(Mat::eye(2, 3, CV_64FC1)), matOf<double>(2, 3, {1, 0, 0, 0, 1, 0})));
  EXPECT_TRUE(matEqual(Mat(Mat::eye(2, 2, CV_16SC2) * 5), matOf<short>(2, 2, {5, 0, 0, 0, 0, 0, 5, 0}, 2)));
  // Size is width first, so Size(2, 3) means 3 rows of 2 columns.
  EXPECT_TRUE(matEqual(Mat(Mat::zeros(Size(2, 3), CV_32FC1)), matOf<float>(3, 2, {0, 0, 0, 0, 0, 0})));

  // Written straight into a destination of that size and type: no temporary, the block kept.
  Mat m = randomMat(4, 4, CV_32FC1, 12), view = m;
  const qor::uchar* block = m.data;
  m = Mat::eye(4, 4, CV_32FC1) * 0.5;
  EXPECT_EQ(m.data, block);
  EXPECT_EQ(view.at<float>(2, 2), 0.5f);
  EXPECT_EQ(view.at<float>(2, 1), 0.0f);
  m = Mat::zeros(4, 4, CV_32FC1);
  EXPECT_EQ(view.at<float>(2, 2), 0.0f);

  // A bad initializer fails after the destination was made.
  MatExpr bad = Mat::zeros(3, 5, CV_8UC1);
  // Overwrites the kind of a valid zeros record with a code that no initializer uses.
  bad.flags = 'x';
  Mat dst;
  qortest::Outcome o = outcomeOf([&] { dst = bad; });
  EXPECT_EQ(o.code, qor::ERR_UNSPECIFIED);
  EXPECT_EQ(o.message, "Invalid matrix initializer type");
  // The failed assignment leaves dst with the record's shape and type, 3 rows by 5 columns, rather
  // than empty.
  EXPECT_EQ(dst.size(), Size(5, 3));
  EXPECT_EQ(dst.type(), CV_8UC1);
}

TEST_F(MatExprEval, IdentityShares) {
  Mat a = randomMat(3, 3, CV_32FC1, 13);
  Mat m = MatExpr(a);
  EXPECT_EQ(m.data, a.data);
  a.at<float>(1, 2) = 42;
  EXPECT_EQ(m.at<float>(1, 2), 42);
  Mat other = randomMat(3, 3, CV_32FC1, 14);
  // This pointer stays valid after holder lets go, because other still holds the block. The count
  // goes from 2 to 1, not to 0.
  int* count = other.refcount;
  Mat holder = other;
  EXPECT_EQ(*count, 2);
  holder = MatExpr(a);
  EXPECT_EQ(*count, 1) << "the old block lost the reference";
  EXPECT_EQ(holder.data, a.data);
}

TEST_F(MatExprEval, ProductsWriteInPlaceWithOneGemm) {
  using namespace qor;
  Mat A = randomMat(3, 4, CV_32FC1, 15), B = randomMat(4, 2, CV_32FC1, 16), M = randomMat(3, 2, CV_32FC1, 17);
  struct Case {
    const char* name;
    // A function rather than a ready record, so each one is built inside the loop, just before its
    // evaluation.
    std::function<MatExpr()> build;
    double alpha, beta;
  } cases[] = {
      {"A*B", [&] { return A * B; }, 1, 0},
      {"M + A*B", [&] { return M + A * B; }, 1, 1},
      {"A*B + M", [&] { return A * B + M; }, 1, 1},
      {"M - A*B", [&] { return M - A * B; }, -1, 1},
      {"M - A*B*0.25", [&] { return M - A * B * 0.25; }, -0.25, 1},
  };
  for (const Case& c : cases) {
    Mat expected;
    // With beta 0, as for A*B, M is passed but adds nothing. For M - A*B*0.25 the sign and the
    // factor both fold into alpha, -0.25, with beta 1.
    gemm(A, B, c.alpha, M, c.beta, expected);
    Mat dst(3, 2, CV_32FC1), sharing = dst;
    const uchar* block = dst.data;
    MatExpr e = c.build();
    // Created after the expected gemm and after the record is built, so the count of 1 covers the
    // assignment alone.
    GemmSpy spy;
    dst = e;
    EXPECT_EQ(spy.calls(), 1) << c.name;
    EXPECT_EQ(dst.data, block) << c.name;
    EXPECT_TRUE(matEqual(sharing, expected)) << c.name;
  }

  // A destination of another shape gets a new block.
  Mat small(1, 1, CV_32FC1);
  small = A * B;
  EXPECT_EQ(small.size(), Size(2, 3));

  // A record may be evaluated again and reads the operands as they are then.
  MatExpr e = A * B;
  Mat first = e;
  // The record refers to A's elements instead of copying them, so this change shows in the second
  // evaluation, while first keeps the old product.
  A.at<float>(0, 0) += 1;
  Mat second = e, expected;
  gemm(A, B, 1, Mat(), 0, expected);
  EXPECT_TRUE(matEqual(second, expected));
  EXPECT_FALSE(matEqual(first, second));

  // Inverse and solution records.
  Mat S = randomMat(3, 3, CV_64FC1, 18), R = randomMat(3, 2, CV_64FC1, 19), inv, x;
  MatExpr ie;
  matOpIdentity.invert(MatExpr(S), DECOMP_LU, ie);
  invert(S, inv, DECOMP_LU);
  EXPECT_TRUE(matEqual(Mat(ie), inv));
  solve(S, R, x, DECOMP_LU);
  // The inverse record times a matrix must equal solve, not an inverse followed by a
  // multiplication, which could round differently.
  EXPECT_TRUE(matEqual(Mat(ie * MatExpr(R)), x));
  Mat t;
  transpose(A, t);
  EXPECT_TRUE(matEqual(Mat(A.t()), t));

  // A product of incompatible shapes fails as gemm does.
  EXPECT_NE(outcomeOf([&] { Mat bad = B * B; }).code, 0);
}

TEST_F(MatExprEval, InPlaceOperators) {
  using namespace qor;
  Mat A = randomMat(3, 3, CV_32FC1, 20), B = randomMat(3, 3, CV_32FC1, 21),
      M0 = randomMat(3, 3, CV_32FC1, 22);
  Mat p = randomMat(4, 5, CV_8UC1, 23), q = randomMat(4, 5, CV_8UC1, 24), r = randomMat(4, 5, CV_8UC1, 25);
  Mat ab, pq;
  // The right-hand sides are worked out first as plain matrices, since each expected result
  // applies its operator to the finished product or mask.
  gemm(A, B, 1, Mat(), 0, ab);
  bitwise_and(p, q, pq);
  struct Case {
    const char* name;
    Mat start;
    std::function<void(Mat&)> apply, expected;
  } cases[] = {
      {"+=", M0, [&](Mat& m) { m += A * B; }, [&](Mat& d) { add(M0, ab, d); }},
      {"-=", M0, [&](Mat& m) { m -= A * B; }, [&](Mat& d) { subtract(M0, ab, d); }},
      {"*=", M0, [&](Mat& m) { m *= A * B; }, [&](Mat& d) { gemm(M0, ab, 1, Mat(), 0, d); }},
      {"/=", M0, [&](Mat& m) { m /= A * B; }, [&](Mat& d) { divide(M0, ab, d); }},
      {"&=", r, [&](Mat& m) { m &= p & q; }, [&](Mat& d) { bitwise_and(r, pq, d); }},
      {"|=", r, [&](Mat& m) { m |= p & q; }, [&](Mat& d) { bitwise_or(r, pq, d); }},
      {"^=", r, [&](Mat& m) { m ^= p & q; }, [&](Mat& d) { bitwise_xor(r, pq, d); }},
  };
  for (const Case& c : cases) {
    Mat expected, m;
    c.expected(expected);
    // A deep copy is needed: several cases start from M0 or r, and a shared header would let the
    // first operator change the input of the later ones.
    c.start.copyTo(m);
    const uchar* block = m.data;
    c.apply(m);
    // This holds for *= too, because a 3x3 matrix times a 3x3 product keeps its shape and can
    // return to the same block.
    EXPECT_EQ(m.data, block) << c.name;
    EXPECT_TRUE(matEqual(m, expected)) << c.name;
  }
}

TEST_F(MatExprEval, ThroughArrayProxies) {
  using namespace qor;
  Mat A = randomMat(3, 4, CV_32FC1, 26), B = randomMat(4, 2, CV_32FC1, 27), M = randomMat(3, 2, CV_32FC1, 28);
  Mat viaProxy, ab, expected;
  // As a function argument the product is evaluated on its own and then added, so the expected
  // value uses gemm followed by add, not one gemm with beta 1 as for A*B + M.
  add(A * B, M, viaProxy);
  gemm(A, B, 1, Mat(), 0, ab);
  add(ab, M, expected);
  EXPECT_TRUE(matEqual(viaProxy, expected));
  Mat copied;
  // Repeated once down and twice across, the 2x2 identity becomes 2 rows of 4.
  repeat(Mat::eye(2, 2, CV_64FC1), 1, 2, copied);
  EXPECT_TRUE(matEqual(copied, matOf<double>(2, 4, {1, 0, 1, 0, 0, 1, 0, 1})));
  // A default record converts to an empty matrix without failing.
  Mat empty = MatExpr();
  EXPECT_TRUE(empty.empty());
}
