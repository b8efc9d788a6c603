// Sub-pixel refinement of 200 corners of a 640x480 frame (the keyframe criteria, and one step per
// corner; items are corner-iterations, bytes one per sampled window pixel), and the four-lane
// reciprocal estimate over a 1280x720 float frame.
#include <vector>

#include "../subpix_scene.hpp"
#include "drv.hpp"
#include "platform/neon_exact.h"

ARMPROF_REGION(subpix_keyframe)
ARMPROF_REGION(subpix_step)
ARMPROF_REGION(recpeq_f32)

namespace {

__attribute__((noinline)) void recpeRow(const float* src, float* dst, int n) {
  for (int i = 0; i < n; i += 4) vst1q_f32(dst + i, qor::neon_exact::recpeq(vld1q_f32(src + i)));
}

}  // namespace

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const qor::Size win(3, 3);
  const long window = (2 * win.width + 3) * (2 * win.height + 3);
  const qor::TermCriteria keyframe{qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};
  const qor::TermCriteria step{qor::TermCriteria::COUNT, 1, 0};
  const bool refining = drv.selected("subpix_keyframe") || drv.selected("subpix_step");
  const subpixscene::Scene scene = refining ? subpixscene::make() : subpixscene::Scene();
  std::vector<qor::Point2f> pts;
  if (drv.selected("subpix_keyframe")) {
    const long iters = subpixscene::iterations(scene, win, keyframe);
    ARMDRV_REGION(drv, subpix_keyframe, iters, "corner-iter", iters * window, [&] {
      pts = scene.starts;
      qor::cornerSubPix(scene.image, pts, win, qor::Size(-1, -1), keyframe);
    });
  }
  const long corners = long(scene.starts.size());
  ARMDRV_REGION(drv, subpix_step, corners, "corner-iter", corners * window, [&] {
    pts = scene.starts;
    qor::cornerSubPix(scene.image, pts, win, qor::Size(-1, -1), step);
  });

  if (drv.selected("recpeq_f32")) {
    const int n = 1280 * 720;
    std::vector<float> src(n), dst(n);
    armdrv::fillRandom(src.data(), src.size() * sizeof(float), 3);
    ARMDRV_REGION(drv, recpeq_f32, n, "value", long(n) * 4, [&] { recpeRow(src.data(), dst.data(), n); });
  }
  return 0;
}
