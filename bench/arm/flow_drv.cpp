// Optical flow on rendered frames: the tracker's pyramid of a 192x192 crop (window 4x4,
// 4 levels with derivatives, buffers reused; items are crop pixels, bytes what it writes), the
// tracker's flow of 40 points forward then backward on given pyramids (items are point runs),
// 1000 points with a 21x21 window over 4 levels of a 640x480 frame (items are points), and the
// four corner filters, predict then correct (items are frames, bytes the filters' matrices).
#include <vector>

#include "../flow_scene.hpp"
#include "corner_filter.hpp"
#include "drv.hpp"
#include "quv/video/lkpyramid.hpp"

ARMPROF_REGION(flow_pyramid_192)
ARMPROF_REGION(flow_tracker_40x2)
ARMPROF_REGION(flow_wide_1000)
ARMPROF_REGION(corner_filters)
ARMPROF_REGION(corner_filters_plain)

namespace {

using flowscene::kCriteria;
using flowscene::Points;
using flowscene::Pyramid;
using flowscene::pyramidBytes;

long filterBytes(const qor::KalmanFilter& kf) {
  long n = 0;
  for (const qor::Mat* m = &kf.statePre; m <= &kf.temp5; ++m) n += long(m->total() * m->elemSize());
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const qor::Size small(4, 4), wide(21, 21);

  if (drv.selected("flow_pyramid_192") || drv.selected("flow_tracker_40x2")) {
    const qor::Mat crop0 = flowscene::frame(192, 192, 0), crop1 = flowscene::frame(192, 192, 1);
    Pyramid a, b;
    qor::buildOpticalFlowPyramid(crop1, b, small, 3, true, 4, 1, true);
    qor::buildOpticalFlowPyramid(crop0, a, small, 3, true, 4, 1, true);
    ARMDRV_REGION(drv, flow_pyramid_192, 192L * 192, "px", pyramidBytes(a, small),
                  [&] { qor::buildOpticalFlowPyramid(crop0, a, small, 3, true, 4, 1, true); });
    const Points prev = flowscene::points(192, 192, 40, 24);
    Points fwd, back;
    std::vector<qor::uchar> s1, s2;
    ARMDRV_REGION(drv, flow_tracker_40x2, 80, "point", pyramidBytes(a, small), [&] {
      qor::calcOpticalFlowPyrLK(a, b, prev, fwd, s1, qor::noArray(), small, 3, kCriteria,
                                qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
      back = prev;
      qor::calcOpticalFlowPyrLK(b, a, fwd, back, s2, qor::noArray(), small, 3, kCriteria,
                                qor::OPTFLOW_LK_GET_MIN_EIGENVALS | qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
    });
  }

  if (drv.selected("flow_wide_1000")) {
    Pyramid a, b;
    flowscene::framePyramids(480, 640, wide, a, b);
    const Points prev = flowscene::points(480, 640, 1000, 16);
    Points next;
    std::vector<qor::uchar> status;
    std::vector<float> err;
    ARMDRV_REGION(drv, flow_wide_1000, 1000, "point", pyramidBytes(a, wide), [&] {
      qor::calcOpticalFlowPyrLK(a, b, prev, next, status, err, wide, 3, kCriteria, 0, 1e-4f);
    });
  }
  if (drv.selected("corner_filters") || drv.selected("corner_filters_plain")) {
    kst::QuadKalman k;
    k.init(flowscene::cornerQuad(0));
    qor::KalmanFilter one;
    const float noise[3] = {5.0f, 1.0f, 0.2f};
    kst::QuadKalman::initFilter(one, noise, 5.0);
    int frame = 0;
    ARMDRV_REGION(drv, corner_filters, 1, "frame", 4 * filterBytes(one), [&] {
      k.predict();
      k.correct(flowscene::cornerQuad(++frame));
    });
    flowscene::PlainCornerFilter plain[4];
    frame = 0;
    ARMDRV_REGION(drv, corner_filters_plain, 1, "frame", 4 * filterBytes(one), [&] {
      const qor::Quad q = flowscene::cornerQuad(++frame);
      for (int i = 0; i < 4; ++i) {
        plain[i].predict();
        plain[i].correct(q[i].x, q[i].y);
      }
      __asm__ volatile("" : : "r"(plain) : "memory");
    });
  }
  return 0;
}
