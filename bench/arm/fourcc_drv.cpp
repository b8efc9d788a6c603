// Camera frame conversion to BGR: an NV21 1280x720 frame at its own size (rows read in place) and
// at 800x450 (sampled pairs gathered first).
#include <vector>

#include "drv.hpp"
#include "quv/fourcc/fourcc.hpp"

ARMPROF_REGION(nv21_bgr)
ARMPROF_REGION(nv21_bgr_800x450)

int main(int argc, char** argv) {
  armdrv::Driver drv(argc, argv);
  const int w = 1280, h = 720;
  const long px = long(w) * h;
  std::vector<unsigned char> luma(static_cast<size_t>(px)), chroma(static_cast<size_t>(px / 2));
  armdrv::fillRandom(luma.data(), luma.size(), 1);
  armdrv::fillRandom(chroma.data(), chroma.size(), 2);
  TLVLOFFSCREEN rec = {};
  rec.format = qor::FourccBuffer::NV21;
  rec.width = w;
  rec.height = h;
  rec.planes[0] = luma.data();
  rec.planes[1] = chroma.data();
  rec.pitches[0] = rec.pitches[1] = w;
  const qor::FourccBuffer frame(rec);
  qor::Mat bgr;
  ARMDRV_REGION(drv, nv21_bgr, px, "px", px * 3, [&] { qor::cvtToBGR(frame, bgr, qor::Size(w, h)); });
  const qor::Size small(800, 450);
  ARMDRV_REGION(drv, nv21_bgr_800x450, long(small.area()), "px", px * 3 / 2,
                [&] { qor::cvtToBGR(frame, bgr, small); });
  return 0;
}
