// Norms of a 1280x720 frame, Hamming distances of 32-byte descriptors and batch distances, as the
// statistics and Hamming benchmarks time them.
#include "drv.hpp"
#include "frames.hpp"
#include "quv/core/core.hpp"
#include "quv/core/stat.hpp"
#include "quv/core/stat_kernels.hpp"

// Runs the norms over whole frames first, then the descriptor distances from a single pair up to
// full query-by-train batches. Norm and single-pair results are added to one sum that is printed
// at the end, while the batch regions write to matrices and a vector shared between them. Items
// are pixels or descriptor pairs, so a region's cost can be read per unit of work.
ARMPROF_REGION(norm_l2_32fc1)
ARMPROF_REGION(norm_l1_32fc1)
ARMPROF_REGION(norm_inf_32fc1)
ARMPROF_REGION(norm_l2_8uc1)
ARMPROF_REGION(norm_l1_8uc1)
ARMPROF_REGION(norm_inf_8uc1)
ARMPROF_REGION(normdiff_l2_32fc1)
ARMPROF_REGION(normdiff_l1_8uc1)
ARMPROF_REGION(norm_hamming_rows)
ARMPROF_REGION(normhamming_32b)
ARMPROF_REGION(batchdisthamming_1000)
ARMPROF_REGION(batchdistance_hamming)
ARMPROF_REGION(batchdistance_hamming_crosscheck)
ARMPROF_REGION(batchdistance_l2_32f)
ARMPROF_REGION(batchdistance_l2_32f_k2)

int main(int argc, char** argv) {
  using qor::Mat;
  armdrv::Driver drv(argc, argv);
  armdrv::Frames in(720, 1280);
  const long px = in.pixels();
  // Uses every norm's result so the calls cannot be dropped. The total depends on which regions
  // run and how often, so it is not a value to check against.
  double sink = 0;
  ARMDRV_REGION(drv, norm_l2_32fc1, px, "px", px * 4, [&] { sink += qor::norm(in.a(CV_32FC1), qor::NORM_L2); });
  ARMDRV_REGION(drv, norm_l1_32fc1, px, "px", px * 4, [&] { sink += qor::norm(in.a(CV_32FC1), qor::NORM_L1); });
  ARMDRV_REGION(drv, norm_inf_32fc1, px, "px", px * 4, [&] { sink += qor::norm(in.a(CV_32FC1), qor::NORM_INF); });
  ARMDRV_REGION(drv, norm_l2_8uc1, px, "px", px, [&] { sink += qor::norm(in.a(CV_8UC1), qor::NORM_L2); });
  ARMDRV_REGION(drv, norm_l1_8uc1, px, "px", px, [&] { sink += qor::norm(in.a(CV_8UC1), qor::NORM_L1); });
  ARMDRV_REGION(drv, norm_inf_8uc1, px, "px", px, [&] { sink += qor::norm(in.a(CV_8UC1), qor::NORM_INF); });
  // Two frames are read here, but the byte count is that of one: px * 4.
  ARMDRV_REGION(drv, normdiff_l2_32fc1, px, "px", px * 4,
                [&] { sink += qor::norm(in.a(CV_32FC1), in.b(CV_32FC1), qor::NORM_L2); });
  ARMDRV_REGION(drv, normdiff_l1_8uc1, px, "px", px,
                [&] { sink += qor::norm(in.a(CV_8UC1), in.b(CV_8UC1), qor::NORM_L1); });

  // Descriptors: 1000 query and 1000 train rows of 32 bytes; float descriptors of 32 values. A batch
  // distance's baseline copies the bytes its comparisons read (pairs x descriptor bytes).
  const int n = 1000, bytes = 32;
  const Mat q = armdrv::randomFrame(n, bytes, CV_8UC1, 3), t = armdrv::randomFrame(n, bytes, CV_8UC1, 4);
  const Mat qf = armdrv::randomFrame(250, 32, CV_32FC1, 5), tf = armdrv::randomFrame(250, 32, CV_32FC1, 6);
  Mat dist, idx;
  // One int per train row. batchDistHamming takes its output as a uchar pointer, hence the cast
  // below.
  std::vector<int> distances(n);
  // Builds two row headers and goes through the general norm call; the next region compares the
  // same 32 bytes through raw pointers, so the difference is the overhead of the wrapping.
  ARMDRV_REGION(drv, norm_hamming_rows, 1, "pair", bytes,
                [&] { sink += qor::norm(q.row(0), t.row(0), qor::NORM_HAMMING); });
  ARMDRV_REGION(drv, normhamming_32b, 1, "pair", bytes, [&] { sink += qor::normHamming(q.data, t.data, bytes); });
  // One query row against all 1000 train rows. The first bytes argument is the train row step,
  // which holds only while t's rows are stored without padding.
  ARMDRV_REGION(drv, batchdisthamming_1000, n, "pair", long(n) * bytes, [&] {
    qor::batchDistHamming(q.data, t.data, bytes, n, bytes, reinterpret_cast<qor::uchar*>(distances.data()), nullptr);
  });
  // 1000 * 1000 = 1,000,000 pairs of 32 bytes give 32,000,000 bytes, which fits a 32-bit long.
  ARMDRV_REGION(drv, batchdistance_hamming, long(n) * n, "pair", long(n) * n * bytes, [&] {
    qor::batchDistance(q, t, dist, CV_32S, idx, qor::NORM_HAMMING, 1, qor::noArray(), 0, false);
  });
  // Differs from the region above only in the last argument. The pair count is unchanged, so extra
  // work for the cross-check shows up as a higher cost per pair.
  ARMDRV_REGION(drv, batchdistance_hamming_crosscheck, long(n) * n, "pair", long(n) * n * bytes, [&] {
    qor::batchDistance(q, t, dist, CV_32S, idx, qor::NORM_HAMMING, 1, qor::noArray(), 0, true);
  });
  // 62,500 pairs of 32 floats, 128 bytes each, make 8,000,000 bytes.
  ARMDRV_REGION(drv, batchdistance_l2_32f, 250L * 250, "pair", 250L * 250 * 32 * 4, [&] {
    qor::batchDistance(qf, tf, dist, CV_32F, idx, qor::NORM_L2, 1, qor::noArray(), 0, false);
  });
  // Same pairs with two neighbours kept per query instead of one, which isolates the cost of the
  // larger K.
  ARMDRV_REGION(drv, batchdistance_l2_32f_k2, 250L * 250, "pair", 250L * 250 * 32 * 4, [&] {
    qor::batchDistance(qf, tf, dist, CV_32F, idx, qor::NORM_L2, 2, qor::noArray(), 0, false);
  });
  std::printf("sum of norms %g\n", sink);
  return 0;
}
