// Small dense linear algebra beside Eigen on the same inputs: SVD, LU solve, symmetric eigen and
// products. Eigen runs with dynamic-size matrices, as the library's are; fixed-size figures are for
// information.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <vector>

#include "linalg_inputs.hpp"
#include "quv/core/core.hpp"

using linalgbench::svdInput;
using linalgbench::toEigen;
using linalgbench::toMat;

namespace {

// The argument n picks the matrix as well as its size. For 8, svdInput gives the structured
// perspective system, while 3 and 9 give random values seeded with n, so times across sizes
// compare different kinds of matrix. The input is converted before the loop, which leaves only the
// decomposition timed.
template <typename T>
void BM_SVD(benchmark::State& state) {
  const int n = int(state.range(0));
  qor::Mat a = toMat<T>(svdInput(n), n, n), w, u, vt;
  for (auto _ : state) {
    qor::_SVDcompute(a, w, u, vt, 0);
    benchmark::DoNotOptimize(w.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_SVD, float)->Arg(3)->Arg(8)->Arg(9);
BENCHMARK_TEMPLATE(BM_SVD, double)->Arg(3)->Arg(8)->Arg(9);

// The solver is built anew in each iteration, so for a dynamic-size M the allocation of its
// storage is part of the time. Fixed-size types hold theirs inside the object.
template <typename M>
void BM_EigenJacobiSVD(benchmark::State& state) {
  const int n = int(state.range(0));
  const M a = toEigen<M>(svdInput(n), n, n);
  for (auto _ : state) {
    Eigen::JacobiSVD<M> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    benchmark::DoNotOptimize(svd.singularValues().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_EigenJacobiSVD, Eigen::MatrixXf)->Arg(3)->Arg(8)->Arg(9);
BENCHMARK_TEMPLATE(BM_EigenJacobiSVD, Eigen::MatrixXd)->Arg(3)->Arg(8)->Arg(9);
// With a fixed-size M the argument must equal its dimension, because toEigen constructs M(n, n)
// and Eigen cannot resize such a type.
BENCHMARK_TEMPLATE(BM_EigenJacobiSVD, Eigen::Matrix3d)->Arg(3);
BENCHMARK_TEMPLATE(BM_EigenJacobiSVD, Eigen::Matrix<double, 8, 8>)->Arg(8);
BENCHMARK_TEMPLATE(BM_EigenJacobiSVD, Eigen::Matrix<double, 9, 9>)->Arg(9);

// The perspective-transform system solved through the SVD, as the library's callers do.
void BM_SolveSVD8(benchmark::State& state) {
  std::vector<double> av, bv;
  linalgbench::perspectiveSystem(av, bv);
  qor::Mat a = toMat<double>(av, 8, 8), b = toMat<double>(bv, 8, 1), x;
  for (auto _ : state) {
    qor::solve(a, b, x, qor::DECOMP_SVD);
    benchmark::DoNotOptimize(x.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolveSVD8);

// The perspective maps of four point pairs, three per iteration.
void BM_PerspectiveTransform(benchmark::State& state) {
  const auto& quads = linalgbench::perspectiveQuads;
  qor::Mat h;
  for (auto _ : state) {
    h = qor::getPerspectiveTransform(quads[0], quads[1]);
    h = qor::getPerspectiveTransform(quads[0], quads[2]);
    h = qor::getPerspectiveTransform(quads[3], quads[1]);
    benchmark::DoNotOptimize(h.data);
  }
  // One iteration computes three maps, so the item rate is per map while the reported time covers
  // all three.
  state.SetItemsProcessed(3 * state.iterations());
}
BENCHMARK(BM_PerspectiveTransform);

// Takes the same system as BM_SolveSVD8. Thin factors are enough for solve, and for a square 8 x 8
// matrix they are as large as the full ones. Decomposition and solve are both timed.
void BM_EigenSolveJacobiSVD8(benchmark::State& state) {
  std::vector<double> av, bv;
  linalgbench::perspectiveSystem(av, bv);
  const Eigen::MatrixXd a = toEigen<Eigen::MatrixXd>(av, 8, 8), b = toEigen<Eigen::MatrixXd>(bv, 8, 1);
  Eigen::MatrixXd x;
  for (auto _ : state) {
    x = Eigen::JacobiSVD<Eigen::MatrixXd>(a, Eigen::ComputeThinU | Eigen::ComputeThinV).solve(b);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EigenSolveJacobiSVD8);

void BM_SolveLU8(benchmark::State& state) {
  qor::Mat a = toMat<double>(linalgbench::randomSquare(8, 3), 8, 8);
  // Column 0 of the row-major values is elements 0, 8, 16 up to 56. The solver is given bc, a
  // separate copy of that column.
  qor::Mat b = toMat<double>(linalgbench::randomSquare(8, 4), 8, 8).col(0), x;
  qor::Mat bc;
  b.copyTo(bc);
  for (auto _ : state) {
    qor::solve(a, bc, x, qor::DECOMP_LU);
    benchmark::DoNotOptimize(x.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SolveLU8);

// M and V must agree in scalar type and row count. Seeds 3 and 4 repeat the system of BM_SolveLU8,
// so both sides solve the same equations.
template <typename M, typename V>
void BM_EigenPartialPivLU8(benchmark::State& state) {
  const M a = toEigen<M>(linalgbench::randomSquare(8, 3), 8, 8);
  const V b = toEigen<M>(linalgbench::randomSquare(8, 4), 8, 8).col(0);
  V x;
  for (auto _ : state) {
    x = Eigen::PartialPivLU<M>(a).solve(b);
    benchmark::DoNotOptimize(x.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_EigenPartialPivLU8, Eigen::MatrixXd, Eigen::VectorXd);
BENCHMARK_TEMPLATE(BM_EigenPartialPivLU8, Eigen::Matrix<double, 8, 8>, Eigen::Matrix<double, 8, 1>);

// The 20 point pairs fit one homography exactly, so the smallest eigenvalue is zero up to
// rounding.
void BM_SymmetricEigen9f(benchmark::State& state) {
  qor::Mat s = toMat<float>(linalgbench::homographyNormalMatrix(20), 9, 9), w, v;
  for (auto _ : state) {
    qor::eigen(s, w, v);
    benchmark::DoNotOptimize(w.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SymmetricEigen9f);

template <typename M>
void BM_EigenSelfAdjoint9f(benchmark::State& state) {
  const M s = toEigen<M>(linalgbench::homographyNormalMatrix(20), 9, 9);
  for (auto _ : state) {
    // The default options compute eigenvectors too, matching the v that BM_SymmetricEigen9f
    // requests.
    Eigen::SelfAdjointEigenSolver<M> es(s);
    benchmark::DoNotOptimize(es.eigenvalues().data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_EigenSelfAdjoint9f, Eigen::MatrixXf);
BENCHMARK_TEMPLATE(BM_EigenSelfAdjoint9f, Eigen::Matrix<float, 9, 9>);

template <typename T>
void BM_Gemm(benchmark::State& state) {
  const int n = int(state.range(0));
  qor::Mat a = toMat<T>(linalgbench::randomSquare(n, 5), n, n),
           b = toMat<T>(linalgbench::randomSquare(n, 6), n, n), d;
  for (auto _ : state) {
    qor::gemm(a, b, 1, qor::noArray(), 0, d, 0);
    benchmark::DoNotOptimize(d.data);
  }
  // Items here are multiply-adds, n cubed per product: 512 for n = 8 and 262144 for n = 64. The
  // cast comes first so that the whole product is taken in 64 bits.
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
BENCHMARK_TEMPLATE(BM_Gemm, double)->Arg(8)->Arg(64);
BENCHMARK_TEMPLATE(BM_Gemm, float)->Arg(64);

template <typename M>
void BM_EigenProduct(benchmark::State& state) {
  const int n = int(state.range(0));
  const M a = toEigen<M>(linalgbench::randomSquare(n, 5), n, n),
          b = toEigen<M>(linalgbench::randomSquare(n, 6), n, n);
  M d(n, n);
  for (auto _ : state) {
    // Without noalias Eigen would evaluate the product into a temporary and then copy it. Writing
    // directly is valid because d shares no storage with a or b.
    d.noalias() = a * b;
    benchmark::DoNotOptimize(d.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(n) * n * n);
}
BENCHMARK_TEMPLATE(BM_EigenProduct, Eigen::MatrixXd)->Arg(8)->Arg(64);
BENCHMARK_TEMPLATE(BM_EigenProduct, Eigen::MatrixXf)->Arg(64);
BENCHMARK_TEMPLATE(BM_EigenProduct, Eigen::Matrix<double, 8, 8>)->Arg(8);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
