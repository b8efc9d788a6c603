// Lazily evaluated matrix expressions: the record and its abstract operation.
#pragma once

#include "quv/base/types.hpp"
#include "quv/core/mat.hpp"

namespace qor {

class MatExpr;

// One shared, stateless object per kind of expression.
class MatOp {
 public:
  MatOp() {}
  virtual ~MatOp() {}

  virtual bool elementWise(const MatExpr& expr) const = 0;
  // Evaluates expr into m; type -1 means the expression's own type.
  virtual void assign(const MatExpr& expr, Mat& m, int type = -1) const = 0;

  // Size and type of the first of a, b, c that has data (of c when none has).
  virtual Size size(const MatExpr& expr) const;
  virtual int type(const MatExpr& expr) const;
};

class MatExpr {
 public:
  MatExpr() {}
  MatExpr(const MatOp* _op, int _flags, const Mat& _a, const Mat& _b, const Mat& _c, double _alpha, double _beta,
          const Scalar& _s)
      : op(_op), flags(_flags), a(_a), b(_b), c(_c), alpha(_alpha), beta(_beta), s(_s) {}

  // (0, 0) and -1 for an expression without an operation.
  Size size() const { return op ? op->size(*this) : Size(); }
  int type() const { return op ? op->type(*this) : -1; }

  const MatOp* op = nullptr;
  int flags = 0;
  Mat a, b, c;
  double alpha = 0;
  double beta = 0;
  Scalar s;
};

inline Size MatOp::size(const MatExpr& expr) const {
  return !expr.a.empty() ? expr.a.size() : !expr.b.empty() ? expr.b.size() : expr.c.size();
}

inline int MatOp::type(const MatExpr& expr) const {
  return !expr.a.empty() ? expr.a.type() : !expr.b.empty() ? expr.b.type() : expr.c.type();
}

}  // namespace qor
