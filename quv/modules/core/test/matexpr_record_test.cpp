// Expression records: what the operators and folds build, the kind test, sizes and types.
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
using qor::MatOp;
using qor::Scalar;
using qor::Size;
using qortest::GemmSpy;
using qortest::matEqual;
using qortest::randomMat;

namespace {

// Built during static initialisation of the test binary, before main and in no fixed order against
// the library's own initialisers: the operation objects must already be usable.
const Mat kEyeAtLoad = Mat::eye(2, 3, CV_32FC1) * 3;

// The record's fields, operands by the data they share (null for none).
struct Shape {
  // Operation kinds are told apart by address: a record's op points at one of the global matOp
  // objects, so comparing pointers is enough.
  const MatOp* op;
  // What the flags mean depends on op: GEMM_ transpose bits for a product, a character such as '/'
  // or 'a' for matOpBin and matOpInitializer, a decomposition method for matOpSolve.
  int flags;
  // Borrowed pointers that are only compared, never read through. Equality with a matrix's data
  // shows that the record refers to that matrix and not to a copy or an evaluated temporary.
  const qor::uchar *a, *b, *c;
  double alpha, beta;
};

// Stops at the first field that differs and names it. The scalar s is not compared, so tests that
// depend on it check it separately. The doubles are compared exactly, which works because the
// expected factors (0.5, 0.25, 1.5, small integers) are exact in binary.
testing::AssertionResult hasShape(const MatExpr& e, const Shape& s) {
  if (e.op != s.op) return testing::AssertionFailure() << "another kind";
  if (e.flags != s.flags)
    return testing::AssertionFailure() << "flags " << e.flags << ", expected " << s.flags;
  if (e.a.data != s.a || e.b.data != s.b || e.c.data != s.c)
    return testing::AssertionFailure() << "operands are not the matrices expected";
  if (e.alpha != s.alpha || e.beta != s.beta)
    return testing::AssertionFailure() << "alpha " << e.alpha << ", beta " << e.beta;
  return testing::AssertionSuccess();
}

// The sizes are chosen to fit together: A (3x4) times B (4x2) gives 3x2, which is the shape of M
// and of N.t(), and S is square so that it can be inverted and solved against M. GoogleTest builds
// a new fixture for each test, so the matrices start out unshared.
struct MatExprRecord : qortest::NoPendingError {
  Mat A = randomMat(3, 4, CV_32FC1, 1);
  Mat B = randomMat(4, 2, CV_32FC1, 2);
  Mat M = randomMat(3, 2, CV_32FC1, 3);
  Mat S = randomMat(3, 3, CV_32FC1, 4);
  Mat N = randomMat(2, 3, CV_32FC1, 10);
};

}  // namespace

