// Small dense linear algebra beside Eigen (dynamic-size matrices, header-only, built for the same
// target): SVD, LU solve, symmetric eigen and products, one call per item.
#include <Eigen/Dense>
#include <vector>

#include "../linalg_inputs.hpp"
#include "drv.hpp"
#include "quv/core/core.hpp"

// Prepares each input once, then times a qor routine and its Eigen counterpart in separate regions
// that run one after the other in main. The SVD, LU, symmetric eigen and product pairs take their
// values from the same linalgbench generator with the same arguments, so their costs can be
// compared; the SVD solve and the perspective transform have no Eigen partner. qor results go to
// matrices that outlive the call, while the Eigen regions end in an empty asm statement that keeps
// the result alive. The byte count given to a region sizes its memcpy baseline.
ARMPROF_REGION(svd3_f32)
ARMPROF_REGION(svd8_f32)
ARMPROF_REGION(svd9_f32)
ARMPROF_REGION(svd3_f64)
ARMPROF_REGION(svd8_f64)
ARMPROF_REGION(svd9_f64)
ARMPROF_REGION(eigen_jacobisvd3_f32)
ARMPROF_REGION(eigen_jacobisvd8_f32)
ARMPROF_REGION(eigen_jacobisvd9_f32)
ARMPROF_REGION(eigen_jacobisvd3_f64)
ARMPROF_REGION(eigen_jacobisvd8_f64)
ARMPROF_REGION(eigen_jacobisvd9_f64)
ARMPROF_REGION(solve_svd8_f64)
ARMPROF_REGION(perspective4_f32)
ARMPROF_REGION(solve_lu8_f64)
ARMPROF_REGION(eigen_partialpivlu8_f64)
ARMPROF_REGION(eigen_partialpivlu8_reused_f64)
ARMPROF_REGION(symeigen9_f32)
ARMPROF_REGION(eigen_selfadjoint9_f32)
ARMPROF_REGION(gemm8_f64)
ARMPROF_REGION(gemm64_f64)
ARMPROF_REGION(gemm64_f32)
ARMPROF_REGION(eigen_product8_f64)
ARMPROF_REGION(eigen_product64_f64)
ARMPROF_REGION(eigen_product64_f32)

using linalgbench::svdInput;
using linalgbench::toEigen;
using linalgbench::toMat;

