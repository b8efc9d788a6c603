// The stages of a tracked frame as regions of their own: the driver is linked with --wrap for the
// tracker's calls that each stage begins with (bench/arm/CMakeLists.txt), and each wrapper marks its
// stage while it runs, then marks again what ran before. Only calls made by the engine itself
// count (the outermost wrapped call); what a stage calls on belongs to it. Whatever the engine
// runs between the stages stays in the frame's region.
//
//   resize        plane 0 to grey and the resize to the work size
//   flow          KLTracker::apply (the relocaliser as its fallback included)
//   relocaliser   OrbMatcher::track on a lost frame
//   plausibility  visibility, motion ratio, validity and size checks of the moved region
//   scores        reference scores and ratios, scores of the refined region
//   refinement    the side and frame refinements, and the checks on their result
//   requests      keyframe requests (the selector's task inline; the adder's counted apart)
//   filters       the corner filters
//   locator       QuadLocator::find on a first frame
//   map start     QuadMap::reset and init on a first frame
#pragma once

#include "corner_filter.hpp"
#include "kltracker.hpp"
#include "map.hpp"
#include "orb_matcher.hpp"
#include "quadlocator.hpp"
#include "quv/fourcc/fourcc.hpp"
#include "quv/imgproc/resize.hpp"

#define KST_STAGE_MARK(n) \
  extern "C" __attribute__((noinline, used)) void armprof_mark_kst_stage_##n() { __asm__ volatile(""); }

KST_STAGE_MARK(resize)
KST_STAGE_MARK(flow)
KST_STAGE_MARK(relocaliser)
KST_STAGE_MARK(plausibility)
KST_STAGE_MARK(scores)
KST_STAGE_MARK(refinement)
KST_STAGE_MARK(requests)
KST_STAGE_MARK(filters)
KST_STAGE_MARK(locator)
KST_STAGE_MARK(map_start)

extern "C" void armprof_mark_idle();

namespace kststages {

// Whether the stages are wanted at all (a frame region run alone), whether they are counted now
// (the measured calls of a region only), the region marked now, and the depth of wrapped calls.
inline bool wanted = false;
inline bool on = false;
inline void (*now)() = armprof_mark_idle;
inline int depth = 0;
// Set by the side refinement: the checks after it belong to the refinement.
inline bool refining = false;

// Starts a measured frame in the region of its kind.
inline void beginFrame(void (*region)()) {
  on = wanted;
  refining = false;
  now = region;
  region();
}
inline void endFrame() {
  on = false;
  now = armprof_mark_idle;
  armprof_mark_idle();
}

// Marks mark for the life of the scope when the call is the engine's own, then marks back.
class Stage {
 public:
  explicit Stage(void (*mark)()) : outer_(on && depth == 0), before_(now) {
    ++depth;
    if (outer_) {
      now = mark;
      mark();
    }
  }
  ~Stage() {
    --depth;
    if (outer_) {
      now = before_;
      before_();
    }
  }
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

 private:
  const bool outer_;
  void (*const before_)();
};

inline void (*checks())() { return refining ? armprof_mark_kst_stage_refinement : armprof_mark_kst_stage_plausibility; }

}  // namespace kststages

// One wrapper: __wrap_<symbol> with the signature of the function (members take their object
// first), calling __real_<symbol> inside the stage that mark() gives.
#define KST_STAGE_WRAP(symbol, mark, ret, params, args) \
  extern "C" ret __real_##symbol params;                 \
  extern "C" ret __wrap_##symbol params {                \
    const kststages::Stage stage(mark);                  \
    return __real_##symbol args;                         \
  }

using kststages::checks;
namespace kq = qor;

KST_STAGE_WRAP(_ZN3qor10grayPlane0ERKNS_12FourccBufferERNS_3MatE, armprof_mark_kst_stage_resize, kq::Mat,
               (const kq::FourccBuffer& f, kq::Mat& m), (f, m))
KST_STAGE_WRAP(_ZN3qor6resizeERKNS_6_InArrERKNS_7_OutArrENS_5Size_IiEEddi, armprof_mark_kst_stage_resize, void,
               (const kq::_InArr& s, const kq::_OutArr& d, kq::Size z, double fx, double fy, int i),
               (s, d, z, fx, fy, i))
KST_STAGE_WRAP(_ZN3kst9KLTracker5applyERKN3qor3MatES4_RNS1_4QuadE, armprof_mark_kst_stage_flow, bool,
               (kst::KLTracker * t, const kq::Mat& a, const kq::Mat& b, kq::Quad& q), (t, a, b, q))
KST_STAGE_WRAP(_ZN3kst10OrbMatcher5trackERKN3qor3MatERNS1_4QuadEi, armprof_mark_kst_stage_relocaliser, bool,
               (kst::OrbMatcher * o, const kq::Mat& m, kq::Quad& q, int lost), (o, m, q, lost))
KST_STAGE_WRAP(_ZN3kst15visibleFractionERKN3qor4QuadEii, checks(), double, (const kq::Quad& q, int w, int h), (q, w, h))
KST_STAGE_WRAP(_ZN3kst11motionRatioERKN3qor4QuadES3_, checks(), double, (const kq::Quad& a, const kq::Quad& b), (a, b))
KST_STAGE_WRAP(_ZN3kst11isQuadValidERKN3qor4QuadEddd, checks(), bool, (const kq::Quad& q, double a, double b, double c),
               (q, a, b, c))
