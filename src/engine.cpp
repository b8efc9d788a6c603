// The engine's life cycle, the region check and the frame entry.
#include "engine.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "parameters.hpp"
#include "quv/base/alloc.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/imgproc/codes.hpp"
#include "quv/imgproc/resize.hpp"
#include "quv/imgproc/shapes.hpp"
#include "utils.hpp"

namespace kst {

// Keeps the one registered engine and takes a target through its life: create, init, set a region,
// then track frame by frame. set just checks and stores the region; the next track call starts the
// target from it, and later calls run the per-frame step. init, set and track share one mutex. The
// sign of state_ carries the outcome: zero or below means tracked, above zero means lost. A
// finished work image is swapped into prevWork_ at the end of track, for the next frame to compare
// with.
std::atomic<Engine*> Engine::instance_{nullptr};

namespace {

// A check of the tracker: records the code with its message and makes the check fail.
#define KST_Refuse(code, ...)                                              \
  do {                                                                     \
    ::qor::error((code), QOR_FUNC, __FILE__, __LINE__, __VA_ARGS__);       \
    return false;                                                          \
  } while (0)

// The work geometry of one frame size.
struct WorkGeometry {
  int minSide;
  // 1 for a short side of 720 pixels, in proportion for others.
  float sizeFactor;
  double scale, invScale;
  int width, height;
};

WorkGeometry workGeometry(int width, int height) {
  WorkGeometry g;
  g.minSide = std::min(width, height);
  g.sizeFactor = float(g.minSide) * 0.0013888889f;
  // The cap at 1 means a frame is never enlarged. With a work side of 360, a 1280 x 720 frame gets
  // scale 0.5 and 640 x 360, while 320 x 240 keeps its size. Both sides must be nonzero, which the
  // callers' size check ensures.
  g.scale = std::min(double(opt.track.work_side) / g.minSide, 1.0);
  g.invScale = 1.0 / g.scale;
  g.width = qor::roundHalfAway(g.scale * width);
  g.height = qor::roundHalfAway(g.scale * height);
  return g;
}


bool finite(const qor::Quad& q) {
  for (int i = 0; i < 4; ++i)
    if (!std::isfinite(q[i].x) || !std::isfinite(q[i].y)) return false;
  return true;
}

bool convex(const qor::Quad& q) { return qor::isContourConvex(q.p, 4); }

}  // namespace

// Just stores the size, unchecked; the work geometry stays zero until init derives it.
Engine::Engine(int width, int height)
    : checkWord_(kCheckWord),
      frameWidth_(width),
      frameHeight_(height),
      minSide_(0),
      sizeFactor_(0),
      scale_(0),
      invScale_(0),
      workWidth_(0),
      workHeight_(0),
      workQuad_(),
      initialised_(false),
      pending_(false),
      refQuad_(),
      quad_(),
      state_(0),
      prevState_(0),
      filterReset_(false),
      kfRequest_(false),
      locatorRequest_(false),
      orbMode_(false),
      kfLatch_(false),
      visibility_(0),
      motionRatio_(0),
      smoothMotion_(0),
      fullyVisible_(false),
      fastMotion_(false),
      steady_(false),
      confirmed_(false),
      edgeScore0_(0),
      edgeScore1_(0),
      refinedEdge0_(0),
      refinedEdge1_(0),
      scoreA_(0),
      scoreB_(0),
      scoreC_(0),
      refMode_(REF_BOTH),
      stepOverride_(nullptr),
      stepUser_(nullptr) {}

Engine::~Engine() {
  // Unregistered first, so that registered() stops handing the engine out before its parts are
  // torn down.
  instance_.store(nullptr, std::memory_order_release);
  checkWord_ = 0;
  // No worker may outlive a member it could reach.
  map_.stopWorkers();
}

Engine* Engine::create(int width, int height) {
  if (registered()) {
    qor::error(qor::ERR_BAD_INVOKE_LOGIC, QOR_FUNC, __FILE__, __LINE__,
               "Please destory previous tracking engine before creating new one.");
    return nullptr;
  }
  // Allocation and construction are separate steps so that a throwing constructor still returns
  // the block to fastFree.
  void* memory = qor::fastMalloc(sizeof(Engine));
  Engine* engine;
  try {
    engine = new (memory) Engine(width, height);
  } catch (...) {
    qor::fastFree(memory);
    throw;
  }
  // Published after construction is complete; the release store pairs with the acquire load in
  // registered().
  instance_.store(engine, std::memory_order_release);
  return engine;
}

void Engine::destroy(Engine** engine) {
  if (!engine || !*engine) return;
  (*engine)->~Engine();
  // Matches the fastMalloc in create; a plain delete would hand the block to the wrong allocator.
  qor::fastFree(*engine);
  *engine = nullptr;
}

bool Engine::checkFrameSize(int width, int height) {
  // The limits are inclusive and not symmetric: 1920 x 1088 passes, 1088 x 1920 fails on its
  // height.
  if (width < 320 || width > 1920 || height < 240 || height > 1088)
    KST_Refuse(qor::ERR_BAD_SIZE, "Unsupported input size when initialization");
  return true;
}

bool Engine::calcWorkSize(qor::Size size) {
  // Checked before anything is stored, so a refused size leaves the engine as it was.
  if (!checkFrameSize(size.width, size.height)) return false;
  const WorkGeometry g = workGeometry(size.width, size.height);
  frameWidth_ = size.width;
  frameHeight_ = size.height;
  minSide_ = g.minSide;
  sizeFactor_ = g.sizeFactor;
  scale_ = g.scale;
  invScale_ = g.invScale;
  workWidth_ = g.width;
  workHeight_ = g.height;
  return true;
}

bool Engine::init() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Has to precede calcWorkSize, because workGeometry reads opt.track.work_side.
  loadParameters("parameters.ini");
  if (!calcWorkSize(qor::Size(frameWidth_, frameHeight_))) return false;
  motion_.bind(map_, curWork_, locator_.lowContrast_);
  // The binding takes addresses of this engine's members, and orbFallback gets this as its
  // argument to reach trackByOrb, so the engine has to stay at one address.
  klt_.bind(KLTracker::Binding{&map_, &motion_, &kalman_, &state_, &Engine::orbFallback, this});
  orb_.configure(map_, motion_);
  return true;
}