// Each case builds a record and compares its fields with the folded form expected, without
// evaluating it. Where no operator is used for a combination, the case calls the virtual method
// through the left operand's op, or the right operand's when the left one is a plain number.
TEST_F(MatExprRecord, OperatorsAndFolds) {
  using namespace qor;
  Mat A8 = randomMat(3, 4, CV_8UC1, 5), B8 = randomMat(3, 4, CV_8UC1, 6);
  MatExpr recipA, scaledB, inv;
  // The record for 2/A, element by element. It is the operand that makes the reciprocal cases
  // below fold.
  matOpIdentity.divide(2, MatExpr(A), recipA);
  scaledB = MatExpr(B) * 3;
  matOpIdentity.invert(MatExpr(S), DECOMP_SVD, inv);
  struct Case {
    const char* name;
    // The record is built only when the loop calls this. The lambdas capture by reference, so the
    // matrices and records above must outlive the loop.
    std::function<MatExpr()> build;
    Shape shape;
  } cases[] = {
      {"A*B", [&] { return A * B; }, {&matOpGEMM, 0, A.data, B.data, nullptr, 1, 1}},
      {"M + A*B", [&] { return M + A * B; }, {&matOpGEMM, 0, A.data, B.data, M.data, 1, 1}},
      {"A*B + M", [&] { return A * B + M; }, {&matOpGEMM, 0, A.data, B.data, M.data, 1, 1}},
      {"M - A*B", [&] { return M - A * B; }, {&matOpGEMM, 0, A.data, B.data, M.data, -1, 1}},
      {"M - A*B*0.5", [&] { return M - A * B * 0.5; }, {&matOpGEMM, 0, A.data, B.data, M.data, -0.5, 1}},
      {"A*B*2 + N.t()",
       [&] { return A * B * 2 + N.t(); },
       {&matOpGEMM, GEMM_3_T, A.data, B.data, N.data, 2, 1}},
      {"A*B + N.t()*4",
       [&] { return A * B + N.t() * 4; },
       {&matOpGEMM, GEMM_3_T, A.data, B.data, N.data, 1, 4}},
      {"A.t()*M", [&] { return A.t() * MatExpr(M); }, {&matOpGEMM, GEMM_1_T, A.data, M.data, nullptr, 1, 1}},
      {"(B*2)*(M.t()*3)",
       [&] { return MatExpr(B) * 2 * (M.t() * 3); },
       {&matOpGEMM, GEMM_2_T, B.data, M.data, nullptr, 6, 1}},
      {"A.t()", [&] { return A.t(); }, {&matOpT, 0, A.data, nullptr, nullptr, 1, 0}},
      {"A.t()*3", [&] { return A.t() * 3; }, {&matOpT, 0, A.data, nullptr, nullptr, 3, 0}},
      {"A8 & B8", [&] { return A8 & B8; }, {&matOpBin, '&', A8.data, B8.data, nullptr, 1, 1}},
      {"eye*0.5",
       [&] { return Mat::eye(4, 4, CV_32FC1) * 0.5; },
       {&matOpInitializer, 'I', nullptr, nullptr, nullptr, 0.5, 0}},
      {"eye*2*2",
       [&] { return Mat::eye(3, 3, CV_32FC1) * 2 * 2; },
       {&matOpInitializer, 'I', nullptr, nullptr, nullptr, 4, 0}},
      {"zeros",
       [&] { return Mat::zeros(3, 2, CV_32FC1); },
       {&matOpInitializer, '0', nullptr, nullptr, nullptr, 1, 0}},
      {"ones*3",
       [&] { return Mat::ones(Size(2, 2), CV_8UC3) * 3; },
       {&matOpInitializer, '1', nullptr, nullptr, nullptr, 3, 0}},
      {"(2/A) x (3 B)",
       [&] {
         MatExpr r;
         // 2/a * 3b = 6 * b/a, so B becomes the numerator in the first slot although it was the
         // right-hand operand.
         recipA.op->multiply(recipA, scaledB, r);
         return r;
       },
       {&matOpBin, '/', B.data, A.data, nullptr, 6, 1}},
      {"(3 B) x (2/A)",
       [&] {
         MatExpr r;
         scaledB.op->multiply(scaledB, recipA, r);
         return r;
       },
       {&matOpBin, '/', B.data, A.data, nullptr, 6, 1}},
      {"(3 B) / (2/A)",
       [&] {
         MatExpr r;
         // Dividing by a reciprocal multiplies: 3b / (2/a) = (3/2) * b*a, hence '*' with alpha
         // 1.5.
         scaledB.op->divide(scaledB, recipA, r);
         return r;
       },
       {&matOpBin, '*', B.data, A.data, nullptr, 1.5, 1}},
      {"(2/A) / (2/A)*4",
       [&] {
         MatExpr r, q = recipA * 4;
         // q is 8/A, and (2/a) / (8/a) = (2/8) * a/a. The quotient is kept as a record of A over A
         // and not reduced to a constant.
         recipA.op->divide(recipA, q, r);
         return r;
       },
       {&matOpBin, '/', A.data, A.data, nullptr, 0.25, 1}},
      {"6 / (3 B)",
       [&] {
         MatExpr r;
         // 6 / (3b) = 2/b. With no second operand, '/' means alpha over the first one, so B sits
         // in slot a although it is the denominator.
         scaledB.op->divide(6, scaledB, r);
         return r;
       },
       {&matOpBin, '/', B.data, nullptr, nullptr, 2, 0}},
      {"8 / (2/A)",
       [&] {
         MatExpr r;
         // 8 / (2/a) = 4a: the reciprocal disappears and a scaled matrix, a one-term matOpAddEx,
         // is left.
         recipA.op->divide(8, recipA, r);
         return r;
       },
       {&matOpAddEx, 0, A.data, nullptr, nullptr, 4, 0}},
      {"(3 B).t()",
       [&] {
         MatExpr r;
         scaledB.op->transpose(scaledB, r);
         return r;
       },
       {&matOpT, 0, B.data, nullptr, nullptr, 3, 0}},
      {"A.t().t()",
       [&] {
         MatExpr r, t = A.t();
         // Two transposes cancel, and with alpha 1 the result is the plain matrix again. The next
         // case keeps a factor of 3 and so has to become a scaled sum instead.
         t.op->transpose(t, r);
         return r;
       },
       {&matOpIdentity, 0, A.data, nullptr, nullptr, 1, 0}},
      {"(A.t()*3).t()",
       [&] {
         MatExpr r, t = A.t() * 3;
         t.op->transpose(t, r);
         return r;
       },
       {&matOpAddEx, 0, A.data, nullptr, nullptr, 3, 0}},
      {"inv(S) * M",
       [&] { return inv * MatExpr(M); },
       {&matOpSolve, DECOMP_SVD, S.data, M.data, nullptr, 1, 1}},
      {"|A - B8|",
       [&] {
         MatExpr r, d;
         matOpIdentity.subtract(MatExpr(A8), MatExpr(B8), d);
         // A plain difference, with weights 1 and -1 and no scalar, folds into the two-operand
         // absolute difference 'a'.
         d.op->abs(d, r);
         return r;
       },
       {&matOpBin, 'a', A8.data, B8.data, nullptr, 1, 1}},
  };
  for (const Case& c : cases) EXPECT_TRUE(hasShape(c.build(), c.shape)) << c.name;

  // Products fold their transposes into the flags: (A B)^T = B^T A^T, and back.
  MatExpr t, tt, p = A * B;
  // The operands swap and all three transpose flags flip. GEMM_3_T is set even though there is no
  // third matrix, and a second transpose clears it again.
  p.op->transpose(p, t);
  EXPECT_TRUE(hasShape(t, {&matOpGEMM, GEMM_1_T | GEMM_2_T | GEMM_3_T, B.data, A.data, nullptr, 1, 1}));
  t.op->transpose(t, tt);
  EXPECT_TRUE(hasShape(tt, {&matOpGEMM, 0, A.data, B.data, nullptr, 1, 1}));

  // A scalar folds into a sum; a one-term sum with |alpha| = 1 takes its absolute value against -alpha s.
  MatExpr sum, shifted, absolute;
  sum = MatExpr(A) * -1;
  sum.op->add(sum, Scalar(5, 6, 7, 8), shifted);
  EXPECT_TRUE(shifted.s == Scalar(5, 6, 7, 8));
  // |-a + s| equals |a - s|, so the stored scalar is -alpha * s = 5, 6, 7, 8 and the sign of A is
  // dropped.
  shifted.op->abs(shifted, absolute);
  EXPECT_TRUE(hasShape(absolute, {&matOpBin, 'a', A.data, nullptr, nullptr, 1, 0}));
  EXPECT_TRUE(absolute.s == Scalar(5, 6, 7, 8));
  // 1 - (-a + s) = a + (1 - s): alpha turns from -1 to 1, and the first channel of the scalar is 1
  // - 5 = -4. The result goes into sum, whose earlier value is no longer needed.
  shifted.op->subtract(Scalar(1, 1, 1, 1), shifted, sum);
  EXPECT_TRUE(hasShape(sum, {&matOpAddEx, 0, A.data, nullptr, nullptr, 1, 0}));
  EXPECT_TRUE(sum.s == Scalar(-4, -5, -6, -7));
}

