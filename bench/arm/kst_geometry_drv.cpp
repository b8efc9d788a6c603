// The tracker's quadrilateral geometry: a 2x3 similarity applied to 1024 points (the vector
// stretch and no tail), a 3x3 homography applied to the same points, and the shape test of a
// valid quadrilateral with the engine's limits.
#include "drv.hpp"
#include "frames.hpp"
#include "utils.hpp"

ARMPROF_REGION(kst_transform_points_2x3)
ARMPROF_REGION(kst_transform_points_3x3)
ARMPROF_REGION(kst_is_quad_valid)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const int n = 1024;
  const qor::Mat src = armdrv::randomFrame(1, n, CV_32FC2, 7);
  qor::Mat dst(1, n, CV_32FC2);
  qor::Mat a(2, 3, CV_32F), h(3, 3, CV_32F);
  const float av[6] = {0.98f, -0.17f, 12.5f, 0.17f, 0.98f, -3.25f};
  const float hv[9] = {1.02f, 0.03f, 4.f, -0.02f, 0.97f, 6.f, 0.0001f, -0.0002f, 1.f};
  for (int i = 0; i < 6; ++i) a.ptr<float>()[i] = av[i];
  for (int i = 0; i < 9; ++i) h.ptr<float>()[i] = hv[i];
  const qor::Point2f* s = src.ptr<qor::Point2f>();
  qor::Point2f* d = dst.ptr<qor::Point2f>();
  ARMDRV_REGION(drv, kst_transform_points_2x3, n, "pt", long(n) * 8, [&] { kst::transformPoints(s, d, n, a); });
  ARMDRV_REGION(drv, kst_transform_points_3x3, n, "pt", long(n) * 8, [&] { kst::transformPoints(s, d, n, h); });
  qor::Quad q;
  q[0] = qor::Point2f(101.5f, 52.25f);
  q[1] = qor::Point2f(240.f, 61.f);
  q[2] = qor::Point2f(228.75f, 190.5f);
  q[3] = qor::Point2f(95.f, 181.f);
  volatile bool valid = false;  // keeps the call
  ARMDRV_REGION(drv, kst_is_quad_valid, 1, "call", 32, [&] { valid = kst::isQuadValid(q, 45.0, 6.0, 2.0); });
  (void)valid;
  return 0;
}