bool Engine::set(qor::Quad quad) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The old target goes before any check: a refused region leaves no target, and track refuses
  // frames until a later set succeeds.
  pending_ = initialised_ = orbMode_ = false;
  // Negative counts as tracked. startTarget does not touch state_ when it succeeds, so this value
  // lets the first frame reach finishTracked.
  state_ = prevState_ = -1;
  smoothMotion_ = 0.0;
  kfRequest_ = locatorRequest_ = false;

  const qor::Rect box = quadBox(quad);
  // In 64 bits, left + width cannot overflow for extreme coordinates.
  const int64_t left = box.x, top = box.y, width = box.width, height = box.height;
  if (left < 0 || top < 0 || left + width > frameWidth_ || top + height > frameHeight_)
    KST_Refuse(qor::ERR_OUT_OF_RANGE, "Input region is out of image");

  if (!convex(quad)) {
    // With the given order these are the six arrangements of corners 1 to 3 behind a fixed corner
    // 0. For (0,0), (100,100), (100,0), (0,100) the first entry still crosses itself; the second,
    // {0, 2, 1, 3}, gives the square.
    static const int kOrders[5][4] = {{0, 1, 3, 2}, {0, 2, 1, 3}, {0, 2, 3, 1}, {0, 3, 1, 2}, {0, 3, 2, 1}};
    bool found = false;
    for (const int* order : kOrders) {
      qor::Quad q;
      for (int i = 0; i < 4; ++i) q[i] = quad[order[i]];
      if (convex(q)) {
        quad = q;
        found = true;
        break;
      }
    }
    // Happens, for example, when one corner lies inside the triangle of the other three.
    if (!found) KST_Refuse(qor::ERR_BAD_ARGUMENT, "No convex region is found");
  }

  // A sixteenth of the short side within 32 to 100: a short side of 720 gives 45, while 480 gives
  // 30, raised to 32.
  const int leastEdge = std::min(std::max(qor::roundHalfAway(sizeFactor_ * 45.0f), 32), 100);
  if (width < leastEdge || height < leastEdge) KST_Refuse(qor::ERR_OUT_OF_RANGE, "Input region is too small");
  double minSq, maxSq;
  quadSideRange(quad, minSq, maxSq);
  if (minSq < double(leastEdge) * leastEdge) KST_Refuse(qor::ERR_OUT_OF_RANGE, "One edge is too short");
  // The lengths are squared, so 36 allows a longest side six times the shortest. The check before
  // it keeps minSq away from zero.
  if (maxSq / minSq > 36.0) KST_Refuse(qor::ERR_BAD_ARGUMENT, "The edges are disproportional");

  quad_ = quad;
  pending_ = true;
  return true;
}

