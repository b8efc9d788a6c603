// Depth conversion, copy, masked copy and fill of a 1280x720 frame: what the conversion and copy
// benchmarks time, and the other conversions that have a vector form.
#include "../copy_convert_inputs.hpp"
#include "drv.hpp"
#include "frames.hpp"
#include "quv/core/core.hpp"

// Runs each conversion, copy or fill as a lambda handed to the driver, in the order written in
// main. The conversions share one output matrix, while copies and fills write to destinations
// allocated beforehand. Ramps and the mask are built up front; the other sources are made by
// Frames when a selected region first asks for them.
ARMPROF_REGION(convert_8u_32f)
ARMPROF_REGION(convert_32f_8u)
ARMPROF_REGION(convert_8s_8u)
ARMPROF_REGION(convert_16u_8u)
ARMPROF_REGION(convert_32s_8u)
ARMPROF_REGION(convert_16u_32f)
ARMPROF_REGION(convert_16s_32f)
ARMPROF_REGION(convert_32s_32f)
ARMPROF_REGION(convertscale_8u_32f)
ARMPROF_REGION(convertscale_32f_32f)
ARMPROF_REGION(copy_8uc1)
ARMPROF_REGION(copymask_8uc1)
ARMPROF_REGION(copymask_16uc1)
ARMPROF_REGION(copymask_8uc3)
ARMPROF_REGION(setto_8uc3)
ARMPROF_REGION(settomask_8uc3)

using copyconvert::ramp;
using copyconvert::stripes;

int main(int argc, char** argv) {
  using qor::Mat;
  armdrv::Driver drv(argc, argv);
  const int rows = 720, cols = 1280;
  armdrv::Frames in(rows, cols);
  const long px = in.pixels();
  const Mat ramp8u = ramp(rows, cols, CV_8UC1), ramp32f = ramp(rows, cols, CV_32FC1), mask = stripes(rows, cols);
  // Changes type between conversions, so the warm-up call of each region must absorb the
  // reallocation before counting starts.
  Mat d;
  // The byte count follows the wider side: here the float output, 1280 * 720 * 4 = 3686400, and in
  // the next region the float input.
  ARMDRV_REGION(drv, convert_8u_32f, px, "px", px * 4, [&] { ramp8u.convertTo(d, CV_32F); });
  ARMDRV_REGION(drv, convert_32f_8u, px, "px", px * 4, [&] { ramp32f.convertTo(d, CV_8U); });
  ARMDRV_REGION(drv, convert_8s_8u, px, "px", px, [&] { in.a(CV_8SC1).convertTo(d, CV_8U); });
  ARMDRV_REGION(drv, convert_16u_8u, px, "px", px * 2, [&] { in.a(CV_16UC1).convertTo(d, CV_8U); });
  ARMDRV_REGION(drv, convert_32s_8u, px, "px", px * 4, [&] { in.a(CV_32SC1).convertTo(d, CV_8U); });
  ARMDRV_REGION(drv, convert_16u_32f, px, "px", px * 4, [&] { in.a(CV_16UC1).convertTo(d, CV_32F); });
  ARMDRV_REGION(drv, convert_16s_32f, px, "px", px * 4, [&] { in.a(CV_16SC1).convertTo(d, CV_32F); });
  ARMDRV_REGION(drv, convert_32s_32f, px, "px", px * 4, [&] { in.a(CV_32SC1).convertTo(d, CV_32F); });
  ARMDRV_REGION(drv, convertscale_8u_32f, px, "px", px * 4, [&] { ramp8u.convertTo(d, CV_32F, 0.5, 3.0); });
  ARMDRV_REGION(drv, convertscale_32f_32f, px, "px", px * 4, [&] { ramp32f.convertTo(d, CV_32F, 0.5, 3.0); });

  // Each destination has its source's size and type, so the copies can write in place. dst8u
  // serves both the plain and the masked copy.
  Mat dst8u(rows, cols, CV_8UC1), dst16u(rows, cols, CV_16UC1), dst8uc3(rows, cols, CV_8UC3);
  ARMDRV_REGION(drv, copy_8uc1, px, "px", px, [&] { ramp8u.copyTo(dst8u); });
  ARMDRV_REGION(drv, copymask_8uc1, px, "px", px, [&] { ramp8u.copyTo(dst8u, mask); });
  ARMDRV_REGION(drv, copymask_16uc1, px, "px", px * 2, [&] { in.a(CV_16UC1).copyTo(dst16u, mask); });
  // One mask element governs all three channels of a pixel. The count is the full 2764800 bytes,
  // however many pixels the mask selects, and leaves out the mask's own bytes.
  ARMDRV_REGION(drv, copymask_8uc3, px, "px", px * 3, [&] { in.a(CV_8UC3).copyTo(dst8uc3, mask); });
  // A fill has no source frame, so the bytes are those of the destination.
  ARMDRV_REGION(drv, setto_8uc3, px, "px", px * 3, [&] { dst8uc3.setTo(qor::Scalar(10, 20, 30)); });
  ARMDRV_REGION(drv, settomask_8uc3, px, "px", px * 3, [&] { dst8uc3.setTo(qor::Scalar(10, 20, 30), mask); });
  return 0;
}
