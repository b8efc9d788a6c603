// Fixture of tests whose calls must all succeed: each starts with no failure code pending and must
// leave none.
#pragma once

#include <gtest/gtest.h>

#include "quv/base/error.hpp"

namespace qortest {

struct NoPendingError : testing::Test {
  void SetUp() override { qor::getAndResetErrorCode(); }
  void TearDown() override { EXPECT_EQ(qor::getAndResetErrorCode(), 0); }
};

}  // namespace qortest
