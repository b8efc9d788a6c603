/*
 * Checks the named colour constants against their blue, green and red values, and that two source
 * files including the header see separate objects with equal contents.
 */
#include <gtest/gtest.h>

#include "quv/core/colors.hpp"

namespace qortest {
// Defined in a second source file, where the name means that file's own object; its address makes
// the two distinguishable.
const qor::Scalar* whiteOfAnotherFile();
}

TEST(HeaderColors, ValuesInBlueGreenRedOrder) {
  namespace C = qor::HeaderColors;
  struct Case {
    const qor::Scalar& colour;
    qor::Scalar value;
  } cases[] = {
      {C::white, {255, 255, 255, 0}}, {C::black, {0, 0, 0, 0}},       {C::gray128, {128, 128, 128, 0}},
      {C::gray64, {64, 64, 64, 0}},   {C::blue, {255, 0, 0, 0}},      {C::green, {0, 255, 0, 0}},
      {C::red, {0, 0, 255, 0}},       {C::cyan, {255, 255, 0, 0}},    {C::yellow, {0, 255, 255, 0}},
      {C::magenta, {255, 0, 255, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.colour == c.value) << c.value[0] << " " << c.value[1] << " " << c.value[2];
}

TEST(HeaderColors, EachIncludingFileHasItsOwnFilledCopy) {
  const qor::Scalar* other = qortest::whiteOfAnotherFile();
  EXPECT_NE(other, &qor::HeaderColors::white);
  EXPECT_TRUE(*other == qor::HeaderColors::white);
}