void Engine::carryOver(qor::Size size) {
  const int oldW = frameWidth_, oldH = frameHeight_, newW = size.width, newH = size.height;
  // Both frames are taken to share their width and to be centred vertically.
  const float d = float(int64_t(newH) * oldW / newW - oldH) * 0.5f;
  // For 640 x 480 to 1280 x 720, the new height is 360 old pixels, so d is -60 and r is 2: a
  // corner at y 240, the old middle, lands at (240 - 60) * 2 = 360, the new middle.
  const double r = double(newW) / oldW;
  qor::Quad carried;
  for (int i = 0; i < 4; ++i)
    carried[i] = qor::Point2f(float(quad_[i].x * r), float((quad_[i].y + d) * r));

  const WorkGeometry g = workGeometry(newW, newH);
  qor::Mat prev = prevWork_;
  if (!prevWork_.empty() && (g.width != workWidth_ || g.height != workHeight_)) {
    qor::Mat rebuilt = qor::Mat::zeros(g.height, g.width, prevWork_.type());
    const int ow = prevWork_.cols, oh = prevWork_.rows;
    // A relatively wider old image is fitted to the full width between zero rows; otherwise its
    // middle rows fill the new one. Going from 480 x 360 to 640 x 360, h is 270 and old rows 45 to
    // 314 are stretched.
    if (double(ow) / oh > double(g.width) / g.height) {
      const int h = int(int64_t(g.width) * oh / ow);
      qor::Mat band = rebuilt.rowRange((g.height - h) / 2, (g.height - h) / 2 + h);
      qor::resize(prevWork_, band, band.size(), 0, 0, qor::INTER_LINEAR);
    } else {
      const int h = int(int64_t(g.height) * ow / g.width);
      qor::resize(prevWork_.rowRange((oh - h) / 2, (oh - h) / 2 + h), rebuilt, rebuilt.size(), 0, 0,
                  qor::INTER_LINEAR);
    }
    prev = rebuilt;
  }
  // Members change from here on, after the resizing: the code above needs the old sizes, and a
  // failure there leaves size, region and image in agreement.
  calcWorkSize(size);
  quad_ = carried;
  prevWork_ = prev;
  // The filters hold corners of the old size: seeded again where the target was carried to.
  kalman_.init(carried);
}

void Engine::loseFrame() {
  // Leaving the tracked range restarts the count: -12 becomes 1, then 2, 3 and so on.
  state_ = state_ < 0 ? 1 : state_ + 1;
  orbMode_ = false;
  smoothMotion_ = 0.0;
}

bool Engine::startTarget(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad) {
  if (stepOverride_) {
    if (!stepOverride_(*this, quad, stepUser_)) return false;
    workQuad_ = scaledQuad(quad, scale_);
  } else {
    if (!locator_.find(frame, grey, quad)) return false;
    workQuad_ = scaledQuad(quad, scale_);
    map_.reset();
    if (!map_.init(curWork_, workQuad_, locator_.lowContrast_)) return false;
  }

  // The reference shape: the region scaled about its centre to a mean side of a third of the
  // frame's short side.
  const float f = float(minSide_ / (3 * meanSide(quad)));
  // With a short side of 720 and a mean side of 120, f is 2: a corner 10 pixels right of the
  // centre moves to 20 pixels right of it.
  const qor::Point2f c = cornerMean(quad);
  for (int i = 0; i < 4; ++i) refQuad_[i] = qor::Point2f(f * quad[i].x + (1 - f) * c.x, f * quad[i].y + (1 - f) * c.y);

  initialised_ = true;
  filterReset_ = true;
  return true;
}

