// Lazily evaluated matrix expressions: the record, its abstract operation, the nine kinds and the
// operators that build records.
//
// An operator computes nothing: it returns a record naming what is to be computed, and factors,
// transposes and an added matrix fold into it. Assigning the record to a matrix evaluates it; every
// kind but the identity writes through Mat::create, so a destination that already has the result's
// size and type is overwritten in place and every header sharing its block sees the values.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

class MatExpr;

// One shared, stateless object per kind of record. The two-operand operations run on the first
// record's operation; where it has no rule of its own it hands the call to the second record's
// operation, and the generic rule runs when that is itself.
class MatOp {
 public:
  constexpr MatOp() {}
  virtual ~MatOp() {}

  virtual bool elementWise(const MatExpr& expr) const = 0;
  // Evaluates expr into m; type -1 means the kind's own result type.
  virtual void assign(const MatExpr& expr, Mat& m, int type = -1) const = 0;

  virtual void roi(const MatExpr& expr, const Range& rowRange, const Range& colRange, MatExpr& res) const;
  virtual void diag(const MatExpr& expr, int d, MatExpr& res) const;
  // m = m op value, the value evaluated into a temporary first; *= is the matrix product.
  virtual void augAssignAdd(const MatExpr& expr, Mat& m) const;
  virtual void augAssignSubtract(const MatExpr& expr, Mat& m) const;
  virtual void augAssignMultiply(const MatExpr& expr, Mat& m) const;
  virtual void augAssignDivide(const MatExpr& expr, Mat& m) const;
  virtual void augAssignAnd(const MatExpr& expr, Mat& m) const;
  virtual void augAssignOr(const MatExpr& expr, Mat& m) const;
  virtual void augAssignXor(const MatExpr& expr, Mat& m) const;

