// The frame of every exported tracking call: handle and pointer checks, the operation, and the
// pending code read, cleared and mapped to the call's result.
#pragma once

#include <new>

#include "kestrune/types.h"
#include "quv/base/error.hpp"

namespace kst {

// The result of a pending code.
MRESULT mapResult(int code);

// Runs op(engine) after the checks: a null handle address is always refused; needHandle refuses a
// null handle; checkWord refuses a non-null handle that is not the registered engine or whose
// word is wrong. A handle is compared with the registered engine before anything is read through
// it. Nothing thrown by op leaves this function.
template <typename E, typename Op>
MRESULT runFunc(const char* func, E** handle, Op op, bool needHandle, bool checkWord) {
  // Whatever an earlier library call on this thread left pending is not this call's result.
  qor::getAndResetErrorCode();
  if (!handle) {
    qor::error(qor::ERR_NULL_POINTER, func, __FILE__, __LINE__, "Null engine pointer");
  } else if (needHandle && !*handle) {
    qor::error(qor::ERR_NULL_POINTER, func, __FILE__, __LINE__, "Null engine handle");
  } else if (checkWord && *handle && (*handle != E::registered() || !(*handle)->validWord())) {
    qor::error(qor::ERR_BAD_DATA_POINTER, func, __FILE__, __LINE__, "Invalid engine handle");
  } else {
    try {
      op(*handle);
    } catch (const qor::Failure&) {
    } catch (const std::bad_alloc&) {
      if (!qor::pendingError()) qor::setErrorCode(qor::ERR_NO_MEMORY);
    } catch (...) {
      if (!qor::pendingError()) qor::setErrorCode(qor::ERR_INTERNAL);
    }
  }
  return mapResult(qor::getAndResetErrorCode());
}

}  // namespace kst
