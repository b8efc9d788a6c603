// Ground truth of a rendered frame and the label that says what the tracker should do on it.
#pragma once

#include <string>
#include <vector>

#include "quv/test/scene_geometry.hpp"

namespace qortest {
namespace scene {

enum class Label { ShouldTrack, ShouldLose, DontCare };
const char* labelName(Label l);

struct TargetTruth {
  // In the scene and partly inside the frame.
  bool present = false;
  // The outer corners of the target's frame in frame pixels (pixel centres at integers), zero
  // when it is not in the scene.
  Corners corners{};
  // The tracker's bounding-box visible fraction (boxVisibleFraction).
  double boxVisible = 0;
  // Shares of the target's area inside the frame and not occluded, and under the occluder.
  double visible = 0, occluded = 0;
  double meanSide = 0, shortestSide = 0;
  // Longest over shortest side; each pair of opposite sides, larger over smaller.
  double sideRatio = 0, oppositeRatio[2] = {0, 0};
  // Largest corner move since the previous frame, frame pixels.
  double speed = 0;
};

struct FrameTruth {
  int frame = 0, width = 0, height = 0;
  TargetTruth target;  // the target the host follows on this frame
  Label label = Label::DontCare;
};

// Fractions and sides of a target at the given corners; speed is left 0. occluder may be empty.
TargetTruth measureTarget(const Corners& corners, bool inScene, int width, int height, const Polygon& occluder);

// Frames a label needs after a should-lose stretch before it may say should-track again.
constexpr int kSettleFrames = 8;

// The label of one frame from its truth, before the rule on frames after a should-lose stretch.
Label labelOf(const TargetTruth& t, int width, int height);
// Labels of a sequence in frame order: labelOf, and should-track only kSettleFrames or more
// frames after the last should-lose frame.
void labelSequence(std::vector<FrameTruth>& frames);

// One line of gt.csv and its header: frame, its size, the eight corner values, the fractions,
// sides and ratios, present, label.
std::string truthCsvHeader();
std::string truthCsvRow(const FrameTruth& t);
// Reads a row written by truthCsvRow; false when the line is not one.
bool parseTruthCsvRow(const std::string& line, FrameTruth& t);

}  // namespace scene
}  // namespace qortest
