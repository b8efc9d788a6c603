// A fixture whose tests start from the shipped tuning and leave it so, with no code pending.
#pragma once

#include <gtest/gtest.h>

#include "parameters.hpp"
#include "quv/base/error.hpp"

namespace kstest {

struct TunedTest : testing::Test {
  void SetUp() override {
    kst::loadParameters("parameters.ini");
    qor::getAndResetErrorCode();
  }
  void TearDown() override {
    kst::loadParameters("parameters.ini");
    EXPECT_EQ(qor::getAndResetErrorCode(), 0);
  }
};

}  // namespace kstest
