// Error codes, the pending code, assertion reports and the failure convention.
//
// A failing operation records its code with qor::error (logged) and then throws qor::Failure,
// which unwinds to the exported call or thread entry that started the work. The pending code is
// per thread, so every exported call reports what its own thread recorded.
#pragma once

#include <string>
#include <vector>

namespace qor {

enum ErrorCode {
  ERR_NONE = 0,
  ERR_UNSPECIFIED = -1000,
  ERR_INTERNAL = -999,
  ERR_NO_MEMORY = -998,
  ERR_BAD_ARGUMENT = -997,
  ERR_NO_CONVERGENCE = -996,
  ERR_BAD_HEADER = -995,
  ERR_BAD_OFFSET = -994,
  ERR_BAD_SIZE = -993,
  ERR_BAD_STEP = -992,
  ERR_BAD_DEPTH = -991,
  ERR_BAD_CHANNELS = -990,
  ERR_BAD_DATA_POINTER = -989,
  ERR_BAD_ALIGNMENT = -988,
  ERR_BAD_CALLBACK = -987,
  ERR_NULL_POINTER = -986,
  ERR_DIVISION_BY_ZERO = -985,
  ERR_INPLACE_NOT_SUPPORTED = -984,
  ERR_OBJECT_NOT_FOUND = -983,
  ERR_FORMATS_MISMATCH = -982,
  ERR_SIZES_MISMATCH = -981,
  ERR_OUT_OF_RANGE = -980,
  ERR_BAD_FLAG = -979,
  ERR_BAD_MASK = -978,
  ERR_NOT_SUPPORTED = -977,
  ERR_UNSUPPORTED_FORMAT = -976,
  ERR_NOT_IMPLEMENTED = -975,
  ERR_MEMORY_CORRUPTED = -974,
  ERR_CHECK_FAILED = -973,
  ERR_BAD_INVOKE_LOGIC = -972,
  ERR_OPERATION_FAILED = -971,
  ERR_NOT_FOUND = -970,
  ERR_PARSING = -969,
  ERR_IO = -968,
  ERR_OPENCL_INIT = -967,
  ERR_GPU_API = -966,
  ERR_NO_DOUBLE_SUPPORT = -965,
  ERR_OPENGL_API = -964
};

enum { STR_BUFSZ = 1024 };

// Thrown after a failure has been recorded; carries the code. Caught only at exported calls and
// thread entries.
struct Failure {
  int code;
};

// Records code as pending and logs "Error: ..." and "    Failed in ..." at error priority, tag "qor".
// A code recorded while another is pending stops the process.
void error(ErrorCode code, const char* func, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 5, 6)));

int setErrorCode(int code);
int getAndResetErrorCode();
// Peeks at the pending code without clearing it.
int pendingError();
const char* errorStr(int code);

struct AssertInfo {
  struct Value {
    const char* name;
    std::string value;
  };
  const char* expression;
  const char* function;
  const char* file;
  int line;
  std::vector<Value> values;

  AssertInfo(const char* expr, const char* func, const char* file_, int line_)
      : expression(expr), function(func), file(file_), line(line_) {}
  AssertInfo& addValue(const char* name, int value);
};

void printAssertInfo(const AssertInfo& info);
// A broken internal invariant: report, then stop the process.
[[noreturn]] void assertFailed(const AssertInfo& info);
// A check that a caller's input can break: report, leave ERR_CHECK_FAILED pending, throw Failure.
[[noreturn]] void checkFailed(const AssertInfo& info);

}  // namespace qor

#define QOR_FUNC __PRETTY_FUNCTION__

// Record a failure with its message and end the operation.
#define QOR_Error(code, ...)                                                   \
  do {                                                                         \
    ::qor::error((code), QOR_FUNC, __FILE__, __LINE__, __VA_ARGS__);           \
    throw ::qor::Failure{(code)};                                              \
  } while (0)

// A condition that a caller's input can break: ends the operation with ERR_CHECK_FAILED.
#define QOR_Assert(expr)                                                                  \
  do {                                                                                    \
    if (!(expr)) ::qor::checkFailed(::qor::AssertInfo(#expr, QOR_FUNC, __FILE__, __LINE__)); \
  } while (0)

// A check of caller input reported under the expression text given, for checks whose written form
// would overflow or name objects the code reaches another way; otherwise as QOR_Assert.
#define QOR_AssertText(cond, text)                                                          \
  do {                                                                                      \
    if (!(cond)) ::qor::checkFailed(::qor::AssertInfo((text), QOR_FUNC, __FILE__, __LINE__)); \
  } while (0)

// An internal invariant that valid use cannot break: stops the process.
#define QOR_Invariant(expr)                                                                \
  do {                                                                                     \
    if (!(expr)) ::qor::assertFailed(::qor::AssertInfo(#expr, QOR_FUNC, __FILE__, __LINE__)); \
  } while (0)
