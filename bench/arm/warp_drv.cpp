// Warps of a 640x480 frame (bilinear, a slight rotation and zoom; perspective through a mild
// homography), the tracker's 56x56 nearest perspective patch, the in-place 3x3 box filter of a
// 1280x720 frame and the integer Harris response of a 640x480 one, all 8-bit grey.
#include "../warp_inputs.hpp"
#include "drv.hpp"
#include "frames.hpp"
#include "quv/core/core.hpp"
#include "quv/imgproc/corner.hpp"
#include "quv/imgproc/imgwarp.hpp"
#include "quv/imgproc/smooth.hpp"

ARMPROF_REGION(warp_affine_linear_8uc1)
ARMPROF_REGION(warp_perspective_linear_8uc1)
ARMPROF_REGION(warp_perspective_nearest_patch56)
ARMPROF_REGION(box3x3_8u_inplace)
ARMPROF_REGION(harris_response_8uc1)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  armdrv::Frames hd(720, 1280), vga(480, 640);
  const qor::Mat A = warpinputs::rotation(), H = warpinputs::homography(), P = warpinputs::patch();
  qor::Mat warped, small, blurred, response;
  ARMDRV_REGION(drv, warp_affine_linear_8uc1, vga.pixels(), "px", vga.bytes(CV_8UC1), [&] {
    qor::warpAffine(vga.a(CV_8UC1), warped, A, qor::Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT,
                    qor::Scalar());
  });
  ARMDRV_REGION(drv, warp_perspective_linear_8uc1, vga.pixels(), "px", vga.bytes(CV_8UC1), [&] {
    qor::warpPerspective(vga.a(CV_8UC1), warped, H, qor::Size(640, 480), qor::INTER_LINEAR, qor::BORDER_CONSTANT,
                         qor::Scalar());
  });
  ARMDRV_REGION(drv, warp_perspective_nearest_patch56, 56L * 56, "px", 56L * 56, [&] {
    qor::warpPerspective(vga.a(CV_8UC1), small, P, qor::Size(56, 56), qor::INTER_NEAREST, qor::BORDER_CONSTANT,
                         qor::Scalar());
  });
  ARMDRV_REGION(drv, box3x3_8u_inplace, hd.pixels(), "px", hd.bytes(CV_8UC1), [&] {
    if (blurred.empty()) hd.a(CV_8UC1).copyTo(blurred);
    qor::boxFilter3x3(blurred, blurred, CV_8U, true, qor::BORDER_REFLECT_101);
  });
  ARMDRV_REGION(drv, harris_response_8uc1, vga.pixels(), "px", vga.bytes(CV_32SC1), [&] {
    qor::harrisResponse(vga.a(CV_8UC1), response, qor::noArray(), 4, 0.04, qor::BORDER_REFLECT_101);
  });
  return 0;
}