KST_STAGE_WRAP(_ZN3kst13visibleEnoughEdb, checks(), bool, (double v, bool a), (v, a))
KST_STAGE_WRAP(_ZN3kst16sizeWithinLimitsEdib, checks(), bool, (double s, int m, bool a), (s, m, a))
KST_STAGE_WRAP(_ZN3kst8meanSideERKN3qor4QuadE, checks(), double, (const kq::Quad& q), (q))
KST_STAGE_WRAP(_ZNK3kst7QuadMap9refScoresEv, armprof_mark_kst_stage_scores, kst::SbiScores, (const kst::QuadMap* m), (m))
KST_STAGE_WRAP(_ZN3kst7QuadMap6ratioAERKNS_9SbiScoresEdd, armprof_mark_kst_stage_scores, double,
               (const kst::SbiScores& r, double a, double b), (r, a, b))
KST_STAGE_WRAP(_ZN3kst7QuadMap6ratioBERKNS_9SbiScoresES3_, armprof_mark_kst_stage_scores, double,
               (const kst::SbiScores& r, const kst::SbiScores& s), (r, s))
KST_STAGE_WRAP(_ZN3kst7QuadMap6ratioCERKNS_9SbiScoresES3_, armprof_mark_kst_stage_scores, double,
               (const kst::SbiScores& r, const kst::SbiScores& s), (r, s))
KST_STAGE_WRAP(_ZN3kst7QuadMap12scoreCurrentERKN3qor3MatERKNS1_4QuadERdS8_, armprof_mark_kst_stage_scores, void,
               (kst::QuadMap * m, const kq::Mat& i, const kq::Quad& q, double& a, double& b), (m, i, q, a, b))
KST_STAGE_WRAP(_ZN3kst7QuadMap18scoreCurrentBorderEv, armprof_mark_kst_stage_scores, kst::SbiScores, (kst::QuadMap * m), (m))
KST_STAGE_WRAP(_ZN3kst15edgeScoreChangeEddddi, armprof_mark_kst_stage_scores, double,
               (double a, double b, double c, double d, int mode), (a, b, c, d, mode))
KST_STAGE_WRAP(_ZN3kst11QuadLocator13refineOnFrameERKN3qor12FourccBufferERKNS1_3MatERNS1_4QuadEb,
               armprof_mark_kst_stage_refinement, void,
               (kst::QuadLocator * l, const kq::FourccBuffer& f, const kq::Mat& g, kq::Quad& q, bool r), (l, f, g, q, r))
KST_STAGE_WRAP(_ZN3kst7QuadMap16addKeyFrameAsyncERKN3qor3MatERKNS1_4QuadE, armprof_mark_kst_stage_requests, void,
               (kst::QuadMap * m, const kq::Mat& i, const kq::Quad& q), (m, i, q))
KST_STAGE_WRAP(_ZN3kst7QuadMap19selectKeyFrameAsyncERKN3qor3MatERKNS1_4QuadE, armprof_mark_kst_stage_requests, void,
               (kst::QuadMap * m, const kq::Mat& i, const kq::Quad& q), (m, i, q))
KST_STAGE_WRAP(_ZN3kst10QuadKalman4initERKN3qor4QuadE, armprof_mark_kst_stage_filters, void,
               (kst::QuadKalman * k, const kq::Quad& q), (k, q))
KST_STAGE_WRAP(_ZN3kst10QuadKalman7correctERKN3qor4QuadE, armprof_mark_kst_stage_filters, const kq::Quad&,
               (kst::QuadKalman * k, const kq::Quad& q), (k, q))
KST_STAGE_WRAP(_ZN3kst10QuadKalman7predictEv, armprof_mark_kst_stage_filters, const kq::Quad&, (kst::QuadKalman * k), (k))
KST_STAGE_WRAP(_ZN3kst11QuadLocator4findERKN3qor12FourccBufferERKNS1_3MatERNS1_4QuadE, armprof_mark_kst_stage_locator, bool,
               (kst::QuadLocator * l, const kq::FourccBuffer& f, const kq::Mat& g, kq::Quad& q), (l, f, g, q))
KST_STAGE_WRAP(_ZN3kst7QuadMap5resetEv, armprof_mark_kst_stage_map_start, void, (kst::QuadMap * m), (m))
KST_STAGE_WRAP(_ZN3kst7QuadMap4initERKN3qor3MatERKNS1_4QuadEb, armprof_mark_kst_stage_map_start, bool,
               (kst::QuadMap * m, const kq::Mat& i, const kq::Quad& q, bool low), (m, i, q, low))

// The side refinement: from its start on, the checks count as refinement.
extern "C" bool __real__ZN3kst11QuadLocator11refineSidesERKN3qor12FourccBufferERKNS1_3MatERNS1_4QuadEib(
    kst::QuadLocator* l, const kq::FourccBuffer& f, const kq::Mat& g, kq::Quad& q, int level, bool request);
extern "C" bool __wrap__ZN3kst11QuadLocator11refineSidesERKN3qor12FourccBufferERKNS1_3MatERNS1_4QuadEib(
    kst::QuadLocator* l, const kq::FourccBuffer& f, const kq::Mat& g, kq::Quad& q, int level, bool request) {
  if (kststages::depth == 0) kststages::refining = true;
  const kststages::Stage stage(armprof_mark_kst_stage_refinement);
  return __real__ZN3kst11QuadLocator11refineSidesERKN3qor12FourccBufferERKNS1_3MatERNS1_4QuadEib(l, f, g, q, level,
                                                                                                   request);
}
