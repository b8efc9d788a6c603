// The link wrapper behind GemmSpy: the test binary is linked with --wrap for qor::gemm, so every call
// from the library lands here first.
#include "gemm_spy.hpp"

#include <atomic>

#include "quv/core/matmul.hpp"

#define QOR_GEMM_SYMBOL _ZN3qor4gemmERKNS_6_InArrES2_dS2_dRKNS_7_OutArrEi
#define QOR_WRAP2(prefix, name) prefix##name
#define QOR_WRAP(prefix, name) QOR_WRAP2(prefix, name)

namespace {
std::atomic<int> gemmCalls{0};
}

extern "C" {
void QOR_WRAP(__real_, QOR_GEMM_SYMBOL)(qor::InArr, qor::InArr, double, qor::InArr, double, qor::OutArr, int);

void QOR_WRAP(__wrap_, QOR_GEMM_SYMBOL)(qor::InArr A, qor::InArr B, double alpha, qor::InArr C, double beta,
                                        qor::OutArr D, int flags) {
  ++gemmCalls;
  QOR_WRAP(__real_, QOR_GEMM_SYMBOL)(A, B, alpha, C, beta, D, flags);
}
}

namespace qortest {

GemmSpy::GemmSpy() : start_(gemmCalls.load()) {}
GemmSpy::~GemmSpy() {}
int GemmSpy::calls() const { return gemmCalls.load() - start_; }

}  // namespace qortest
