// Internal to the core sources.
#pragma once

#include "quv/base/error.hpp"

// A check of caller input reported under the expression text given, for checks whose written form
// would overflow or name objects the code reaches another way; otherwise as QOR_Assert.
#define QOR_AssertText(cond, text)                                                          \
  do {                                                                                      \
    if (!(cond)) ::qor::checkFailed(::qor::AssertInfo((text), QOR_FUNC, __FILE__, __LINE__)); \
  } while (0)
