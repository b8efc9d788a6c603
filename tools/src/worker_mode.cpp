/*
 * Accepts the threaded mode and refuses the synchronous one, switching nothing.
 */
#include "worker_mode.hpp"

namespace kstool {

bool selectWorkers(bool synchronous) { return !synchronous; }

}  // namespace kstool