void Engine::runStep(const qor::FourccBuffer& frame, const qor::Mat& grey, qor::Quad& quad) {
  if (pending_) {
    // Cleared before the attempt, so a region is started once: after a failure initialised_ is
    // still false and track refuses frames until the next set.
    pending_ = false;
    if (!startTarget(frame, grey, quad)) loseFrame();
  } else {
    // The return value is not an outcome; state_ tells whether the frame was tracked.
    trackFrame(frame, grey, quad);
  }
  // A corner that is not a number cannot be reported.
  if (state_ <= 0 && !finite(quad)) loseFrame();
}

void Engine::finishTracked(qor::Quad& quad) {
  if (filterReset_) {
    quad_ = quad;
    kalman_.init(quad);
    filterReset_ = false;
  } else {
    // Stored before filtering and the outward move, so neither feeds into the next frame's start;
    // otherwise the two pixels would add up frame after frame.
    quad_ = quad;
    quad = kalman_.correct(quad);
    // Each corner moves two pixels away from the centre.
    const qor::Point2f c = cornerMean(quad);
    for (int i = 0; i < 4; ++i) {
      const double vx = double(quad[i].x) - c.x, vy = double(quad[i].y) - c.y;
      // The floor of 1 avoids a division by zero at the centre. At distance 50 the corner moves 2
      // pixels, at 0.5 just 1.
      const double k = 2.0 / std::max(std::sqrt(vx * vx + vy * vy), 1.0);
      quad[i] = qor::Point2f(float(quad[i].x + k * vx), float(quad[i].y + k * vy));
    }
  }
  // Keeps a long run from counting down without end: -2001 becomes -1000, still far into the
  // tracked range.
  if (state_ < -2000) state_ = -1000;
}

bool Engine::track(const TLVLOFFSCREEN& record, qor::Quad& quad) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!pending_ && !initialised_) KST_Refuse(qor::ERR_UNSPECIFIED, "No target is set beforehand or failed");
  if (record.format == 0 || record.width == 0 || record.height == 0)
    KST_Refuse(qor::ERR_BAD_SIZE, "Empty frame buffer");
  // The record's own checks run before any pixel is read; a refused record or size changes nothing.
  const qor::FourccBuffer frame(record);
  // Refused here because carryOver ignores the result of calcWorkSize.
  if ((frame.width != frameWidth_ || frame.height != frameHeight_) && !checkFrameSize(frame.width, frame.height))
    return false;

  bool madeWork = false, failed = false;
  try {
    if (frame.width != frameWidth_ || frame.height != frameHeight_) carryOver(frame.size());
    const qor::Mat grey = qor::grayPlane0(frame, greyFrame_);
    qor::resize(grey, curWork_, qor::Size(workWidth_, workHeight_), 0, 0, qor::INTER_LINEAR);
    madeWork = true;
    // Tracking starts from the stored region; what the caller passed in is overwritten.
    quad = quad_;
    prevState_ = state_;
    runStep(frame, grey, quad);
    if (state_ <= 0) finishTracked(quad);
  } catch (const qor::Failure&) {
    // The library's code stays pending; the frame is lost and the engine stays usable.
    loseFrame();
    failed = true;
  }
  if (state_ > 2000) state_ = 1000;
  // Lost frames are swapped in too. If curWork_ was not finished, the previous image stays in
  // place.
  if (madeWork) qor::swap(curWork_, prevWork_);
  if (failed || state_ > 0) {
    // After a caught failure the pending code already names the cause and must not be replaced.
    if (!failed) qor::setErrorCode(qor::ERR_OPERATION_FAILED);
    std::memset(static_cast<void*>(&quad), 0, sizeof quad);
    return false;
  }
  return true;
}

}  // namespace kst
