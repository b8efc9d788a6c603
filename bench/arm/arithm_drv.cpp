// Element-wise operations of every depth on a 1280x720 frame: the operations the benchmarks time.
#include "drv.hpp"
#include "frames.hpp"
#include "quv/core/core.hpp"

// Regions <op>_<depth>c1, one per operation and depth.
#define DEPTHS(X, op) \
  X(op, 8u, CV_8UC1) X(op, 8s, CV_8SC1) X(op, 16u, CV_16UC1) X(op, 16s, CV_16SC1) X(op, 32s, CV_32SC1) \
  X(op, 32f, CV_32FC1) X(op, 64f, CV_64FC1)
// Pastes the region name together, so (add, 8u) declares the marks of add_8uc1. The type goes
// unused, but DECLARE and MARK must take the same three arguments for DEPTHS to expand either.
#define DECLARE(op, d, t) ARMPROF_REGION(op##_##d##c1)
// Builds one Mark initializer; the trailing comma lets expansions stand side by side in an array.
// The pasted names must match those of DECLARE, or the marks are undeclared.
#define MARK(op, d, t) {#op "_" #d "c1", armprof_mark_##op##_##d##c1, armprof_mark_##op##_##d##c1##__memcpy, t},

DEPTHS(DECLARE, add)
DEPTHS(DECLARE, sub)
DEPTHS(DECLARE, absdiff)
DEPTHS(DECLARE, min)
DEPTHS(DECLARE, max)
DEPTHS(DECLARE, mulscale)
DEPTHS(DECLARE, cmpgt)
DEPTHS(DECLARE, addweighted)
DECLARE(and, 8u, CV_8UC1)
DECLARE(and, 32f, CV_32FC1)

namespace {

struct Mark {
  const char* name;
  void (*mark)();
  void (*baseline)();
  // Selects the input frames and sets the baseline's size: 921600 bytes for 8u, 7372800 for 64f.
  int type;
};

// Runs op(a, b, d) on the frames of each region's type.
template <size_t N, typename Op>
void regions(armdrv::Driver& drv, armdrv::Frames& in, const Mark (&marks)[N], Op op) {
  // Shared by all the marks. When the type changes, any reallocation falls in the warm-up call,
  // before the region's mark.
  qor::Mat d;
  // The operation holds references to both frames at once; this works because inserting into the
  // std::map behind Frames leaves earlier references valid.
  for (const Mark& m : marks)
    drv.region(m.name, m.mark, m.baseline, in.pixels(), "px", in.bytes(m.type),
               [&] { op(in.a(m.type), in.b(m.type), d); });
}

}  // namespace

// A filter matches substrings, so "add" also selects addweighted_8uc1, while "=add_8uc1" selects
// one region.
int main(int argc, char** argv) {
  using qor::Mat;
  armdrv::Driver drv(argc, argv);
  armdrv::Frames in(720, 1280);
  // The underscore in bitand_ is needed because bitand is an operator token in C++.
  const Mark add[] = {DEPTHS(MARK, add)}, sub[] = {DEPTHS(MARK, sub)}, absdiff[] = {DEPTHS(MARK, absdiff)},
             min[] = {DEPTHS(MARK, min)}, max[] = {DEPTHS(MARK, max)}, mul[] = {DEPTHS(MARK, mulscale)},
             cmp[] = {DEPTHS(MARK, cmpgt)}, addw[] = {DEPTHS(MARK, addweighted)},
             bitand_[] = {MARK(and, 8u, CV_8UC1) MARK(and, 32f, CV_32FC1)};
  regions(drv, in, add, [](const Mat& a, const Mat& b, Mat& d) { qor::add(a, b, d); });
  regions(drv, in, sub, [](const Mat& a, const Mat& b, Mat& d) { qor::subtract(a, b, d); });
  regions(drv, in, absdiff, [](const Mat& a, const Mat& b, Mat& d) { qor::absdiff(a, b, d); });
  regions(drv, in, min, [](const Mat& a, const Mat& b, Mat& d) { qor::min(a, b, d); });
  regions(drv, in, max, [](const Mat& a, const Mat& b, Mat& d) { qor::max(a, b, d); });
  regions(drv, in, mul, [](const Mat& a, const Mat& b, Mat& d) { qor::multiply(a, b, d, 2.0); });
  // The comparison ignores the second frame, yet regions() still requests it, so it is filled if
  // no earlier region did so.
  regions(drv, in, cmp, [](const Mat& a, const Mat&, Mat& d) { qor::compare(a, 100.0, d, qor::CMP_GT); });
  regions(drv, in, addw, [](const Mat& a, const Mat& b, Mat& d) { qor::addWeighted(a, 0.5, b, 0.25, 1.0, d); });
  regions(drv, in, bitand_, [](const Mat& a, const Mat& b, Mat& d) { qor::bitwise_and(a, b, d); });
  return 0;
}
