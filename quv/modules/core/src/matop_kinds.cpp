// Evaluation and folding rules of the nine kinds of record.
#include <cmath>

#include "matop_shape.hpp"
#include "quv/core/arithm.hpp"
#include "quv/core/lapack.hpp"
#include "quv/core/matexpr.hpp"
#include "quv/core/matmul.hpp"
#include "quv/core/matutil.hpp"

namespace qor {

using namespace expr;

namespace {

// Evaluation into m itself for the natural type; another type goes through a temporary that is
// then converted into m.
class Frame {
 public:
  // temp_ is declared before dst_ and so already exists when the reference is bound. Both arms of
  // the choice are lvalues, so dst_ refers to m or temp_ itself and not to a copy.
  Frame(Mat& m, bool natural) : m_(m), dst_(natural ? m : temp_) {}
  Mat& dst() { return dst_; }
  // Converts a temporary result into m with the requested type.
  void finish(int type) {
    // Equal data pointers mean that the result already lies in m, which is the case for the
    // natural type.
    if (dst_.data != m_.data) dst_.convertTo(m_, type, 1, 0);
  }

 private:
  Mat& m_;
  Mat temp_;
  Mat& dst_;
};

// A type of -1 asks for the record's own type, here that of operand a.
bool naturalType(const MatExpr& e, int type) { return type == -1 || type == e.a.type(); }

}  // namespace

// ---- Identity ----

void MatOp_Identity::assign(const MatExpr& e, Mat& m, int _type) const {
  if (naturalType(e, _type)) {
    m = e.a;
    return;
  }
  // The conversion changes the depth and keeps the channels, so a type with another channel count
  // is refused.
  QOR_Assert(CV_GET_CN(_type) == e.a.channels());
  e.a.convertTo(m, _type, 1, 0);
}

// ---- AddEx ----

void MatOp_AddEx::assign(const MatExpr& e, Mat& m, int type) const {
  // Picks the simplest routine that gives alpha a + beta b + s: plain add or subtract for factors
  // of 1 and -1, scaleAdd when one factor is 1, addWeighted for the rest. With alpha = 1 and beta
  // = 3 it calls scaleAdd(b, 3, a), which is 3b + a.
  Frame f(m, naturalType(e, type));
  Mat& dst = f.dst();
  const Scalar& s = e.s;
  // With only s[0] set, the offset can travel as a single number inside addWeighted or convertTo;
  // otherwise the scalar needs its own add.
  const bool real = s[1] == 0 && s[2] == 0 && s[3] == 0;
  if (e.b.data) {
    if (!real || s[0] == 0) {
      if (e.alpha == 1) {
        if (e.beta == 1)
          qor::add(e.a, e.b, dst);
        else if (e.beta == -1)
          qor::subtract(e.a, e.b, dst);
        else
          scaleAdd(e.b, e.beta, e.a, dst);
      } else if (e.beta == 1) {
        if (e.alpha == -1)
          qor::subtract(e.b, e.a, dst);
        else
          scaleAdd(e.a, e.alpha, e.b, dst);
      } else {
        addWeighted(e.a, e.alpha, e.b, e.beta, 0, dst);
      }
      // The routines above took no offset, so a scalar with further channels is added in a second
      // pass over dst.
      if (!real) qor::add(dst, s, dst);
    } else {
      addWeighted(e.a, e.alpha, e.b, e.beta, s[0], dst);
    }
  } else if (real && (dst.data != m.data || std::fabs(e.alpha) != 1)) {
    e.a.convertTo(m, type, e.alpha, s[0]);
    return;
  } else if (e.alpha == 1) {
    qor::add(e.a, s, dst);
  } else if (e.alpha == -1) {
    qor::subtract(s, e.a, dst);
  } else {
    // No single call takes both a factor and a four-part scalar, so 2A + (1, 2, 3, 0) is scaled
    // first and offset afterwards.
    e.a.convertTo(dst, e.a.type(), e.alpha, 0);
    qor::add(dst, s, dst);
  }
  f.finish(type);
}

void MatOp_AddEx::add(const MatExpr& e, const Scalar& s, MatExpr& res) const {
  // Only the scalar changes: (2A + 3) + 5 becomes 2A + 8 without touching an element.
  res = e;
  for (int i = 0; i < 4; ++i) res.s[i] += s[i];
}

void MatOp_AddEx::subtract(const Scalar& s, const MatExpr& e, MatExpr& res) const {
  res = e;
  // The signs of both terms and of the old scalar turn: 10 - (2A + 3) becomes -2A + 7.
  res.alpha = -e.alpha;
  res.beta = -e.beta;
  for (int i = 0; i < 4; ++i) res.s[i] = s[i] - e.s[i];
}

void MatOp_AddEx::multiply(const MatExpr& e, double k, MatExpr& res) const {
  res = e;
  // The factor must reach the scalar too: 2 (3A + 1) is 6A + 2.
  res.alpha *= k;
  res.beta *= k;
  for (int i = 0; i < 4; ++i) res.s[i] *= k;
}

void MatOp_AddEx::divide(double k, const MatExpr& e, MatExpr& res) const {
  // 6 / (2A) becomes 3 / A. With an offset or a second term the divisor is no longer a multiple of
  // one matrix and must be evaluated.
  if (isScaled(e))
    MatOp_Bin::makeExpr(res, '/', e.a, Mat(), k / e.alpha);
  else
    MatOp::divide(k, e, res);
}

void MatOp_AddEx::abs(const MatExpr& e, MatExpr& res) const {
  const bool zeroS = e.s[0] == 0 && e.s[1] == 0 && e.s[2] == 0 && e.s[3] == 0;
  // A sum of 0 and a product of -1 leave only the factor pairs (1, -1) and (-1, 1), so the record
  // is a - b or b - a, and both have the absolute value |a - b|.
  if (e.b.data && e.beta != 0 && zeroS && e.alpha + e.beta == 0 && e.alpha * e.beta == -1) {
    MatOp_Bin::makeExpr(res, 'a', e.a, e.b, 1);
  } else if ((!e.b.data || e.beta == 0) && std::fabs(e.alpha) == 1) {
    // |alpha a + s| with alpha of 1 or -1 equals |a - k s|, where k s is what absdiff subtracts.
    // For |A - 3|, k = -1 and s = -3 give 3; for |5 - A|, k = 1 and s = 5 give |A - 5|.
    const double k = -e.alpha;
    MatOp_Bin::makeExpr(res, 'a', e.a, Scalar(k * e.s[0], k * e.s[1], k * e.s[2], k * e.s[3]));
  } else {
    MatOp::abs(e, res);
  }
}

void MatOp_AddEx::transpose(const MatExpr& e, MatExpr& res) const {
  // A factor passes through a transpose unchanged, so 2A becomes a transpose record with factor 2.
  if (isScaled(e))
    MatOp_T::makeExpr(res, e.a, e.alpha);
  else
    MatOp::transpose(e, res);
}

void MatOp_AddEx::makeExpr(MatExpr& res, const Mat& a, const Mat& b, double alpha, double beta,
                           const Scalar& s) {
  assignRecord(res, MatExpr(&matOpAddEx, 0, a, b, Mat(), alpha, beta, s));
}

// ---- Bin ----

void MatOp_Bin::assign(const MatExpr& e, Mat& m, int type) const {
  Frame f(m, naturalType(e, type));
  Mat& dst = f.dst();
  // flags holds the operator character. Whether b has data chooses between a second matrix and the
  // number or scalar in the record.
  const bool withB = e.b.data != nullptr;
  switch (e.flags) {
    case '*':
      qor::multiply(e.a, e.b, dst, e.alpha);
      break;
    // Without b this is the reciprocal form alpha / a.
    case '/':
      if (withB)
        qor::divide(e.a, e.b, dst, e.alpha);
      else
        qor::divide(e.alpha, e.a, dst);
      break;
    case '&':
      if (withB)
        bitwise_and(e.a, e.b, dst);
      else
        bitwise_and(e.a, e.s, dst);
      break;
    case '|':
      if (withB)
        bitwise_or(e.a, e.b, dst);
      else
        bitwise_or(e.a, e.s, dst);
      break;
    case '^':
      if (withB)
        bitwise_xor(e.a, e.b, dst);
      else
        bitwise_xor(e.a, e.s, dst);
      break;
    case '~':
      if (withB) QOR_Error(ERR_UNSPECIFIED, "Unknown operation");
      bitwise_not(e.a, dst);
      break;
    case 'm':
      if (withB)
        qor::min(e.a, e.b, dst);
      else
        qor::min(e.a, e.s[0], dst);
      // The scalar form of min and max uses only the first component of s.
      break;
    case 'M':
      if (withB)
        qor::max(e.a, e.b, dst);
      else
        qor::max(e.a, e.s[0], dst);
      break;
    case 'a':
      if (withB)
        absdiff(e.a, e.b, dst);
      else
        absdiff(e.a, e.s, dst);
      break;
    default:
      QOR_Error(ERR_UNSPECIFIED, "Unknown operation");
  }
  f.finish(type);
}

void MatOp_Bin::multiply(const MatExpr& e, double k, MatExpr& res) const {
  // Only '*' and '/' read alpha during evaluation. A factor stored on, say, '&' would be lost, so
  // the other operators are evaluated first and then scaled.
  if (e.flags == '*' || e.flags == '/') {
    res = e;
    res.alpha *= k;
  } else {
    MatOp::multiply(e, k, res);
  }
}

void MatOp_Bin::divide(double k, const MatExpr& e, MatExpr& res) const {
  // 6 / (2 / A) folds to 3A.
  if (isReciprocal(e))
    MatOp_AddEx::makeExpr(res, e.a, Mat(), k / e.alpha, 0);
  else
    MatOp::divide(k, e, res);
}

void MatOp_Bin::makeExpr(MatExpr& res, char op, const Mat& a, const Mat& b, double scale) {
  // beta marks whether b takes part, and the reciprocal test relies on it.
  assignRecord(res, MatExpr(&matOpBin, op, a, b, Mat(), scale, b.data ? 1 : 0, Scalar()));
}

void MatOp_Bin::makeExpr(MatExpr& res, char op, const Mat& a, const Scalar& s) {
  assignRecord(res, MatExpr(&matOpBin, op, a, Mat(), Mat(), 1, 0, s));
}

// ---- Cmp ----

void MatOp_Cmp::assign(const MatExpr& e, Mat& m, int type) const {
  // The natural type of a comparison is the 8-bit mask, not the type of a. flags holds the
  // comparison code, and alpha the number to compare with when there is no b.
  Frame f(m, type == -1 || type == CV_8UC1);
  if (e.b.data)
    compare(e.a, e.b, f.dst(), e.flags);
  else
    compare(e.a, e.alpha, f.dst(), e.flags);
  f.finish(type);
}

// ---- GEMM ----

void MatOp_GEMM::assign(const MatExpr& e, Mat& m, int type) const {
  Frame f(m, naturalType(e, type));
  gemm(e.a, e.b, e.alpha, e.c, e.beta, f.dst(), e.flags);
  f.finish(type);
}

namespace {

// A record that can be the added term of a product: its matrix and factor, and whether transposed.
bool addedTerm(const MatExpr& e) { return isIdentity(e) || isScaled(e) || isT(e); }
double factorOf(const MatExpr& e) { return isIdentity(e) ? 1 : e.alpha; }
// The old GEMM_3_T must go first. Transposing a product sets that flag even when there is no c, so
// after (A B)^T + D a leftover flag would transpose D.
int withAddedTerm(int flags, const MatExpr& term) { return (flags & ~GEMM_3_T) | (isT(term) ? GEMM_3_T : 0); }

}  // namespace

void MatOp_GEMM::add(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  // The term fills the free third place: 2 A B + 3 C^T becomes one gemm call with alpha 2, beta 3
  // and GEMM_3_T. A product that already has an added term has no room, so the general rule takes
  // over.
  if (isMatProd(e1) && addedTerm(e2))
    makeExpr(res, withAddedTerm(e1.flags, e2), e1.a, e1.b, factorOf(e1), e2.a, factorOf(e2));
  else if (isMatProd(e2) && addedTerm(e1))
    makeExpr(res, withAddedTerm(e2.flags, e1), e2.a, e2.b, factorOf(e2), e1.a, factorOf(e1));
  else
    MatOp::add(e1, e2, res);
}

void MatOp_GEMM::subtract(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  // The minus sign goes to whichever side stands second: 3C - 2 A B gives alpha -2 and beta 3.
  if (isMatProd(e1) && addedTerm(e2))
    makeExpr(res, withAddedTerm(e1.flags, e2), e1.a, e1.b, factorOf(e1), e2.a, -factorOf(e2));
  else if (isMatProd(e2) && addedTerm(e1))
    makeExpr(res, withAddedTerm(e2.flags, e1), e2.a, e2.b, -factorOf(e2), e1.a, factorOf(e1));
  else
    MatOp::subtract(e1, e2, res);
}

void MatOp_GEMM::multiply(const MatExpr& e, double k, MatExpr& res) const {
  res = e;
  // The product and its added term both scale, so both factors change.
  res.alpha *= k;
  res.beta *= k;
}

void MatOp_GEMM::transpose(const MatExpr& e, MatExpr& res) const {
  // (op(a) op(b))^T is op(b)^T op(a)^T: the operands swap, and each flag is inverted and moves to
  // the other place. A^T B has GEMM_1_T; its transpose gets GEMM_1_T on B and none on A, which is
  // B^T A.
  const int flags = ((e.flags & GEMM_2_T) ? 0 : GEMM_1_T) | ((e.flags & GEMM_1_T) ? 0 : GEMM_2_T) |
                    ((e.flags & GEMM_3_T) ? 0 : GEMM_3_T);
  assignRecord(res, MatExpr(&matOpGEMM, flags, e.b, e.a, e.c, e.alpha, e.beta, e.s));
}

void MatOp_GEMM::makeExpr(MatExpr& res, int flags, const Mat& a, const Mat& b, double alpha, const Mat& c,
                          double beta) {
  assignRecord(res, MatExpr(&matOpGEMM, flags, a, b, c, alpha, beta, Scalar()));
}

// ---- Invert and Solve ----

void MatOp_Invert::assign(const MatExpr& e, Mat& m, int type) const {
  Frame f(m, naturalType(e, type));
  qor::invert(e.a, f.dst(), e.flags);
  f.finish(type);
}

void MatOp_Invert::matmul(const MatExpr& e1, const MatExpr& e2, MatExpr& res) const {
  // inv(A) B becomes a solve with the same method, so the inverse is never formed. The test on
  // e1.op is needed because the base rule also calls this method when the inverse is the second
  // factor.
  if (e1.op == this && isIdentity(e2))
    assignRecord(res, MatExpr(&matOpSolve, e1.flags, e1.a, e2.a, Mat(), 1, 1, Scalar()));
  else
    MatOp::matmul(e1, e2, res);
}

void MatOp_Solve::assign(const MatExpr& e, Mat& m, int type) const {
  Frame f(m, naturalType(e, type));
  solve(e.a, e.b, f.dst(), e.flags);
  f.finish(type);
}

// ---- T ----

void MatOp_T::assign(const MatExpr& e, Mat& m, int type) const {
  Frame f(m, naturalType(e, type));
  Mat& dst = f.dst();
  qor::transpose(e.a, dst);
  // The factor goes with the conversion, in place when dst is m.
  if (dst.data != m.data || e.alpha != 1) dst.convertTo(m, type, e.alpha, 0);
}

void MatOp_T::multiply(const MatExpr& e, double k, MatExpr& res) const {
  res = e;
  res.alpha *= k;
}

void MatOp_T::transpose(const MatExpr& e, MatExpr& res) const {
  // Transposing twice cancels: A^T gives back A itself, and 2 A^T gives the scaled record 2A.
  if (e.alpha == 1)
    assignRecord(res, MatExpr(e.a));
  else
    MatOp_AddEx::makeExpr(res, e.a, Mat(), e.alpha, 0);
}

void MatOp_T::makeExpr(MatExpr& res, const Mat& a, double alpha) {
  assignRecord(res, MatExpr(&matOpT, 0, a, Mat(), Mat(), alpha, 0, Scalar()));
}

// ---- Initializer ----

void MatOp_Initializer::assign(const MatExpr& e, Mat& m, int type) const {
  if (type == -1) type = e.a.type();
  // The shape header has no elements, so the matrix gets its memory only here, where the size is
  // also checked.
  m.create(e.a.size(), type);
  switch (e.flags) {
    case 'I':
      setIdentity(m, Scalar(e.alpha));
      break;
    case '0':
      // Zeros ignore alpha, as scaling them changes nothing.
      m = Scalar(0);
      break;
    case '1':
      m = Scalar(e.alpha);
      break;
    default:
      QOR_Error(ERR_UNSPECIFIED, "Invalid matrix initializer type");
  }
}

void MatOp_Initializer::multiply(const MatExpr& e, double k, MatExpr& res) const {
  res = e;
  // 3 times ones or eye only changes the fill value; no matrix is built.
  res.alpha *= k;
}

void MatOp_Initializer::makeExpr(MatExpr& res, int method, Size sz, int type, double alpha) {
  // A header of the size and type without data.
  Mat shape;
  // The fields are set by hand because creating a matrix of this size would allocate elements that
  // nobody reads.
  shape.flags = (type & CV_MAT_TYPE_MASK) | Mat::CONTINUOUS_FLAG;
  shape.rows = sz.height;
  shape.cols = sz.width;
  assignRecord(res, MatExpr(&matOpInitializer, method, shape, Mat(), Mat(), alpha, 0, Scalar()));
}

}  // namespace qor
