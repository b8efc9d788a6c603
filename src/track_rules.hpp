// The decisions of the per-frame tracking step and its refinement, as pure functions of the
// measures and scores they read, so that their tables can be checked without images.
#pragma once

#include "quad.hpp"

namespace kst {

// The share of the quadrilateral's bounding box that lies inside a frame of width x height,
// weighted by the quadrilateral's area: 0 when the box or its visible part is empty.
double visibleFraction(const qor::Quad& quad, int width, int height);

// The move of the centre from prev to quad over max(prev's diagonals / 60, 10).
double motionRatio(const qor::Quad& quad, const qor::Quad& prev);

// The visible share passes 0.55, or 0.5 after a tracked frame.
bool visibleEnough(double visibility, bool afterTracked);

// The mean side lies within 0.1 to 1.2 times the frame's short side, each limit widened by
// 0.003 times it after a tracked frame.
bool sizeWithinLimits(double meanSide, int minSide, bool afterTracked);

// A just started or relocalised target counts only when the locator confirms its sides, no side
// sits near its edge limit and its scores are plausible.
bool startConfirmed(bool confirmed, bool anySideNear, double scoreA, double scoreC);

// The keyframe latch after a tracked frame.
bool latchKeyFrame(bool kfRequest, bool latch, float medianError, int numKept, double scoreA);

// Whether a keyframe may be requested: strictly consistent sides, fully visible, slow, and on a
// tracked frame only every third tracked frame in a row.
bool keyFrameAddable(bool tracked, bool strictlyConsistent, bool fullyVisible, int state, double smoothMotion);

// What the method decision of a tracked frame reads.
struct MethodInputs {
  bool filterReset, confirmed, fastMotion, fullyVisible, anySideNear, lowContrast;
  int refMode, weakSides;
  double visibility, motionRatio, smoothMotion;
  double scoreA, scoreB, scoreC;
};

// Whether the next frame runs the relocaliser instead of the optical flow.
bool chooseOrbMode(const MethodInputs& in);

// The score limit under which the refinement asks for keyframes.
double refineThreshold(bool lowContrast, int refMode);
// The snake's level for the scores: 3, 6 or 9 (9 for a score that is not a number).
int refineLevel(double scoreA, double scoreC);
// How much the refinement worsened the edge scores that the reference mode uses (0 when neither
// counts).
double edgeScoreChange(double edge0, double edge1, double refined0, double refined1, int refMode);
// Every corner moved outward from the centre by 0.03 times the mean side.
qor::Quad grownQuad(const qor::Quad& quad);
// After more than five lost frames the stored region moves towards the reference shape about its
// own centre, reaching it at the 20th.
qor::Quad driftTowards(const qor::Quad& quad, const qor::Quad& ref, int state);

}  // namespace kst
