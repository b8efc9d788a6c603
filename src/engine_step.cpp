// The per-frame tracking step: move the region, check it, score and refine it, ask the map for
// keyframes and choose the next frame's method.
#include <algorithm>

#include "engine.hpp"
#include "track_rules.hpp"
#include "utils.hpp"

namespace kst {

// Moves the region by one frame and decides how the next one is tracked. trackFrame moves
// workQuad_ in work-image pixels, converts it to frame pixels for checking and refinement, and
// converts it back for the map. trackMotion and checkQuad report through state_; scoring,
// refinement and the choice of method need it at zero or below, while keyframe selection is
// requested for lost frames too. chooseMethod sets orbMode_, which trackMotion reads on the next
// frame.
bool Engine::orbFallback(void* engine, qor::Quad& quad) { return static_cast<Engine*>(engine)->trackByOrb(quad); }

bool Engine::trackByOrb(qor::Quad& quad) { return orb_.track(curWork_, quad, -1); }

void Engine::trackMotion(qor::Quad& quad) {
  // Both trackers may write the quadrilateral when they fail: a lost frame keeps the old one.
  const qor::Quad before = quad;
  bool tracked;
  // The comma expression predicts after a tracked frame in either mode, before orbMode_ picks the
  // tracker, because finishTracked corrects that prediction. A lost target goes to orb_ whatever
  // the mode.
  if (state_ <= 0 && (kalman_.predict(), !orbMode_)) {
    tracked = klt_.apply(prevWork_, curWork_, quad);
  } else {
    // The filters still hold the corners from before the loss, so a target found again seeds them
    // anew.
    if (state_ > 0 && !orbMode_) filterReset_ = true;
    tracked = orb_.track(curWork_, quad, std::max(state_, 0));
  }
  if (tracked) {
    // Finding a lost target restarts the count at -1; further tracked frames give -2, -3 and so
    // on.
    state_ = state_ > 0 ? -1 : state_ - 1;
  } else {
    quad = before;
    loseFrame();
  }
}

void Engine::checkQuad(const qor::Quad& q) {
  visibility_ = visibleFraction(q, frameWidth_, frameHeight_);
  fullyVisible_ = visibility_ > 0.99999;
  motionRatio_ = motionRatio(q, quad_);
  // Two thirds new value, one third history: a ratio of 1.5 after a smoothed 0.6 gives 1.2, which
  // counts as fast.
  smoothMotion_ = (2 * motionRatio_ + smoothMotion_) * 0.3333333333333333;
  // While a reset is due, quad_ may be several frames old, so the distance from it says little
  // about speed.
  fastMotion_ = smoothMotion_ > 1.0 && !filterReset_;
  steady_ = fullyVisible_ && !fastMotion_;
  if (!isQuadValid(q, 45.0, 6.0, 2.0)) {
    loseFrame();
    return;
  }
  const bool afterTracked = prevState_ <= 0;
  // The visibility and size limits lose the frame but keep the method, so that a target leaving
  // the frame in the relocaliser's mode is searched for at once.
  if (!visibleEnough(visibility_, afterTracked) || !sizeWithinLimits(meanSide(q), minSide_, afterTracked))
    state_ = 3;
}

bool Engine::trackFrame(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad) {
  workQuad_ = scaledQuad(quad, scale_);
  if (stepOverride_) {
    if (state_ <= 0) kalman_.predict();
    if (stepOverride_(*this, quad, stepUser_))
      state_ = state_ > 0 ? -1 : state_ - 1;
    else
      loseFrame();
    return true;
  }
  refMode_ = map_.refMode();
  trackMotion(workQuad_);
  bool lostByConfirmation = false;
  if (state_ <= 0) {
    quad = scaledQuad(workQuad_, invScale_);
    checkQuad(quad);
  }
  if (state_ <= 0) {
    const SbiScores& record = motion_.record();
    edgeScore0_ = record.edge0;
    edgeScore1_ = record.edge1;
    const SbiScores R = map_.refScores();
    scoreA_ = QuadMap::ratioA(R, edgeScore0_, edgeScore1_);
    scoreB_ = QuadMap::ratioB(R, record);
    scoreC_ = QuadMap::ratioC(R, record);
    refineAndScore(frame, grey, quad);
    workQuad_ = scaledQuad(quad, scale_);
    confirmed_ = locator_.sidesConsistent() || locatorRequest_;
    // A target just started or found again has to be confirmed before it is reported. Failing that
    // loses the frame, but the flag spares quad_ and the scores the changes made below for other
    // losses.
    if (filterReset_ && !startConfirmed(confirmed_, locator_.anySideNear(), scoreA_, scoreC_)) {
      loseFrame();
      lostByConfirmation = true;
    } else {
      kfLatch_ = latchKeyFrame(kfRequest_, kfLatch_, klt_.medianError(), klt_.numKept(), scoreA_);
    }
  }
  const bool tracked = state_ <= 0;
  if (!tracked && !lostByConfirmation) {
    // From state 6 on, the stored region moves towards the shape built when the target started.
    if (state_ > 5) quad_ = driftTowards(quad_, refQuad_, state_);
    scoreA_ = scoreC_ = 10.0;
  }
  requestKeyFrames(tracked);
  // For a lost frame orbMode_ stays as loseFrame or checkQuad left it.
  if (tracked) chooseMethod();
  return true;
}

void Engine::requestKeyFrames(bool tracked) {
  if (!tracked) kfLatch_ = false;
  // A tracked frame needs the latch; a lost one goes by the standing request.
  if ((tracked ? kfLatch_ : kfRequest_) &&
      keyFrameAddable(tracked, locator_.sidesStrictlyConsistent(), fullyVisible_, state_, smoothMotion_)) {
    kfRequest_ = false;
    map_.addKeyFrameAsync(curWork_, workQuad_);
  }
  // A lost frame lets the selector search every keyframe.
  map_.selectKeyFrameAsync(curWork_, tracked ? workQuad_ : qor::Quad());
}

// Has to run after scoring and confirmation, since it passes on this frame's values of both.
void Engine::chooseMethod() {
  MethodInputs in;
  in.filterReset = filterReset_;
  in.confirmed = confirmed_;
  in.fastMotion = fastMotion_;
  in.fullyVisible = fullyVisible_;
  in.anySideNear = locator_.anySideNear();
  in.lowContrast = locator_.lowContrast_;
  in.refMode = refMode_;
  in.weakSides = locator_.weakSides_;
  in.visibility = visibility_;
  in.motionRatio = motionRatio_;
  in.smoothMotion = smoothMotion_;
  in.scoreA = scoreA_;
  in.scoreB = scoreB_;
  in.scoreC = scoreC_;
  orbMode_ = chooseOrbMode(in);
}

void Engine::refineAndScore(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad) {
  const double t = refineThreshold(locator_.lowContrast_, refMode_);
  bool reevaluate = false, request = false;
  if (fullyVisible_ && smoothMotion_ < 1.25) {
    reevaluate = true;
    // t depends on contrast and reference mode. A weak scoreA_ beside a scoreC_ of at least 1 asks
    // for both a keyframe and the locator.
    if (scoreC_ >= 1.0 && scoreA_ < t) {
      kfRequest_ = locatorRequest_ = true;
      request = true;
    } else {
      request = locatorRequest_;
    }
  }
  // The unrefined corners, restored wherever a refinement below turns out invalid or clearly
  // worse.
  const qor::Quad copy = quad;
  locator_.refineSides(frame, grey, quad, refineLevel(scoreA_, scoreC_), request);
  // A snake corner where parallel sides meet, or a collapsed side, is no region to report.
  if (!isQuadValid(quad, 45.0, 6.0, 2.0)) quad = copy;
  if (fullyVisible_) {
    map_.scoreCurrent(curWork_, scaledQuad(quad, scale_), refinedEdge0_, refinedEdge1_);
    const double d = edgeScoreChange(edgeScore0_, edgeScore1_, refinedEdge0_, refinedEdge1_, refMode_);
    // At d = 0.05 the refined corners stay but the edge scores revert; at 0.08 the corners revert
    // too. The grown region must also be in view, otherwise the refined scores are used.
    if (visibleFraction(grownQuad(quad), frameWidth_, frameHeight_) > 0.99999 && d > 0.03) {
      // The refinement made the edge match worse: clearly worse undoes it.
      if (d > 0.06) quad = copy;
      refinedEdge0_ = edgeScore0_;
      refinedEdge1_ = edgeScore1_;
    } else {
      const SbiScores R = map_.refScores();
      const double a = QuadMap::ratioA(R, refinedEdge0_, refinedEdge1_);
      // The border is scored when the edge ratio improved clearly but the earlier scores were
      // doubtful: scoreA_ 0.9 with a at 0.8 qualifies, 0.7 with 0.6 needs scoreC_ above 1.
      if (scoreA_ - a > 0.05 && (scoreA_ > 0.75 || scoreC_ > 1.0)) {
        const SbiScores border = map_.scoreCurrentBorder();
        scoreC_ = std::min(scoreC_, QuadMap::ratioC(R, border));
        scoreB_ = std::min(scoreB_, QuadMap::ratioB(R, border));
      }
      // Comes after the test above, which needs the unrefined scoreA_.
      scoreA_ = std::min(scoreA_, a);
    }
  }
  locator_.refineOnFrame(frame, grey, quad, locatorRequest_);
  if (!isQuadValid(quad, 45.0, 6.0, 2.0)) quad = copy;
  // Uses scoreA_ as possibly lowered above. If the frame was not re-evaluated, an earlier request
  // stands.
  if (reevaluate) locatorRequest_ = locator_.anySideLost() && scoreA_ < t;
  // Remains set across frames until requestKeyFrames hands a keyframe to the map or set clears it.
  if (locatorRequest_) kfRequest_ = true;
}

}  // namespace kst
