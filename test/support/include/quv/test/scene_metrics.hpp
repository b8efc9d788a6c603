// Scores of a tracked sequence against its ground truth (per frame: the truth, the result code and
// the reported corners), and the exact checks of the tracker's protocol on the results alone.
#pragma once

#include <string>
#include <vector>

#include "quv/test/scene_truth.hpp"

namespace qortest {
namespace scene {

// What the host saw on one frame.
struct Observation {
  int result = 5;       // of TLKST_Tracking
  Corners reported{};   // its eight values
  int setResult = -1;   // of a TLKST_SetTrackingRegion made just before this frame; -1 for none
  double ms = 0;        // time of the Tracking call
};

// The corners pushed px pixels outward along the rays from their centre, as the tracker's reports
// are on filtered frames.
Corners pushOutward(const Corners& c, double px = 2);

// Which form the report of a frame should have: the measured corners (the first frame after a
// region is set), the pushed ones (a tracked frame after a tracked frame), or either (the first
// tracked frame after a loss: the relocaliser may or may not re-seed the filters).
enum class ReportForm { Measured, Pushed, Either };
ReportForm expectedForm(const std::vector<Observation>& obs, size_t t);

struct FrameScore {
  int frame = 0;
  Label label = Label::DontCare;
  bool present = false;
  int result = 5;
  // Mean and RMS of the four corner distances to the expected report, and the polygon IoU with it
  // (for Either, the closer form); infinite and 0 when the target is absent.
  double error = 0, rms = 0, iou = 0;
  // Thresholds stated for 1280 x 720 scale by the frame's short side over 720.
  double scale = 1;
};

std::vector<FrameScore> scoreFrames(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs);

// Shares of the should-track frames: result 0 with error <= tau (scaled); result 0 with IoU >= theta;
// the area under that curve over theta in [0, 1] (the mean IoU, 0 for frames not tracked); result 5.
double precision(const std::vector<FrameScore>& s, double tau);
double successRate(const std::vector<FrameScore>& s, double theta);
double successArea(const std::vector<FrameScore>& s);
double lossRate(const std::vector<FrameScore>& s);
// Share of the should-lose frames with result 0.
double falsePositiveRate(const std::vector<FrameScore>& s);
// Frames of any label with result 0 and an error above tau (scaled), or with the target absent.
int wrongLocks(const std::vector<FrameScore>& s, double tau = 20);

// A stretch of should-lose frames ended at frame returned; found is the first frame from there on
// with result 0 and an error <= tau (scaled), or -1.
struct Reacquisition {
  int returned, found;
};
std::vector<Reacquisition> reacquisitions(const std::vector<FrameScore>& s, double tau = 5);

// Spread of the reported coordinates over the frames from `from` on where the true corners do not
// move (and the result is 0): per coordinate the standard deviation about its stretch's mean; rms
// over the eight coordinates, and the largest.
struct Jitter {
  double rms = 0, max = 0;
  int frames = 0;
};
Jitter jitter(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs, int from = 10);

// The p-th percentile (0..100) by nearest rank; 0 for none.
double percentile(std::vector<double> values, double p);

// A broken rule of the protocol.
struct Violation {
  int frame;
  std::string rule;
};

// The quad is all zero exactly when the result is not 0; before any region is accepted and after
// a refused one, the result is 5; after a failed start (the first frame after an accepted region
// not 0), 5 until a region is accepted; the first 0 after a run of 5s that followed a tracked frame
// comes an even number (2, 4, ...) of frames after the run's first 5.
std::vector<Violation> protocolViolations(const std::vector<Observation>& obs);
// The frame after the first tracked frame of a region, when tracked too, reports the first one's
// corners pushed 2 px outward, within tolerance per coordinate beyond the rounding of the two
// integer reports.
std::vector<Violation> pushViolations(const std::vector<Observation>& obs, double tolerance = 0.5);
// Calls that took longer than boundMs.
std::vector<Violation> timingViolations(const std::vector<Observation>& obs, double boundMs);

}  // namespace scene
}  // namespace qortest
