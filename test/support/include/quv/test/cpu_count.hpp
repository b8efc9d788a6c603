// Pins the CPU count that parallel loops see for the life of a scope, so stripe counts do not
// depend on the machine a test runs on.
#pragma once

#include "quv/base/parallel.hpp"

namespace qortest {

class ScopedCpuCount {
 public:
  explicit ScopedCpuCount(int n) { qor::setNumberOfCPUsOverride(n); }
  ~ScopedCpuCount() { qor::setNumberOfCPUsOverride(0); }
  ScopedCpuCount(const ScopedCpuCount&) = delete;
  ScopedCpuCount& operator=(const ScopedCpuCount&) = delete;
};

}  // namespace qortest