// Checks where folding ends. What no single record can hold must be computed into a matrix at
// once, and the rest must stay unevaluated.
TEST_F(MatExprRecord, CombiningEvaluatesOnlyWhatCannotFold) {
  Mat A8 = randomMat(3, 4, CV_8UC1, 5), B8 = randomMat(3, 4, CV_8UC1, 6);
  // |a - b + 5| has no fold: the sum is evaluated, then its absolute value taken.
  MatExpr d, shifted, r;
  qor::matOpIdentity.subtract(MatExpr(A8), MatExpr(B8), d);
  // Setting the scalar directly turns the difference into a - b + 5, which the two-operand 'a'
  // record cannot express.
  d.s = Scalar(5);
  d.op->abs(d, r);
  EXPECT_EQ(r.op, &qor::matOpBin);
  EXPECT_EQ(r.flags, 'a');
  Mat sum;
  qor::addWeighted(A8, 1, B8, -1, 5, sum);
  EXPECT_TRUE(matEqual(r.a, sum));
  // The 5 is already inside r.a, so a scalar left in the record would count it twice.
  EXPECT_TRUE(r.s == Scalar());

  // The product with a matrix added needs no evaluation; a product of a product needs one.
  {
    // The block ends this spy before the second one is created, so the two counts stay separate.
    GemmSpy spy;
    MatExpr e = M - A * B;
    EXPECT_EQ(spy.calls(), 0);
  }
  GemmSpy spy;
  // A*B has to become a real matrix to fill slot a of the outer product, which costs the one gemm
  // call. M.t() still folds into GEMM_2_T, and the outer product itself is not run here.
  MatExpr e = A * B * M.t();
  EXPECT_EQ(spy.calls(), 1);
  EXPECT_EQ(e.flags, qor::GEMM_2_T);
  Mat ab;
  qor::gemm(A, B, 1, Mat(), 0, ab);
  EXPECT_TRUE(matEqual(e.a, ab));
  EXPECT_EQ(e.b.data, M.data);
}

