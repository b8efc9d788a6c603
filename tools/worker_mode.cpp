// The keyframe map's switch is a seam of the tracker, not of its exported interface: kst_eval is
// therefore linked with the tracker's static libraries (the objects of libkestrune.so), and its
// tracking calls are the exported C functions all the same.
#include "worker_mode.hpp"

#include "map.hpp"

namespace kstool {

void selectWorkers(bool synchronous) { kst::QuadMap::setSynchronousWorkers(synchronous); }

}  // namespace kstool
