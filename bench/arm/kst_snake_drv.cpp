// The edge snake: one learning pass (refineOnce, R 6, h 6) on a 192 x 192 region whose box has
// 150-pixel sides, and on a 1280 x 720 frame plane with a 600-pixel box (the locator's first
// frame), then the per-frame refinement of that plane with the learned models (R 4, h 5,
// automatic spacing). Each call starts from the same quadrilateral, 2 to 4 pixels off the box.
#include "../kst_snake_scene.hpp"
#include "drv.hpp"
#include "snake.hpp"

ARMPROF_REGION(kst_snake_refine_once_roi192)
ARMPROF_REGION(kst_snake_refine_once_plane720)
ARMPROF_REGION(kst_snake_refine_plane720)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const float off[4] = {2.5f, 3.f, 4.f, 2.f};
  const qor::Mat roi = snakescene::boxImage(192, 192, 21.3f, 20.6f, 171.4f, 170.8f);
  const qor::Quad roiStart = snakescene::startQuad(21.3f, 20.6f, 171.4f, 170.8f, off);
  const qor::Mat plane = snakescene::boxImage(720, 1280, 340.4f, 60.7f, 940.2f, 660.3f);
  const qor::Quad planeStart = snakescene::startQuad(340.4f, 60.7f, 940.2f, 660.3f, off);
  kst::QuadSnake roiSnake, planeSnake;
  double scores[4];
  ARMDRV_REGION(drv, kst_snake_refine_once_roi192, 4, "side", 192L * 192, [&] {
    qor::Quad q = roiStart;
    roiSnake.refineOnce(roi, q, 6, 6, scores);
  });
  ARMDRV_REGION(drv, kst_snake_refine_once_plane720, 4, "side", 1280L * 720, [&] {
    qor::Quad q = planeStart;
    planeSnake.refineOnce(plane, q, 6, 6, nullptr);
  });
  if (drv.selected("kst_snake_refine_plane720")) {
    qor::Quad learned = planeStart;
    planeSnake.refineOnce(plane, learned, 6, 6, nullptr);
    planeSnake.chooseBestChannel(qor::Mat(), plane, learned, 6);
  }
  ARMDRV_REGION(drv, kst_snake_refine_plane720, 4, "side", 1280L * 720, [&] {
    qor::Quad q = planeStart;
    planeSnake.refine(qor::Mat(), plane, q, 4, 5, -1, false, nullptr);
  });
  return 0;
}
