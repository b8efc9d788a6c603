// The estimation benchmarks as regions, items being calls: the 8-state covariance update as an
// expression and as two gemm calls; findHomography RANSAC over 200 and 1000 pairs with 40% outliers
// beside its parts (the same iterations of one 4-point kernel and one reprojection, plus the final
// fit), with one kernel and one 200-pair reprojection alone; the RANSAC similarity over 200 pairs
// with 30% outliers. Bytes are those of the matrices or point pairs read.
#include "../estimate_scene.hpp"
#include "drv.hpp"

ARMPROF_REGION(covariance_expr)
ARMPROF_REGION(covariance_gemm)
ARMPROF_REGION(homography_ransac_200)
ARMPROF_REGION(homography_parts_200)
ARMPROF_REGION(homography_ransac_1000)
ARMPROF_REGION(homography_parts_1000)
ARMPROF_REGION(homography_kernel4)
ARMPROF_REGION(homography_reproj_200)
ARMPROF_REGION(rigid_ransac_200)

int main(int argc, char** argv) {
  using namespace estimatescene;
  armdrv::Driver drv(argc, argv);

  Covariance k;
  ARMDRV_REGION(drv, covariance_expr, 1, "call", 8 * 8 * 4, [&] { k.expression(); });
  ARMDRV_REGION(drv, covariance_gemm, 1, "call", 8 * 8 * 4, [&] { k.gemmCalls(); });

  // Inputs only for the regions selected.
  if (drv.selected("homography_ransac_200") || drv.selected("homography_parts_200") ||
      drv.selected("homography_kernel4") || drv.selected("homography_reproj_200")) {
    qortest::Pairs pairs = homographyPairs(200);
    HomographyParts p(pairs);
    if (drv.selected("homography_parts_200")) p.count(pairs);
    ARMDRV_REGION(drv, homography_ransac_200, 1, "call", 200 * 16, [&] { findHomography(pairs); });
    ARMDRV_REGION(drv, homography_parts_200, 1, "call", 200 * 16, [&] { p.run(); });
    ARMDRV_REGION(drv, homography_kernel4, 1, "call", 4 * 16, [&] { p.kernel(); });
    ARMDRV_REGION(drv, homography_reproj_200, 1, "call", 200 * 16, [&] { p.reprojection(); });
  }
  if (drv.selected("homography_ransac_1000") || drv.selected("homography_parts_1000")) {
    qortest::Pairs pairs = homographyPairs(1000);
    HomographyParts p(pairs);
    if (drv.selected("homography_parts_1000")) p.count(pairs);
    ARMDRV_REGION(drv, homography_ransac_1000, 1, "call", 1000 * 16, [&] { findHomography(pairs); });
    ARMDRV_REGION(drv, homography_parts_1000, 1, "call", 1000 * 16, [&] { p.run(); });
  }
  if (drv.selected("rigid_ransac_200")) {
    qortest::Pairs r200 = similarityPairs();
    ARMDRV_REGION(drv, rigid_ransac_200, 1, "call", 200 * 16, [&] { estimateRigidTransform(r200); });
  }
  return 0;
}
