// A second file including the colours, for the per-file copy check.
#include "quv/core/colors.hpp"

namespace qortest {
const qor::Scalar* whiteOfAnotherFile() { return &qor::HeaderColors::white; }
}  // namespace qortest
