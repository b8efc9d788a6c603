/*
 * Keeps one pending error code per thread and turns failures into log lines, exceptions or a
 * process stop. Codes raised through error and checkFailed pass through recordPending, which
 * aborts if an earlier code was not taken off, so whoever handles a failure must call
 * getAndResetErrorCode before the next one can be raised. error logs and records but returns to
 * its caller, checkFailed also throws Failure, and assertFailed logs and aborts without recording
 * a code.
 */
#include "quv/base/error.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "quv/base/log.hpp"

namespace qor {

namespace {

// Per thread: each exported call and each worker sees only what its own thread recorded.
thread_local int pendingErrorCode = 0;
thread_local char messageBuffer[STR_BUFSZ];
thread_local char outsideCodeBuffer[256];

// Indexed by code - ERR_UNSPECIFIED, so the order must follow the codes: -1000 gives index 0, -998
// index 2 and -964 index 36.
const char* const kTexts[] = {
    "Unspecified error",
    "Internal error",
    "Insufficient memory",
    "Bad argument",
    "Iterations do not converge",
    "Invalid structure header",
    "Image offset is wrong",
    "Incorrect size of input array",
    "Image step is wrong",
    "Input image depth is not supported by function",
    "Bad number of channels",
    "Bad data pointer",
    "Bad alignment",
    "Bad callback function",
    "Null pointer",
    "Division by zero occurred",
    "In-place operation is not supported",
    "Requested object was not found",
    "Formats of input arguments do not match",
    "Sizes of input arguments do not match",
    "One of arguments' values is out of range",
    "Bad flag (parameter or structure field)",
    "Bad type of mask argument",
    "Not supported",
    "Unsupported format or combination of formats",
    "The function/feature is not implemented",
    "Memory block has been corrupted",
    "Assertion failed",
    "Bad invoke logic",
    "Operation failed",
    "Not found",
    "Parsing error",
    "IO error",
    "OpenCL initialization error",
    "GPU API call error",
    "Selected device doesn't support double",
    "OpenGL API call error",
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == 37, "one text per failure code");

// Stores code as pending; a code still pending is a broken invariant.
void recordPending(int code) {
  int previous = pendingErrorCode;
  pendingErrorCode = code;
  if (previous != 0) {
    log(LOG_ERROR, "qor", "Reset the error code before setting new one");
    std::abort();
  }
}

}  // namespace

void error(ErrorCode code, const char* func, const char* file, int line, const char* fmt, ...) {
  // Runs before the ERR_NONE test, so even reporting no error aborts while a code is pending.
  recordPending(code);
  if (code == ERR_NONE) return;

  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(messageBuffer, STR_BUFSZ, fmt, args);
  va_end(args);
  // n is the length the whole text needs, not what was stored: 1022 characters pass, 1023 stop the
  // process.
  if (!(n < STR_BUFSZ - 1)) {
    assertFailed(AssertInfo("n < STR_BUFSZ - 1",
                            "void qor::error(qor::ErrorCode, const char*, const char*, int, const char*, ...)",
                            __FILE__, __LINE__)
                     .addValue("n", n));
  }
  if (!func) func = "unknown_function";
  log(LOG_ERROR, "qor", "Error: %s (%s)", errorStr(code), messageBuffer);
  log(LOG_ERROR, "qor", "    Failed in %s: %d, %s()", file, line, func);
}

// Unlike recordPending, replaces a pending code without aborting. parallel_for_ relies on this to
// leave a worker's code on the calling thread before it throws.
int setErrorCode(int code) {
  int previous = pendingErrorCode;
  pendingErrorCode = code;
  return previous;
}

int getAndResetErrorCode() {
  int code = pendingErrorCode;
  pendingErrorCode = 0;
  return code;
}

int pendingError() { return pendingErrorCode; }

const char* errorStr(int code) {
  if (code == ERR_NONE) return "No Error";
  if (code >= ERR_UNSPECIFIED && code <= ERR_OPENGL_API) return kTexts[code - ERR_UNSPECIFIED];
  // The text lives in this thread's buffer until the next code outside the table overwrites it;
  // table texts are constants.
  std::snprintf(outsideCodeBuffer, sizeof(outsideCodeBuffer), "Unknown %s code %d",
                code < 0 ? "error" : "status", code);
  return outsideCodeBuffer;
}

AssertInfo& AssertInfo::addValue(const char* name, int value) {
  values.push_back({name, format("%d", value)});
  return *this;
}

void printAssertInfo(const AssertInfo& info) {
  log(LOG_ERROR, "qor", "Assert failed in %s: %d, %s()", info.file, info.line,
      info.function ? info.function : "unknow_function");
  log(LOG_ERROR, "qor", "Expression: '%s'", info.expression);
  if (info.values.empty()) return;
  log(LOG_ERROR, "qor", "Values:");
  for (const AssertInfo::Value& v : info.values) log(LOG_ERROR, "qor", "    %s: %s", v.name, v.value.c_str());
}

void assertFailed(const AssertInfo& info) {
  printAssertInfo(info);
  std::abort();
}

void checkFailed(const AssertInfo& info) {
  printAssertInfo(info);
  // Recorded after printing, so if an earlier code is pending and this aborts, the failed
  // expression is already in the log.
  recordPending(ERR_CHECK_FAILED);
  throw Failure{ERR_CHECK_FAILED};
}

}  // namespace qor
