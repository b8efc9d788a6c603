// The tracker's small blurred images on a 480x270 grey work image: the perspective thumbnail with
// its derivative image and square sums (the keyframe's pair with the blurred patch's sums), the
// similarity thumbnail, the whole-image thumbnail, the footprint score, the nine region scores of
// one keyframe comparison and the whole-thumbnail distance.
#include "../../src/test/work_scene.hpp"
#include "drv.hpp"
#include "frames.hpp"
#include "smallburryimage.hpp"

ARMPROF_REGION(kst_sbi_make_deriv)
ARMPROF_REGION(kst_sbi_keyframe_pair)
ARMPROF_REGION(kst_sbi_make_similarity)
ARMPROF_REGION(kst_sbi_make_from_mat)
ARMPROF_REGION(kst_sbi_align_score)
ARMPROF_REGION(kst_sbi_compare_nine)
ARMPROF_REGION(kst_sbi_edge_inner)
ARMPROF_REGION(kst_sbi_outline)
ARMPROF_REGION(kst_sbi_sad)

using kstest::quadOf;

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const qor::Mat frame = armdrv::randomFrame(270, 480, CV_8UC1, 3);
  const qor::Quad quad = quadOf(141.5f, 62.25f, 322.f, 71.f, 310.75f, 205.5f, 132.f, 197.f);
  const qor::Quad moved = quadOf(144.f, 60.5f, 325.25f, 73.f, 312.f, 208.f, 130.5f, 199.25f);
  const long px = 56L * 56;

  kst::BorderImageStats deriv, blur;
  qor::Mat patch;
  ARMDRV_REGION(drv, kst_sbi_make_deriv, px, "px", px,
                [&] { deriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, patch); });
  ARMDRV_REGION(drv, kst_sbi_keyframe_pair, px, "px", px, [&] {
    deriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, patch);
    blur.makeDeriv(patch, kst::SBI_SUM | kst::SBI_SQSUM);
  });
  kst::SmallBlurryImage sim, whole;
  ARMDRV_REGION(drv, kst_sbi_make_similarity, px, "px", px, [&] { sim.make(frame, quad, kst::SBI_SIMILARITY); });
  ARMDRV_REGION(drv, kst_sbi_make_from_mat, px, "px", long(frame.total()), [&] { whole.makeFromMat(frame, 0); });
  volatile double sink = 0;  // keeps the results
  ARMDRV_REGION(drv, kst_sbi_align_score, 1, "call", 32,
                [&] { sink = kst::SmallBlurryImage::alignScore(quad, frame.size()); });

  // The reference (keyframe) pair and a candidate pair, as the map compares them.
  kst::BorderImageStats kfDeriv, kfBlur, candDeriv, candBlur;
  qor::Mat kfPatch, candPatch;
  kfDeriv.make(frame, quad, kst::SBI_DERIV | kst::SBI_SQSUM, kfPatch);
  kfBlur.makeDeriv(kfPatch, kst::SBI_SUM | kst::SBI_SQSUM);
  candDeriv.make(frame, moved, kst::SBI_DERIV | kst::SBI_SQSUM, candPatch);
  candBlur.makeDeriv(candPatch, kst::SBI_SUM);
  double scores[9];
  ARMDRV_REGION(drv, kst_sbi_compare_nine, 9, "score", px * 2, [&] {
    for (int g = 0; g < 2; ++g) {
      scores[4 * g] = kst::calcBorderSum_<kst::ZMSADOp>(kfBlur, candBlur, g);
      scores[4 * g + 1] = kst::calcBorderCrossSum(kfDeriv, candDeriv, g);
      scores[4 * g + 2] = kst::calcBorderSAD(kfDeriv, candDeriv, g);
      scores[4 * g + 3] = kst::calcBorderEdgeScore(kfDeriv, candDeriv, g);
    }
    scores[8] = kst::calcBorderScore(kfDeriv.img, candDeriv.img);
  });
  ARMDRV_REGION(drv, kst_sbi_edge_inner, 1936, "px", 1936L * 2,
                [&] { sink = kst::calcBorderEdgeScore(kfDeriv, candDeriv, 0); });
  ARMDRV_REGION(drv, kst_sbi_outline, 176, "px", 176L * 2,
                [&] { sink = kst::calcBorderScore(kfDeriv.img, candDeriv.img); });
  ARMDRV_REGION(drv, kst_sbi_sad, px, "px", px, [&] { sink = kst::sbiSAD(kfBlur, candBlur); });
  double total = sink;
  for (double s : scores) total += s;
  std::printf("checksum %.6f\n", total);
  return 0;
}
