// The estimation benchmarks as regions (items are calls): the 8-state covariance update as an
// expression and as two gemm calls, findHomography RANSAC over 200 and 1000 pairs with 40%
// outliers with its parts (one 4-point kernel, one reprojection of 200 pairs), and the RANSAC
// similarity over 200 pairs with 30% outliers. Bytes are those of the point pairs read.
#include "drv.hpp"
#include "quv/calib3d/calib3d.hpp"
#include "quv/core/core.hpp"
#include "quv/core/matmul.hpp"
#include "quv/test/point_pairs.hpp"

ARMPROF_REGION(covariance_expr)
ARMPROF_REGION(covariance_gemm)
ARMPROF_REGION(homography_ransac_200)
ARMPROF_REGION(homography_ransac_1000)
ARMPROF_REGION(homography_kernel4)
ARMPROF_REGION(homography_reproj_200)
ARMPROF_REGION(rigid_ransac_200)

namespace {

const double kH[9] = {0.8, -0.3, 40, 0.25, 1.1, -12, -3e-4, 5e-4, 1};
const double kSimilarity[9] = {1.0833, -0.1910, 3, 0.1910, 1.0833, -2, 0, 0, 1};

}  // namespace

int main(int argc, char** argv) {
  using qor::Mat;
  armdrv::Driver drv(argc, argv);

  Mat F = Mat::eye(8, 8, CV_32FC1), P(8, 8, CV_32FC1), Q = Mat::eye(8, 8, CV_32FC1) * 0.01, out(8, 8, CV_32FC1), temp;
  for (int i = 0; i + 2 < 8; ++i) F.at<float>(i, i + 2) = 0.033f;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) P.at<float>(r, c) = 1.f / float(1 + r + c);
  const long covBytes = 8 * 8 * 4;
  ARMDRV_REGION(drv, covariance_expr, 1, "call", covBytes, [&] { out = F * P * F.t() + Q; });
  ARMDRV_REGION(drv, covariance_gemm, 1, "call", covBytes, [&] {
    qor::gemm(F, P, 1, Mat(), 0, temp);
    qor::gemm(temp, F, 1, Q, 1, out, qor::GEMM_2_T);
  });

  qortest::Pairs h200 = qortest::makePairs(kH, 200, 4, 0.3, 1), h1000 = qortest::makePairs(kH, 1000, 4, 0.3, 1);
  ARMDRV_REGION(drv, homography_ransac_200, 1, "call", 200 * 16,
                [&] { qor::findHomography(h200.srcMat(), h200.dstMat(), qor::RANSAC, 2); });
  ARMDRV_REGION(drv, homography_ransac_1000, 1, "call", 1000 * 16,
                [&] { qor::findHomography(h1000.srcMat(), h1000.dstMat(), qor::RANSAC, 2); });
  qor::HomographyEstimator est;
  Mat H(3, 3, CV_32FC1), err(1, 200, CV_32FC1);
  // Pairs 4 to 7 of every ten are clean.
  ARMDRV_REGION(drv, homography_kernel4, 1, "call", 4 * 16,
                [&] { est.runKernel(h200.srcMat().colRange(4, 8), h200.dstMat().colRange(4, 8), H); });
  ARMDRV_REGION(drv, homography_reproj_200, 1, "call", 200 * 16,
                [&] { est.computeReprojError(h200.srcMat(), h200.dstMat(), H, err); });

  qortest::Pairs r200 = qortest::makePairs(kSimilarity, 200, 3, 0.3, 2);
  ARMDRV_REGION(drv, rigid_ransac_200, 1, "call", 200 * 16,
                [&] { qor::estimateRigidTransform(r200.srcMat(), r200.dstMat(), false, qor::RANSAC, 3); });
  return 0;
}
