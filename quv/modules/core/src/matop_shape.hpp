// Internal to the expression sources: the shapes of records that the folds test.
#pragma once

#include "quv/core/matexpr.hpp"

namespace qor {
namespace expr {

inline bool isIdentity(const MatExpr& e) { return e.op == &matOpIdentity; }
inline bool isT(const MatExpr& e) { return e.op == &matOpT; }
// AddEx with no second term: alpha a + s.
inline bool isOneTermSum(const MatExpr& e) { return e.op == &matOpAddEx && (!e.b.data || e.beta == 0); }
// alpha a.
inline bool isScaled(const MatExpr& e) {
  return isOneTermSum(e) && e.s[0] == 0 && e.s[1] == 0 && e.s[2] == 0 && e.s[3] == 0;
}
// alpha op(a) op(b) without an added term.
inline bool isMatProd(const MatExpr& e) { return e.op == &matOpGEMM && (!e.c.data || e.beta == 0); }
// alpha / a.
inline bool isReciprocal(const MatExpr& e) {
  return e.op == &matOpBin && e.flags == '/' && (!e.b.data || e.beta == 0);
}

// res becomes the record t by exchanging headers, so no reference count changes twice; t leaves
// with res's old operands.
inline void assignRecord(MatExpr& res, MatExpr t) {
  res.op = t.op;
  res.flags = t.flags;
  swap(res.a, t.a);
  swap(res.b, t.b);
  swap(res.c, t.c);
  res.alpha = t.alpha;
  res.beta = t.beta;
  res.s = t.s;
}

// The value of e as a matrix: e evaluated by its own operation into a new matrix of its own type.
inline Mat valueOf(const MatExpr& e) {
  Mat m;
  if (e.op) e.op->assign(e, m, -1);
  return m;
}

}  // namespace expr
}  // namespace qor
