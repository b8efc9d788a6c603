// The engine's keyframe workers as the evaluation runs them: synchronously (each task inline at
// its request, so that a run is the same bytes every time) or on their own threads.
#pragma once

namespace kstool {

// Selects the mode for the engines made from now on.
void selectWorkers(bool synchronous);

}  // namespace kstool
