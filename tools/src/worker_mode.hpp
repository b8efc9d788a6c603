// The engine's keyframe workers as the evaluation runs them: synchronously (each task inline at
// its request, so that a run is the same bytes every time) or on their own threads.
#pragma once

namespace kstool {

// Whether the mode could be selected. The synchronous switch belongs to the keyframe map and is
// not reachable through the shared library yet: until it is, only the threaded mode can be had,
// and a synchronous run reports that it ran with threaded workers.
bool selectWorkers(bool synchronous);

}  // namespace kstool
