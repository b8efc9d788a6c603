// Internal: a check of caller input reported under a given expression text, for checks whose
// written form would overflow or miss a case that the code must refuse; otherwise as QOR_Assert.
#pragma once

#include "quv/base/error.hpp"

#ifndef QOR_AssertText
#define QOR_AssertText(cond, text)                                                          \
  do {                                                                                      \
    if (!(cond)) ::qor::checkFailed(::qor::AssertInfo((text), QOR_FUNC, __FILE__, __LINE__)); \
  } while (0)
#endif