TEST_F(MatExprRecord, SizeAndType) {
  using namespace qor;
  // A23 is not square, so its inverse is a pseudo-inverse with the sides exchanged: 2x3 in, 3x2
  // out.
  Mat A23 = randomMat(2, 3, CV_64FC1, 7), C = randomMat(3, 4, CV_32FC1, 8);
  // The constructor takes op, flags, the three operands, alpha, beta and the scalar. For this
  // comparison the flags hold CMP_GT and alpha holds the threshold 0.5.
  MatExpr p = A * B, pt, inv, solve, cmp(&matOpCmp, CMP_GT, C, Mat(), Mat(), 0.5, 0, Scalar());
  p.op->transpose(p, pt);
  matOpIdentity.invert(MatExpr(A23), DECOMP_SVD, inv);
  solve = MatExpr(&matOpSolve, DECOMP_SVD, S, M, Mat(), 1, 1, Scalar());
  struct Case {
    const char* name;
    MatExpr e;
    // Size is width first, unlike the rows-first matrix constructors: the 3x2 product A*B is
    // Size(2, 3).
    Size size;
    int type;
  } cases[] = {
      {"empty record", MatExpr(), Size(), -1},
      {"A23.t()", A23.t(), Size(2, 3), CV_64FC1},
      {"A*B", p, Size(2, 3), CV_32FC1},
      {"(A*B) transposed", pt, Size(3, 2), CV_32FC1},
      {"inv(A23)", inv, Size(2, 3), CV_64FC1},
      {"solve(S, M)", solve, Size(2, 3), CV_32FC1},
      {"zeros(3, 2)", Mat::zeros(3, 2, CV_16SC2), Size(2, 3), CV_16SC2},
      {"eye(2, 5)", Mat::eye(2, 5, CV_64FC1), Size(5, 2), CV_64FC1},
      {"C > 0.5", cmp, Size(4, 3), CV_8UC1},
      {"A + C", MatExpr(&matOpAddEx, 0, A, C, Mat(), 1, 1, Scalar()), Size(4, 3), CV_32FC1},
      {"a | s", MatExpr(&matOpBin, '|', randomMat(5, 1, CV_8UC1, 9), Mat(), Mat(), 1, 0, Scalar(3)),
       Size(1, 5), CV_8UC1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.size(), c.size) << c.name;
    EXPECT_EQ(c.e.type(), c.type) << c.name;
    // The proxy over the record reports the same, and the value has that shape.
    _InArr in(c.e);
    EXPECT_EQ(in.size(), c.size) << c.name;
    EXPECT_EQ(in.type(), c.type) << c.name;
    // The empty record has no op and so no value to evaluate; only its size and type are checked.
    if (c.e.op) {
      Mat v = in.getMat();
      EXPECT_EQ(v.size(), c.size) << c.name;
      EXPECT_EQ(v.type(), c.type) << c.name;
    }
  }
}