namespace {

// The output matrices are members, so they persist from one call to the next and are not
// constructed inside the timed call. T sets only the element type: the float and double cases of
// one size both convert svdInput(n).
template <typename T>
struct SvdCase {
  qor::Mat a, w, u, vt;
  explicit SvdCase(int n) : a(toMat<T>(svdInput(n), n, n)) {}
  void operator()() { qor::_SVDcompute(a, w, u, vt, 0); }
};

// M must be a dynamic-size Eigen matrix type, because n is known only at construction. Unlike
// SvdCase, the decomposition object is local to the call, so allocating its storage is part of the
// measured cost.
template <typename M>
struct EigenSvdCase {
  M a;
  explicit EigenSvdCase(int n) : a(toEigen<M>(svdInput(n), n, n)) {}
  void operator()() {
    // Full U and V are requested; without these flags JacobiSVD would compute the singular values
    // alone and do less work.
    Eigen::JacobiSVD<M> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    // Emits no instruction, but passes the result's address and clobbers memory, so the compiler
    // must assume the values are read. Without it, the unused decomposition could be removed as
    // dead code.
    __asm__ volatile("" : : "r"(svd.singularValues().data()) : "memory");
  }
};

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);

  // The cases are built before their regions, so generating and converting the input is not timed.
  SvdCase<float> s3f(3), s8f(8), s9f(9);
  SvdCase<double> s3d(3), s8d(8), s9d(9);
  ARMDRV_REGION(drv, svd3_f32, 1, "call", 3 * 3 * 4, [&] { s3f(); });
  ARMDRV_REGION(drv, svd8_f32, 1, "call", 8 * 8 * 4, [&] { s8f(); });
  ARMDRV_REGION(drv, svd9_f32, 1, "call", 9 * 9 * 4, [&] { s9f(); });
  ARMDRV_REGION(drv, svd3_f64, 1, "call", 3 * 3 * 8, [&] { s3d(); });
  ARMDRV_REGION(drv, svd8_f64, 1, "call", 8 * 8 * 8, [&] { s8d(); });
  ARMDRV_REGION(drv, svd9_f64, 1, "call", 9 * 9 * 8, [&] { s9d(); });
  EigenSvdCase<Eigen::MatrixXf> e3f(3), e8f(8), e9f(9);
  EigenSvdCase<Eigen::MatrixXd> e3d(3), e8d(8), e9d(9);
  ARMDRV_REGION(drv, eigen_jacobisvd3_f32, 1, "call", 3 * 3 * 4, [&] { e3f(); });
  ARMDRV_REGION(drv, eigen_jacobisvd8_f32, 1, "call", 8 * 8 * 4, [&] { e8f(); });
  ARMDRV_REGION(drv, eigen_jacobisvd9_f32, 1, "call", 9 * 9 * 4, [&] { e9f(); });
  ARMDRV_REGION(drv, eigen_jacobisvd3_f64, 1, "call", 3 * 3 * 8, [&] { e3d(); });
  ARMDRV_REGION(drv, eigen_jacobisvd8_f64, 1, "call", 8 * 8 * 8, [&] { e8d(); });
  ARMDRV_REGION(drv, eigen_jacobisvd9_f64, 1, "call", 9 * 9 * 8, [&] { e9d(); });

  std::vector<double> pa, pb;
  linalgbench::perspectiveSystem(pa, pb);
  qor::Mat sa = toMat<double>(pa, 8, 8), sb = toMat<double>(pb, 8, 1), sx;
  // The byte count covers the 8x8 coefficient matrix, 8 * 8 * 8 = 512 bytes; the 64 bytes of the
  // right-hand side are not included.
  ARMDRV_REGION(drv, solve_svd8_f64, 1, "call", 8 * 8 * 8, [&] { qor::solve(sa, sb, sx, qor::DECOMP_SVD); });

  const auto& quads = linalgbench::perspectiveQuads;
  qor::Mat ph;
  // One run makes three transforms from different quad pairs, hence 3 items and three 8x8 float
  // matrices as the baseline: 3 * 256 = 768 bytes. Adding or removing a call means changing both
  // numbers.
  ARMDRV_REGION(drv, perspective4_f32, 3, "call", 3 * 8 * 8 * 4, [&] {
    ph = qor::getPerspectiveTransform(quads[0], quads[1]);
    ph = qor::getPerspectiveTransform(quads[0], quads[2]);
    ph = qor::getPerspectiveTransform(quads[3], quads[1]);
  });

  qor::Mat la = toMat<double>(linalgbench::randomSquare(8, 3), 8, 8), lb(8, 1, CV_64FC1), lx;
  const std::vector<double> rhs = linalgbench::randomSquare(8, 4);
  // Takes every eighth of the 64 generated values, so i = 2 reads rhs[16]. The Eigen vector below
  // is filled with the same indices, which gives both solvers the same right-hand side.
  for (int i = 0; i < 8; ++i) lb.at<double>(i, 0) = rhs[size_t(i) * 8];
  ARMDRV_REGION(drv, solve_lu8_f64, 1, "call", 8 * 8 * 8, [&] { qor::solve(la, lb, lx, qor::DECOMP_LU); });
  const Eigen::MatrixXd ela = toEigen<Eigen::MatrixXd>(linalgbench::randomSquare(8, 3), 8, 8);
  Eigen::VectorXd elb(8), elx;
  for (int i = 0; i < 8; ++i) elb(i) = rhs[size_t(i) * 8];
  // The factorisation object is a temporary, so each call pays for its allocation as well as for
  // factoring and solving.
  ARMDRV_REGION(drv, eigen_partialpivlu8_f64, 1, "call", 8 * 8 * 8, [&] {
    elx = Eigen::PartialPivLU<Eigen::MatrixXd>(ela).solve(elb);
    __asm__ volatile("" : : "r"(elx.data()) : "memory");
  });

  // The same with one decomposition object kept across calls (no allocation in the region).
  Eigen::PartialPivLU<Eigen::MatrixXd> elu(8);
  ARMDRV_REGION(drv, eigen_partialpivlu8_reused_f64, 1, "call", 8 * 8 * 8, [&] {
    // The matrix is factored again on every call; only the storage is reused, so the gap to the
    // region above is the cost of building the object.
    elu.compute(ela);
    elx = elu.solve(elb);
    __asm__ volatile("" : : "r"(elx.data()) : "memory");
  });

  const std::vector<double> hs = linalgbench::homographyNormalMatrix(20);
  qor::Mat es = toMat<float>(hs, 9, 9), ew, ev;
  ARMDRV_REGION(drv, symeigen9_f32, 1, "call", 9 * 9 * 4, [&] { qor::eigen(es, ew, ev); });
  const Eigen::MatrixXf ees = toEigen<Eigen::MatrixXf>(hs, 9, 9);
  // The solver computes eigenvectors by default, which matches the qor call that also fills ev. It
  // is constructed inside the region, so its allocation is timed.
  ARMDRV_REGION(drv, eigen_selfadjoint9_f32, 1, "call", 9 * 9 * 4, [&] {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXf> solver(ees);
    __asm__ volatile("" : : "r"(solver.eigenvalues().data()) : "memory");
  });

  qor::Mat g8a = toMat<double>(linalgbench::randomSquare(8, 5), 8, 8),
           g8b = toMat<double>(linalgbench::randomSquare(8, 6), 8, 8);
  qor::Mat g64a = toMat<double>(linalgbench::randomSquare(64, 5), 64, 64);
  qor::Mat g64b = toMat<double>(linalgbench::randomSquare(64, 6), 64, 64);
  qor::Mat f64a = toMat<float>(linalgbench::randomSquare(64, 5), 64, 64);
  qor::Mat f64b = toMat<float>(linalgbench::randomSquare(64, 6), 64, 64), gd;
  // With a scale of 1, no third matrix and flags 0 this is the plain product g8a * g8b. The three
  // gemm regions share gd, whose size or element type changes from one region to the next.
  ARMDRV_REGION(drv, gemm8_f64, 1, "call", 8 * 8 * 8,
                [&] { qor::gemm(g8a, g8b, 1, qor::noArray(), 0, gd, 0); });
  ARMDRV_REGION(drv, gemm64_f64, 1, "call", 64 * 64 * 8,
                [&] { qor::gemm(g64a, g64b, 1, qor::noArray(), 0, gd, 0); });
  ARMDRV_REGION(drv, gemm64_f32, 1, "call", 64 * 64 * 4,
                [&] { qor::gemm(f64a, f64b, 1, qor::noArray(), 0, gd, 0); });
  const Eigen::MatrixXd e8a = toEigen<Eigen::MatrixXd>(linalgbench::randomSquare(8, 5), 8, 8);
  const Eigen::MatrixXd e8b = toEigen<Eigen::MatrixXd>(linalgbench::randomSquare(8, 6), 8, 8);
  const Eigen::MatrixXd e64a = toEigen<Eigen::MatrixXd>(linalgbench::randomSquare(64, 5), 64, 64);
  const Eigen::MatrixXd e64b = toEigen<Eigen::MatrixXd>(linalgbench::randomSquare(64, 6), 64, 64);
  const Eigen::MatrixXf ef64a = toEigen<Eigen::MatrixXf>(linalgbench::randomSquare(64, 5), 64, 64);
  const Eigen::MatrixXf ef64b = toEigen<Eigen::MatrixXf>(linalgbench::randomSquare(64, 6), 64, 64);
  Eigen::MatrixXd ed8(8, 8), ed64(64, 64);
  Eigen::MatrixXf ef64(64, 64);
  ARMDRV_REGION(drv, eigen_product8_f64, 1, "call", 8 * 8 * 8, [&] {
    // The destination is sized beforehand and noalias() writes the product straight into it, where
    // a plain assignment would go through a temporary. This is valid only while the destination is
    // neither operand.
    ed8.noalias() = e8a * e8b;
    __asm__ volatile("" : : "r"(ed8.data()) : "memory");
  });
  ARMDRV_REGION(drv, eigen_product64_f64, 1, "call", 64 * 64 * 8, [&] {
    ed64.noalias() = e64a * e64b;
    __asm__ volatile("" : : "r"(ed64.data()) : "memory");
  });
  ARMDRV_REGION(drv, eigen_product64_f32, 1, "call", 64 * 64 * 4, [&] {
    ef64.noalias() = ef64a * ef64b;
    __asm__ volatile("" : : "r"(ef64.data()) : "memory");
  });
  return 0;
}
