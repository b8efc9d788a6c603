// The tracking engine: owns every tracking component and the work images, keeps the target and
// the tracking state between frames. At most one engine exists in the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "corner_filter.hpp"
#include "kltracker.hpp"
#include "map.hpp"
#include "motion_estimator.hpp"
#include "orb_matcher.hpp"
#include "platform/mtypes.h"
#include "quad.hpp"
#include "quadlocator.hpp"
#include "quv/core/mat.hpp"
#include "quv/fourcc/fourcc.hpp"

namespace kst {

class Engine {
 public:
  enum : uint32_t { kCheckWord = 5928 };

  // Null, with -972 pending, while another engine exists; memory through qor::fastMalloc.
  static Engine* create(int width, int height);
  // Destroys *engine (workers joined first) and sets it to null; null does nothing.
  static void destroy(Engine** engine);
  // The engine that exists, or null. A handle is looked at only when it equals this pointer.
  static Engine* registered() { return instance_.load(std::memory_order_acquire); }

  bool validWord() const { return checkWord_ == kCheckWord; }

  // Reloads the tuning defaults and derives the work size; false for a frame size outside
  // 320..1920 x 240..1088.
  bool init();
  // Drops any target, validates the region and keeps it as the pending target.
  bool set(qor::Quad quad);
  // Tracks one frame; quad gets the tracked corners in frame coordinates, or zeros when lost.
  bool track(const TLVLOFFSCREEN& frame, qor::Quad& quad);

  // Test seam: replaces the target start and the per-frame step with a function that returns
  // whether the frame is tracked (null restores the engine's own).
  typedef bool (*StepOverride)(Engine& engine, qor::Quad& quad, void* user);
  void overrideSteps(StepOverride step, void* user) {
    stepOverride_ = step;
    stepUser_ = user;
  }

  int state() const { return state_; }
  const qor::Quad& storedQuad() const { return quad_; }
  const qor::Quad& refQuad() const { return refQuad_; }
  qor::Size frameSize() const { return qor::Size(frameWidth_, frameHeight_); }
  qor::Size workSize() const { return qor::Size(workWidth_, workHeight_); }
  double scale() const { return scale_; }
  const qor::Mat& previousWork() const { return prevWork_; }
  const QuadMap& map() const { return map_; }

 private:
  Engine(int width, int height);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Whether a frame size lies in the supported range; records -993 when it does not.
  static bool checkFrameSize(int width, int height);
  // Stores the frame size and derives the work size; false (and -993) outside the range.
  bool calcWorkSize(qor::Size size);
  // Carries the stored region and the previous work image over to a frame of another size.
  void carryOver(qor::Size size);
  // frame is the caller's frame, grey its plane 0 as one grey channel at frame size.
  bool startTarget(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad);
  bool trackFrame(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad);
  // Runs the start or the per-frame step; a corner that is not a number loses the frame.
  void runStep(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad);
  void loseFrame();
  void finishTracked(qor::Quad& quad);

  // The per-frame step's parts: the motion of workQuad_, the plausibility of the moved region
  // (frame coordinates), the relocaliser as the flow's fallback, and the refinement.
  void trackMotion(qor::Quad& quad);
  void checkQuad(const qor::Quad& quad);
  bool trackByOrb(qor::Quad& quad);
  static bool orbFallback(void* engine, qor::Quad& quad);
  void refineAndScore(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad);
  // Steps 5 to 8 of a frame: keyframe addition, selection, method of the next frame.
  void requestKeyFrames(bool tracked);
  void chooseMethod();

  uint32_t checkWord_;
  int frameWidth_, frameHeight_;
  int minSide_;
  float sizeFactor_;
  QuadLocator locator_;
  QuadMap map_;
  KLTracker klt_;
  OrbMatcher orb_;
  MotionEstimator motion_;
  QuadKalman kalman_;
  double scale_, invScale_;
  int workWidth_, workHeight_;
  qor::Quad workQuad_;
  qor::Mat curWork_, prevWork_;
  // Plane 0 of a packed layout reduced to grey at frame size, reused from frame to frame.
  qor::Mat greyFrame_;
  bool initialised_;
  bool pending_;
  qor::Quad refQuad_;
  qor::Quad quad_;
  int state_;
  int prevState_;
  bool filterReset_;
  bool kfRequest_;
  bool locatorRequest_;
  bool orbMode_;
  bool kfLatch_;
  double visibility_, motionRatio_, smoothMotion_;
  bool fullyVisible_, fastMotion_, steady_, confirmed_;
  double edgeScore0_, edgeScore1_;
  double refinedEdge0_, refinedEdge1_;
  double scoreA_, scoreB_, scoreC_;
  // The map's reference mode read once per frame: the adder may change it at any time.
  int refMode_;
  StepOverride stepOverride_;
  void* stepUser_;
  std::mutex mutex_;

  static std::atomic<Engine*> instance_;
};

}  // namespace kst