TEST_F(MatExprRecord, RecordsShareOperandsAndCopyNothing) {
  // Points at the counter shared by all headers of A's data, so it shows how many of them the
  // records hold.
  int* count = A.refcount;
  EXPECT_EQ(*count, 1);
  {
    MatExpr e = A * B;
    MatExpr copy = e;
    EXPECT_EQ(*count, 3) << "the record and its copy each hold A";
    // Assigning a record of M must release the copy's hold on A, taking the count from 3 to 2.
    copy = MatExpr(M);
    EXPECT_EQ(*count, 2);
    // Self-assignment must neither drop nor add a reference.
    e = e;
    EXPECT_EQ(*count, 2);
  }
  EXPECT_EQ(*count, 1);
  EXPECT_TRUE(kEyeAtLoad.rows == 2 && kEyeAtLoad.cols == 3);
  EXPECT_TRUE(matEqual(kEyeAtLoad, qortest::matOf<float>(2, 3, {3, 0, 0, 0, 3, 0})));
}

TEST_F(MatExprRecord, RegionsOfRecords) {
  using namespace qor;
  // Element-wise kinds take the region operand by operand; the others evaluate first.
  MatExpr sum(&matOpAddEx, 0, M, M, Mat(), 2, 3, Scalar()), part, region;
  // Range ends are exclusive: rows 1 and 2 of column 0 give a 2x1 region that starts at M.ptr(1).
  // The weights 2 and 3 carry over unchanged.
  sum.op->roi(sum, Range(1, 3), Range(0, 1), part);
  EXPECT_EQ(part.op, &matOpAddEx);
  EXPECT_EQ(part.a.data, M.ptr(1));
  EXPECT_EQ(part.a.size(), Size(1, 2));
  EXPECT_EQ(part.alpha, 2);
  EXPECT_EQ(part.beta, 3);
  // The main diagonal of a 3x2 matrix has two elements and is viewed as a 2x1 column starting at
  // the first element of M.
  sum.op->diag(sum, 0, part);
  EXPECT_EQ(part.a.data, M.data);
  EXPECT_EQ(part.b.size(), Size(1, 2));

  MatExpr p = A * B;
  p.op->roi(p, Range(1, 2), Range::all(), region);
  EXPECT_EQ(region.op, &matOpIdentity);
  Mat ab;
  gemm(A, B, 1, Mat(), 0, ab);
  EXPECT_TRUE(matEqual(region.a, ab.row(1)));
  // Diagonal -1 lies just below the main one: elements (1,0) and (2,1) of the 3x2 product.
  p.op->diag(p, -1, region);
  EXPECT_TRUE(matEqual(region.a, ab.diag(-1)));
}

// An empty record has no operation to dispatch to: combining with it is refused, whichever side it
// is on, and a matrix combined in place keeps its values.
TEST_F(MatExprRecord, EmptyRecordsAreRefusedWhenCombined) {
  // prod has the same 3x2 shape as m, and none is the only unusual operand.
  const MatExpr none, prod = A * B;
  Mat m, before;
  // Two deep copies: the in-place cases act on m without touching M, and before shares no data
  // with m, so it can serve as the reference.
  M.copyTo(m);
  M.copyTo(before);
  const struct {
    const char* name;
    std::function<void()> combine;
  } cases[] = {
      {"m + none", [&] { MatExpr r = m + none; }},
      {"none + m", [&] { MatExpr r = none + m; }},
      {"prod + none", [&] { MatExpr r = prod + none; }},
      {"none + prod", [&] { MatExpr r = none + prod; }},
      {"m - none", [&] { MatExpr r = m - none; }},
      {"prod - none", [&] { MatExpr r = prod - none; }},
      {"prod * none", [&] { MatExpr r = prod * none; }},
      {"none * prod", [&] { MatExpr r = none * prod; }},
      {"none * 2", [&] { MatExpr r = none * 2.0; }},
      {"per-element product", [&] {
         MatExpr r;
         prod.op->multiply(prod, none, r);
       }},
      {"per-element quotient", [&] {
         MatExpr r;
         prod.op->divide(prod, none, r);
       }},
      {"m += none", [&] { m += none; }},
      {"m -= none", [&] { m -= none; }},
      {"m *= none", [&] { m *= none; }},
      {"m /= none", [&] { m /= none; }},
      {"m &= none", [&] { m &= none; }},
      {"m |= none", [&] { m |= none; }},
      {"m ^= none", [&] { m ^= none; }},
  };
  for (const auto& c : cases) {
    // The text of the failed check is compared literally, so rewording that check in the library
    // means changing it here too.
    EXPECT_EQ(qortest::failedCheck(c.combine), "e.op != nullptr") << c.name;
    // m is shared by all the cases and checked after each, so a change is reported from the case
    // that made it onwards.
    EXPECT_TRUE(matEqual(m, before)) << c.name;
  }
}
