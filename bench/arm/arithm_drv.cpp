// Element-wise operations on a 1280x720 frame.
#include "drv.hpp"
#include "quv/core/core.hpp"

ARMPROF_REGION(add_8uc1)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const int rows = 720, cols = 1280;
  const long px = long(rows) * cols;
  qor::Mat a(rows, cols, CV_8UC1), b(rows, cols, CV_8UC1), d;
  armdrv::fillRandom(a.data, a.total(), 1);
  armdrv::fillRandom(b.data, b.total(), 2);
  ARMDRV_REGION(drv, add_8uc1, px, "px", px, [&] { qor::add(a, b, d); });
  return 0;
}
