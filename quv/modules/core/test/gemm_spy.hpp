// Counts the calls of qor::gemm made while in scope (the test binary links gemm through a wrapper).
#pragma once

namespace qortest {

class GemmSpy {
 public:
  GemmSpy();
  ~GemmSpy();
  GemmSpy(const GemmSpy&) = delete;
  GemmSpy& operator=(const GemmSpy&) = delete;
  int calls() const;

 private:
  int start_;
};

}  // namespace qortest
