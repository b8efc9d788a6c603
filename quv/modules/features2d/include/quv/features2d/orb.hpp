// ORB: oriented FAST keypoints on a scale pyramid with 32-byte binary descriptors; the sampling
// pattern and the 7x7 smoothing the descriptors read; descriptors without rotation on an image
// prepared once; and the measures detection applies on one level (disc table, orientation, Harris).
#pragma once

#include "quv/base/alloc.hpp"
#include "quv/base/types.hpp"
#include "quv/core/arr.hpp"
#include "quv/core/mat.hpp"
#include "quv/features2d/keypoint.hpp"

namespace qor {

enum OrbScoreType { HARRIS_SCORE = 0, FAST_SCORE = 1 };

// The learned pattern for 31 x 31 patches: 512 points as x, y pairs, point 2i and 2i + 1 forming
// test pair i; coordinates in -13..12.
extern const int orbPattern31[1024];

// A plain value record: every call reads the fields and keeps its working data to itself, so one
// record serves several threads at once. Descriptors are comparable only between records with the
// same patchSize and WTA_K.
struct ORB {
  // Stores the arguments as they are (note the order differs from the fields').
  ORB(int nfeatures, float scaleFactor, int nlevels, int edgeThreshold, int firstLevel, int WTA_K,
      int scoreType, int patchSize, int fastThreshold);

  // Keypoints wanted over all levels together.
  int nfeatures;
  int nlevels;
  // Keypoints closer than this to the edge of their level are dropped.
  int edgeThreshold;
  // The level at the input image's own scale.
  int firstLevel;
  // Points compared per descriptor element: 2, 3 or 4.
  int WTA_K;
  int fastThreshold;
  // Size ratio of neighbouring levels.
  float scaleFactor;
  // An OrbScoreType.
  int scoreType;
  // Diameter of the descriptor's patch and of the orientation disc.
  int patchSize;

  // With useProvidedKeypoints false, replaces keypoints with those detected on the pyramid of image
  // (8-bit, 1, 3 or 4 channels, colour as BGR) where mask (empty or CV_8UC1 of the image's size)
  // is non-zero; with it true, describes the given keypoints on the level of their octave and
  // returns those kept. The list comes back ordered by level, row i of descriptors (N x 32 CV_8U,
  // released when N is 0; noArray for none) belonging to keypoint i. An empty image gives an empty
  // list. Level sizes that do not fit the address range fail with ERR_BAD_ARGUMENT before anything
  // is allocated.
  void get(InArr image, InArr mask, KeyPointList& keypoints, OutArr descriptors,
           bool useProvidedKeypoints) const;

  // Appends (WTA_K 2) or sets (other WTA_K) the sampling pattern of patchSize and WTA_K: the same
  // points on every call. patchSize below 2 fails with ERR_BAD_ARGUMENT, WTA_K above 4 with
  // ERR_BAD_SIZE; WTA_K of 0 or less gives no points.
  void makePattern(qor::vector<Point>& pattern) const;

  // prepared = image bordered by the border width on every side (reflected, unsmoothed) with its
  // inner part smoothed; offsets = the pattern as byte offsets at the prepared image's row step.
  void prepareDesc(InArr image, OutArr prepared, qor::vector<int>& offsets) const;

  // n x 32 descriptors of integer points of the image prepared with this record, the pattern
  // unturned; status (optional, 1 x n, or an existing n x 1) is 1 where the point's whole
  // neighbourhood lies inside the input image and only those points are described. Points outside
  // the input image get zero bytes. The offsets must be this record's table for the prepared
  // image's row step (ERR_BAD_ARGUMENT otherwise).
  void getDesc(InArr prepared, const qor::vector<int>& offsets, const qor::vector<Point>& points,
               OutArr descriptors, OutArr status) const;
  // The same at the keypoints' positions rounded half away from zero.
  void getDesc(InArr prepared, const qor::vector<int>& offsets, const KeyPointList& keypoints,
               OutArr descriptors, OutArr status) const;

  // umax gets halfPatch + 2 entries: entry v (0 <= v <= halfPatch) is the half-width of row v of
  // the disc of radius halfPatch, made symmetric about the diagonal; the last entry is 0.
  // halfPatch must lie in 0..128 (ERR_BAD_ARGUMENT otherwise).
  static void computeUmax(qor::vector<int>& umax, int halfPatch);
};
#if UINTPTR_MAX == 0xFFFFFFFF
static_assert(sizeof(ORB) == 36, "nine 32-bit fields");
#endif

struct rBRIEF {
  // The 32 bytes at desc of kpt on an 8-bit one-channel image, the pattern (its first 512 points,
  // 384 for WTA_K 3) turned by kpt.angle. A centre outside the image gives zero bytes before
  // anything else is checked; a WTA_K other than 2, 3 or 4 then fails with ERR_BAD_SIZE. A turned
  // sample outside the buffer the image lies in gives zero bytes too; pattern coordinates beyond
  // +-32767 fail with ERR_BAD_ARGUMENT. Always writes 32 bytes; dsize is not read.
  static void computeDescriptor(const KeyPoint& kpt, const Mat& img, const Point* pattern, uchar* desc,
                                int dsize, int WTA_K);
};

// descriptors = n x dsize CV_8U zeros (kept in place when it already has that size and type),
// then row i = rBRIEF of keypoint i where the mask (empty, or one byte per keypoint) allows it.
// image must be CV_8U, dsize at least 32 and the pattern long enough for WTA_K (ERR_BAD_ARGUMENT).
void get_desc(const Mat& image, const KeyPointList& keypoints, Mat& descriptors,
              const qor::vector<Point>& pattern, int dsize, int WTA_K, InArr mask);

// The 7x7 integer smoothing (2, 7, 14, 18, 14, 7, 2) / 64 along each axis, rounded once at the end,
// of an 8-bit one-channel src into dst of src's size and type (ERR_BAD_ARGUMENT otherwise). src
// must have 3 pixels of its buffer on every side, which are read; dst may be src.
void gaussianBlur7x7_8u(const Mat& src, Mat& dst);

// The 32 bytes of pt on img (the inner part of a prepared image) at the byte offsets given: 512
// for WTA_K 2 and 4, 384 for WTA_K 3, each within the prepared image from every inner pixel. A pt
// outside img gives zero bytes before WTA_K is checked (ERR_BAD_SIZE unless 2, 3 or 4).
void get_orb_no_rotate(const Point& pt, const Mat& img, const int* offsets, uchar* desc, int dsize,
                       int WTA_K);

// Orientation in degrees, 0 <= angle < 360, of the intensity centroid of the disc of radius
// halfPatch (at most 128) around pt, with the row half-widths of umax (at least halfPatch + 1
// entries). The disc may reach outside the header into the buffer it lies in (a bordered level),
// never past that buffer: such a reach fails with ERR_BAD_ARGUMENT. A negative radius reads
// nothing and gives 0.
double icAngle(const Mat& image, int halfPatch, Point pt, const qor::vector<int>& umax);

// Replaces the response of every keypoint by the Harris measure of the blockSize x blockSize
// window around its rounded position, from 3x3 Sobel derivatives. The image is CV_8U and
// blockSize * blockSize at most 2048; every window and its one-pixel rim must lie in the buffer
// the header lies in, and every position must be finite (ERR_BAD_ARGUMENT otherwise, with no
// response changed).
void calcHarrisScore(const Mat& img, KeyPointList& pts, int blockSize, float k);

}  // namespace qor