  virtual void add(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const;
  virtual void add(const MatExpr& expr1, const Scalar& s, MatExpr& res) const;
  virtual void subtract(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const;
  virtual void subtract(const Scalar& s, const MatExpr& expr, MatExpr& res) const;
  // Per-element product and quotient.
  virtual void multiply(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res, double scale = 1) const;
  virtual void multiply(const MatExpr& expr1, double s, MatExpr& res) const;
  virtual void divide(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res, double scale = 1) const;
  virtual void divide(double s, const MatExpr& expr, MatExpr& res) const;
  virtual void abs(const MatExpr& expr, MatExpr& res) const;
  virtual void transpose(const MatExpr& expr, MatExpr& res) const;
  // Matrix product.
  virtual void matmul(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const;
  virtual void invert(const MatExpr& expr, int method, MatExpr& res) const;

  // Size and type of the first of a, b, c that has data (of c when none has).
  virtual Size size(const MatExpr& expr) const;
  virtual int type(const MatExpr& expr) const;
};

// The record. An operand without data (null data pointer) is absent. Operands share the blocks of
// the matrices they were built from; no record copies matrix data.
class MatExpr {
 public:
  MatExpr() {}
  // The identity record over m.
  explicit MatExpr(const Mat& m);
  MatExpr(const MatOp* _op, int _flags, const Mat& _a = Mat(), const Mat& _b = Mat(), const Mat& _c = Mat(),
          double _alpha = 1, double _beta = 1, const Scalar& _s = Scalar())
      : op(_op), flags(_flags), a(_a), b(_b), c(_c), alpha(_alpha), beta(_beta), s(_s) {}

  // Size and type of the value; (0, 0) and -1 for a record without an operation.
  Size size() const;
  int type() const;

  // The operation of the record's kind; null in an empty record.
  const MatOp* op = nullptr;
  // Operation character, compare code, gemm flags, decomposition method or initializer character.
  int flags = 0;
  Mat a, b, c;
  double alpha = 0;
  double beta = 0;
  Scalar s;
};

class MatOp_Identity : public MatOp {
 public:
  constexpr MatOp_Identity() {}
  bool elementWise(const MatExpr&) const override { return true; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
};

// alpha a + beta b + s, s added channel by channel.
class MatOp_AddEx : public MatOp {
 public:
  constexpr MatOp_AddEx() {}
  using MatOp::add;
  using MatOp::divide;
  using MatOp::multiply;
  using MatOp::subtract;
  bool elementWise(const MatExpr&) const override { return true; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void add(const MatExpr& expr1, const Scalar& s, MatExpr& res) const override;
  void subtract(const Scalar& s, const MatExpr& expr, MatExpr& res) const override;
  void multiply(const MatExpr& expr1, double s, MatExpr& res) const override;
  void divide(double s, const MatExpr& expr, MatExpr& res) const override;
  void abs(const MatExpr& expr, MatExpr& res) const override;
  void transpose(const MatExpr& expr, MatExpr& res) const override;

  static void makeExpr(MatExpr& res, const Mat& a, const Mat& b, double alpha, double beta,
                       const Scalar& s = Scalar());
};

// A per-element operation named by its character: '*', '/', '&', '|', '^', '~', 'm' (minimum),
// 'M' (maximum), 'a' (absolute difference); without b the second operand is s (alpha for '/').
class MatOp_Bin : public MatOp {
 public:
  constexpr MatOp_Bin() {}
  using MatOp::divide;
  using MatOp::multiply;
  bool elementWise(const MatExpr&) const override { return true; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void multiply(const MatExpr& expr1, double s, MatExpr& res) const override;
  void divide(double s, const MatExpr& expr, MatExpr& res) const override;

  static void makeExpr(MatExpr& res, char op, const Mat& a, const Mat& b, double scale = 1);
  static void makeExpr(MatExpr& res, char op, const Mat& a, const Scalar& s);
};

// 255 where a compares to b (or to the number alpha) by the code in flags, as CV_8U.
class MatOp_Cmp : public MatOp {
 public:
  constexpr MatOp_Cmp() {}
  bool elementWise(const MatExpr&) const override { return true; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
};

// alpha op(a) op(b) + beta op(c), the gemm flags in flags.
class MatOp_GEMM : public MatOp {
 public:
  constexpr MatOp_GEMM() {}
  using MatOp::add;
  using MatOp::multiply;
  using MatOp::subtract;
  bool elementWise(const MatExpr&) const override { return false; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void add(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const override;
  void subtract(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const override;
  void multiply(const MatExpr& expr, double s, MatExpr& res) const override;
  void transpose(const MatExpr& expr, MatExpr& res) const override;

  static void makeExpr(MatExpr& res, int flags, const Mat& a, const Mat& b, double alpha = 1,
                       const Mat& c = Mat(), double beta = 1);
};

// The inverse of a by the decomposition method in flags.
class MatOp_Invert : public MatOp {
 public:
  constexpr MatOp_Invert() {}
  bool elementWise(const MatExpr&) const override { return false; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void matmul(const MatExpr& expr1, const MatExpr& expr2, MatExpr& res) const override;
};

// alpha a transposed.
class MatOp_T : public MatOp {
 public:
  constexpr MatOp_T() {}
  using MatOp::multiply;
  bool elementWise(const MatExpr&) const override { return false; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void multiply(const MatExpr& expr, double s, MatExpr& res) const override;
  void transpose(const MatExpr& expr, MatExpr& res) const override;

  static void makeExpr(MatExpr& res, const Mat& a, double alpha = 1);
};

// x with a x = b, by the decomposition method in flags.
class MatOp_Solve : public MatOp {
 public:
  constexpr MatOp_Solve() {}
  bool elementWise(const MatExpr&) const override { return false; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
};

// A matrix of a's size and type (a has no data): 'I' alpha on the diagonal, '0' zeros, '1' alpha
// everywhere; alpha goes to channel 0 only.
class MatOp_Initializer : public MatOp {
 public:
  constexpr MatOp_Initializer() {}
  using MatOp::multiply;
  bool elementWise(const MatExpr&) const override { return false; }
  void assign(const MatExpr& expr, Mat& m, int type = -1) const override;
  void multiply(const MatExpr& expr, double s, MatExpr& res) const override;

  static void makeExpr(MatExpr& res, int method, Size sz, int type, double alpha = 1);
};

// The one object of each kind, constant-initialised, so records built by other static initialisers
// already find them; a record's kind is the address of its object.
extern const MatOp_Identity matOpIdentity;
extern const MatOp_AddEx matOpAddEx;
extern const MatOp_Bin matOpBin;
extern const MatOp_Cmp matOpCmp;
extern const MatOp_GEMM matOpGEMM;
extern const MatOp_Invert matOpInvert;
extern const MatOp_T matOpT;
extern const MatOp_Solve matOpSolve;
extern const MatOp_Initializer matOpInitializer;

// m + e and e + m: the expression's operation decides first; m - e: the matrix first.
MatExpr operator+(const Mat& m, const MatExpr& e);
MatExpr operator+(const MatExpr& e, const Mat& m);
MatExpr operator+(const MatExpr& e1, const MatExpr& e2);
MatExpr operator-(const Mat& m, const MatExpr& e);
MatExpr operator-(const MatExpr& e1, const MatExpr& e2);
// Matrix products.
MatExpr operator*(const Mat& a, const Mat& b);
MatExpr operator*(const MatExpr& e1, const MatExpr& e2);
MatExpr operator*(const MatExpr& e, double s);
// Per-element AND.
MatExpr operator&(const Mat& a, const Mat& b);

Mat& operator+=(Mat& m, const MatExpr& e);
Mat& operator-=(Mat& m, const MatExpr& e);
Mat& operator*=(Mat& m, const MatExpr& e);
Mat& operator/=(Mat& m, const MatExpr& e);
Mat& operator&=(Mat& m, const MatExpr& e);
Mat& operator|=(Mat& m, const MatExpr& e);
Mat& operator^=(Mat& m, const MatExpr& e);

}  // namespace qor
