/*
 * Builds and combines lazy matrix expressions. An operator fills in a MatExpr record (an operation
 * pointer, operand headers, factors, a scalar, flags), and the work is put off until a Mat is made
 * from the record or a fold needs a plain matrix. The operators call a rule of a record's
 * operation; the base rules here merge both sides into one weighted sum, scaled element-wise
 * product or matrix product, and evaluate with valueOf the operands that do not fit. Kinds are
 * recognised by comparing op with the addresses of the shared operation objects below, so there
 * must be one object per kind.
 */
#include "matop_shape.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/matexpr.hpp"
#include "quv/core/matmul.hpp"

namespace qor {

using namespace expr;

// Constant-initialised (GCC refuses to build them otherwise): no code runs to build them, so records made
// by any static initialiser already find them.
#if defined(__GNUC__) && !defined(__clang__)
#define QOR_CONSTINIT __constinit
#else
#define QOR_CONSTINIT
#endif
QOR_CONSTINIT const MatOp_Identity matOpIdentity;
QOR_CONSTINIT const MatOp_AddEx matOpAddEx;
QOR_CONSTINIT const MatOp_Bin matOpBin;
QOR_CONSTINIT const MatOp_Cmp matOpCmp;
QOR_CONSTINIT const MatOp_GEMM matOpGEMM;
QOR_CONSTINIT const MatOp_Invert matOpInvert;
QOR_CONSTINIT const MatOp_T matOpT;
QOR_CONSTINIT const MatOp_Solve matOpSolve;
QOR_CONSTINIT const MatOp_Initializer matOpInitializer;

// ---- the generic rules ----

namespace {

// The operation a record dispatches to; an empty record has none.
const MatOp& opOf(const MatExpr& e) {
  // A default-made MatExpr has no operation. The operators come through here, so an empty operand
  // stops at this check and not at a null call.
  QOR_Assert(e.op != nullptr);
  return *e.op;
}

// The same part of e's value: an element-wise record keeps its rule over that part of each
// operand, any other is evaluated by op and the part taken of the value.
template <class Part>
void partOf(const MatOp& op, const MatExpr& e, MatExpr& res, Part part) {
  // For an element-wise rule, the part of the result depends only on the same part of the
  // operands, so a small region of a large sum costs only that region.
  if (op.elementWise(e)) {
    MatExpr r(e.op, e.flags, Mat(), Mat(), Mat(), e.alpha, e.beta, e.s);
    // Operands without data stay empty in r: the shape tests read a missing b or c as "no such
    // term".
    if (e.a.data) r.a = part(e.a);
    if (e.b.data) r.b = part(e.b);
    if (e.c.data) r.c = part(e.c);
    res = r;
  } else {
    // Any other kind mixes elements from different places, so its full value is needed before a
    // part can be cut out.
    Mat m;
    op.assign(e, m);
    assignRecord(res, MatExpr(&matOpIdentity, 0, part(m), Mat(), Mat(), 1, 1, Scalar()));
  }
}

// e1 + e2, or e1 - e2 when minus is set, as one weighted sum: a one-term sum gives its matrix,
// weight and scalar, any other record its value.
void sumOf(const MatExpr& e1, const MatExpr& e2, bool minus, MatExpr& res) {
  Scalar s;
  Mat m1, m2;
  // Worked case: (2A + 3) - (4B + 1) gives m1 = A, f1 = 2, s = 3, then f2 = -4 and s = 3 - 1 = 2,
  // that is 2A - 4B + 2, with neither side evaluated.
  double f1 = 1, f2 = minus ? -1 : 1;
  if (isOneTermSum(e1)) {
    m1 = e1.a;
    f1 = e1.alpha;
    s = e1.s;
  } else {
    // A record holds just two weighted terms here, so a side that already has two, such as A + B,
    // is computed first and enters with factor 1.
    m1 = valueOf(e1);
  }
  if (isOneTermSum(e2)) {
    m2 = e2.a;
    f2 = minus ? -e2.alpha : e2.alpha;
    for (int i = 0; i < 4; ++i) s[i] = minus ? s[i] - e2.s[i] : s[i] + e2.s[i];
  } else {
    m2 = valueOf(e2);
  }
  assignRecord(res, MatExpr(&matOpAddEx, 0, m1, m2, Mat(), f1, f2, s));
}

}  // namespace

void MatOp::roi(const MatExpr& e, const Range& rowRange, const Range& colRange, MatExpr& res) const {
  partOf(*this, e, res, [&](const Mat& m) { return m(rowRange, colRange); });
}

void MatOp::diag(const MatExpr& e, int d, MatExpr& res) const {
  partOf(*this, e, res, [d](const Mat& m) { return m.diag(d); });
}

void MatOp::augAssignAdd(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  qor::add(m, t, m);
}

void MatOp::augAssignSubtract(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  qor::subtract(m, t, m);
}

void MatOp::augAssignMultiply(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  // *= is the matrix product, unlike /= below, which goes element by element. m is both the left
  // factor and the destination.
  gemm(m, t, 1.0, Mat(), 0.0, m, 0);
}

void MatOp::augAssignDivide(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  qor::divide(m, t, m, 1.0);
}

void MatOp::augAssignAnd(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  bitwise_and(m, t, m);
}

void MatOp::augAssignOr(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  bitwise_or(m, t, m);
}

void MatOp::augAssignXor(const MatExpr& e, Mat& m) const {
  Mat t;
  assign(e, t);
  bitwise_xor(m, t, m);
}

void MatOp::add(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  // A binary rule reached through the first record's operation passes the call once to the
  // second's, which may know a better fold. Example: for A + BC the identity rule lands here and
  // hands over to the product's add, which takes A as its added term. There this equals e2.op, so
  // the call cannot bounce back.
  if (this != e2.op) {
    opOf(e2).add(e1, e2, res);
    return;
  }
  sumOf(e1, e2, false, res);
}

void MatOp::add(const MatExpr& e, const Scalar& s, MatExpr& res) const {
  MatOp_AddEx::makeExpr(res, valueOf(e), Mat(), 1, 0, s);
}

void MatOp::subtract(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  if (this != e2.op) {
    opOf(e2).subtract(e1, e2, res);
    return;
  }
  sumOf(e1, e2, true, res);
}

void MatOp::subtract(const Scalar& s, const MatExpr& e, MatExpr& res) const {
  // s - e is kept as the one-term sum (-1) * value + s.
  MatOp_AddEx::makeExpr(res, valueOf(e), Mat(), -1, 0, s);
}

void MatOp::multiply(const MatExpr& e1, const MatExpr& e2, MatExpr& res, double scale) const {
  if (this != e2.op) {
    opOf(e2).multiply(e1, e2, res, scale);
    return;
  }
  Mat m1, m2;
  // (k / A) times cB is stored as the quotient (k * c) B / A. With 2 / A and 3B, scale goes from 1
  // to 3 here and to 6 in the call, giving 6 B / A in one pass.
  if (isReciprocal(e1)) {
    if (isScaled(e2)) {
      m2 = e2.a;
      scale *= e2.alpha;
    } else {
      m2 = valueOf(e2);
    }
    MatOp_Bin::makeExpr(res, '/', m2, e1.a, scale * e1.alpha);
    return;
  }
  char op = '*';
  if (isScaled(e1)) {
    m1 = e1.a;
    scale *= e1.alpha;
  } else {
    m1 = valueOf(e1);
  }
  if (isScaled(e2)) {
    m2 = e2.a;
    // The second operand only adds its factor or turns the operator round: A times (2 / B) becomes
    // 2 A / B. A sum with a nonzero scalar is not a scaled matrix and has to be evaluated.
    scale *= e2.alpha;
  } else if (isReciprocal(e2)) {
    m2 = e2.a;
    scale *= e2.alpha;
    op = '/';
  } else {
    m2 = valueOf(e2);
  }
  MatOp_Bin::makeExpr(res, op, m1, m2, scale);
}

void MatOp::multiply(const MatExpr& e, double s, MatExpr& res) const {
  MatOp_AddEx::makeExpr(res, valueOf(e), Mat(), s, 0);
}

void MatOp::divide(const MatExpr& e1, const MatExpr& e2, MatExpr& res, double scale) const {
  if (this != e2.op) {
    opOf(e2).divide(e1, e2, res, scale);
    return;
  }
  // Both matrices change places: (6 / A) / (2 / B) becomes 3 B / A. This has to come before the
  // general path, which would evaluate the first reciprocal.
  if (isReciprocal(e1) && isReciprocal(e2)) {
    MatOp_Bin::makeExpr(res, '/', e2.a, e1.a, scale * e1.alpha / e2.alpha);
    return;
  }
  Mat m1, m2;
  char op = '/';
  if (isScaled(e1)) {
    m1 = e1.a;
    scale *= e1.alpha;
  } else {
    m1 = valueOf(e1);
  }
  if (isScaled(e2)) {
    m2 = e2.a;
    // A divisor's factor divides the scale: A / (4B) has scale 1 / 4.
    scale /= e2.alpha;
  } else if (isReciprocal(e2)) {
    m2 = e2.a;
    scale /= e2.alpha;
    // Dividing by a reciprocal multiplies: A / (2 / B) becomes 0.5 A B, element by element.
    op = '*';
  } else {
    m2 = valueOf(e2);
  }
  MatOp_Bin::makeExpr(res, op, m1, m2, scale);
}

void MatOp::divide(double s, const MatExpr& e, MatExpr& res) const {
  MatOp_Bin::makeExpr(res, '/', valueOf(e), Mat(), s);
}

// The absolute value is kept as the absolute difference from an all-zero scalar.
void MatOp::abs(const MatExpr& e, MatExpr& res) const { MatOp_Bin::makeExpr(res, 'a', valueOf(e), Scalar()); }

void MatOp::transpose(const MatExpr& e, MatExpr& res) const { MatOp_T::makeExpr(res, valueOf(e), 1); }

void MatOp::matmul(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  if (this != e2.op) {
    opOf(e2).matmul(e1, e2, res);
    return;
  }
  // Transposes become gemm flags and factors gather in scale, so no transposed or scaled copy is
  // made: (2 A^T)(3 B) gives GEMM_1_T and scale 6.
  double scale = 1;
  int flags = 0;
  Mat m1, m2;
  if (isT(e1)) {
    m1 = e1.a;
    scale = e1.alpha;
    flags = GEMM_1_T;
  } else if (isScaled(e1)) {
    m1 = e1.a;
    scale = e1.alpha;
  } else {
    m1 = valueOf(e1);
  }
  if (isT(e2)) {
    m2 = e2.a;
    scale *= e2.alpha;
    flags |= GEMM_2_T;
  } else if (isScaled(e2)) {
    m2 = e2.a;
    scale *= e2.alpha;
  } else {
    m2 = valueOf(e2);
  }
  assignRecord(res, MatExpr(&matOpGEMM, flags, m1, m2, Mat(), scale, 1, Scalar()));
}

void MatOp::invert(const MatExpr& e, int method, MatExpr& res) const {
  // For an inverse, flags holds the method, which the evaluation passes on to invert.
  assignRecord(res, MatExpr(&matOpInvert, method, valueOf(e), Mat(), Mat(), 1, 0, Scalar()));
}

Size MatOp::size(const MatExpr& e) const {
  // The first operand with data decides. This suits kinds whose result has the shape of their
  // operands; the others are handled in MatExpr::size.
  return e.a.data ? e.a.size() : e.b.data ? e.b.size() : e.c.size();
}

int MatOp::type(const MatExpr& e) const { return e.a.data ? e.a.type() : e.b.data ? e.b.type() : e.c.type(); }

// ---- records ----

MatExpr::MatExpr(const Mat& m) : op(&matOpIdentity), flags(0), a(m), alpha(1), beta(0) {}

Size MatExpr::size() const {
  if (!op) return Size();
  // Size takes the width first, so this is the swapped shape: an a of 2 rows and 3 columns gives
  // width 2 and height 3.
  if (isT(*this) || op == &matOpInvert) return Size(a.rows, a.cols);
  // The product's own shape, with its transpose flags.
  if (op == &matOpGEMM)
    return Size((flags & GEMM_2_T) ? b.rows : b.cols, (flags & GEMM_1_T) ? a.cols : a.rows);
  // The solution x of a x = b has one row per column of a and one column per column of b.
  if (op == &matOpSolve) return Size(b.cols, a.cols);
  // An initializer's a has a shape but no data, so the base rule, which goes by data, would pass
  // over it.
  if (op == &matOpInitializer) return a.size();
  return op->size(*this);
}

int MatExpr::type() const {
  if (!op) return -1;
  if (op == &matOpInitializer) return a.type();
  // A comparison yields an 8-bit mask whatever the type of its operands.
  if (op == &matOpCmp) return CV_8UC1;
  return op->type(*this);
}

// ---- matrices from records ----

Mat::Mat(const MatExpr& e) {
  if (e.op) e.op->assign(e, *this, -1);
}

Mat& Mat::operator=(const MatExpr& e) {
  // An empty record clears the matrix, so old contents cannot be taken for the result.
  if (e.op)
    e.op->assign(e, *this, -1);
  else
    release();
  return *this;
}

MatExpr Mat::t() const {
  MatExpr e;
  MatOp_T::makeExpr(e, *this, 1);
  return e;
}

MatExpr Mat::zeros(int rows, int cols, int type) {
  MatExpr e;
  // rows and cols change places because Size is width, then height.
  MatOp_Initializer::makeExpr(e, '0', Size(cols, rows), type, 1);
  return e;
}

MatExpr Mat::zeros(Size size, int type) {
  MatExpr e;
  MatOp_Initializer::makeExpr(e, '0', size, type, 1);
  return e;
}

MatExpr Mat::ones(Size size, int type) {
  MatExpr e;
  MatOp_Initializer::makeExpr(e, '1', size, type, 1);
  return e;
}

MatExpr Mat::eye(int rows, int cols, int type) {
  MatExpr e;
  MatOp_Initializer::makeExpr(e, 'I', Size(cols, rows), type, 1);
  return e;
}

// ---- operators ----

MatExpr operator+(const Mat& m, const MatExpr& e) {
  MatExpr res;
  // Addition commutes, so e goes first and its own operation gets the first chance to fold m in.
  opOf(e).add(e, MatExpr(m), res);
  return res;
}

MatExpr operator+(const MatExpr& e, const Mat& m) {
  MatExpr res;
  opOf(e).add(e, MatExpr(m), res);
  return res;
}

MatExpr operator+(const MatExpr& e1, const MatExpr& e2) {
  MatExpr res;
  opOf(e1).add(e1, e2, res);
  return res;
}

MatExpr operator-(const MatExpr& e1, const MatExpr& e2) {
  MatExpr res;
  opOf(e1).subtract(e1, e2, res);
  return res;
}

MatExpr operator-(const Mat& m, const MatExpr& e) {
  MatExpr res;
  // The order must stay, as subtraction does not commute. The rule is still called on e's
  // operation, which is that of the second operand, so no handover follows.
  opOf(e).subtract(MatExpr(m), e, res);
  return res;
}

// The product of two matrices is the matrix product, kept as a gemm record with no added term.
MatExpr operator*(const Mat& a, const Mat& b) { return MatExpr(&matOpGEMM, 0, a, b, Mat(), 1, 1, Scalar()); }

MatExpr operator*(const MatExpr& e1, const MatExpr& e2) {
  MatExpr res;
  opOf(e1).matmul(e1, e2, res);
  return res;
}

MatExpr operator*(const MatExpr& e, double s) {
  MatExpr res;
  opOf(e).multiply(e, s, res);
  return res;
}

MatExpr operator&(const Mat& a, const Mat& b) {
  MatExpr res;
  MatOp_Bin::makeExpr(res, '&', a, b, 1);
  return res;
}

Mat& operator+=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignAdd(e, m);
  return m;
}

Mat& operator-=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignSubtract(e, m);
  return m;
}

Mat& operator*=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignMultiply(e, m);
  return m;
}

Mat& operator/=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignDivide(e, m);
  return m;
}

Mat& operator&=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignAnd(e, m);
  return m;
}

Mat& operator|=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignOr(e, m);
  return m;
}

Mat& operator^=(Mat& m, const MatExpr& e) {
  opOf(e).augAssignXor(e, m);
  return m;
}

}  // namespace qor
