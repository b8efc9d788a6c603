/*
 * Describes points without rotation, from an image that is bordered and blurred once. prepareDesc
 * makes that image and turns the pattern into memory offsets; getDesc checks that the two fit
 * together and has get_orb_no_rotate fill one descriptor row per point. The offsets contain the
 * image's row step, so they hold only for a prepared image with that step and for the same ORB
 * settings.
 */
#include <climits>
#include <cstdint>
#include <cstring>

#include "orb_codes.hpp"
#include "orb_levels.hpp"
#include "quv/base/error.hpp"
#include "quv/base/saturate.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/imgproc/border.hpp"

namespace qor {

namespace {

// Matrices hold at most this many bytes.
const int64_t kMaxMatBytes = int64_t(INT_MAX) - 7;

// Every entry is y * step + x with |x| and |y| at most b: one sample of a pattern point within b.
bool offsetsWithin(const qor::vector<int>& offsets, int64_t step, int64_t b) {
  for (int o : offsets) {
    const int64_t v = o + b;
    // Adding b moves x from -b .. b to 0 .. 2b, so a division rounded down yields the row; the
    // negative branch is needed because C++ division truncates toward zero. With step 100 and b
    // 20, offset -205 gives v = -185, y = -284 / 100 = -2 and x = -5.
    const int64_t y = (v >= 0 ? v : v - step + 1) / step, x = o - y * step;
    if (x < -b || x > b || y < -b || y > b) return false;
  }
  return true;
}

}  // namespace

void get_orb_no_rotate(const Point& pt, const Mat& img, const int* offsets, uchar* desc, int, int WTA_K) {
  // Tested before WTA_K, so a centre outside yields zero bytes and no error whatever WTA_K is.
  if (pt.x < 0 || pt.x >= img.cols || pt.y < 0 || pt.y >= img.rows) {
    std::memset(desc, 0, orb::kDescBytes);
    return;
  }
  if (!orb::validWtaK(WTA_K)) QOR_Error(ERR_BAD_SIZE, "Wrong WTA_K. It can be only 2, 3 or 4.");
  alignas(16) uchar samples[orb::kMaxSamples];
  // The samples may lie outside img itself: getDesc passes a view whose surrounding border belongs
  // to the same buffer.
  orb::gather(img.ptr(pt.y) + size_t(pt.x) * img.elemSize(), offsets, orb::sampleCount(WTA_K), samples);
  orb::combine(samples, WTA_K, desc);
}

void ORB::prepareDesc(InArr image, OutArr _prepared, qor::vector<int>& offsets) const {
  if (patchSize < 2) QOR_Error(ERR_BAD_ARGUMENT, "patch_size >= 2");
  qor::vector<Point> pattern;
  makePattern(pattern);
  const Mat src = image.getMat();
  if (src.empty()) {
    _prepared.release();
    offsets.clear();
    return;
  }
  if (src.type() != CV_8UC1) QOR_Error(ERR_BAD_ARGUMENT, "image.type() == CV_8UC1");
  const int64_t b = orb::borderWidth(*this);
  const int64_t rows = src.rows + 2 * b, cols = src.cols + 2 * b;
  // The sides are tested first, which keeps their 64-bit product from overflowing.
  if (rows > INT_MAX || cols > INT_MAX || rows * cols > kMaxMatBytes)
    QOR_Error(ERR_BAD_ARGUMENT, "A prepared image of %lld x %lld pixels is more than a matrix holds",
              (long long)cols, (long long)rows);

  _prepared.create(int(rows), int(cols), src.type());
  Mat prepared = _prepared.getMat();
  // BORDER_ISOLATED mirrors src at its own edges even when src is a view into a larger image.
  copyMakeBorder(src, prepared, int(b), int(b), int(b), int(b), BORDER_REFLECT_101 | BORDER_ISOLATED,
                 Scalar());
  // A view sharing prepared's pixels, so the blur writes in place and the border keeps its
  // unblurred values.
  Mat inner(prepared, Rect(int(b), int(b), src.cols, src.rows));
  gaussianBlur7x7_8u(inner, inner);

  // |x|, |y| <= patchSize / 2 < b, so every entry lies inside the prepared image's span.
  offsets.resize(pattern.size());
  const int64_t step = int64_t(prepared.step);
  // With step 680, the point (3, -2) becomes -1357.
  for (size_t j = 0; j < pattern.size(); ++j) offsets[j] = int(pattern[j].y * step + pattern[j].x);
}

void ORB::getDesc(InArr _prepared, const qor::vector<int>& offsets, const qor::vector<Point>& points,
                  OutArr _descriptors, OutArr _status) const {
  if (patchSize < 2 || !_descriptors.needed())
    QOR_Error(ERR_BAD_ARGUMENT, "patch_size >= 2 && _descriptors.needed()");
  if (points.size() > size_t(INT_MAX))
    QOR_Error(ERR_BAD_ARGUMENT, "%zu points are more than a matrix holds", points.size());
  const int n = int(points.size());
  const bool wantStatus = _status.needed();
  const Mat prepared = _prepared.getMat();
  const int64_t b = orb::borderWidth(*this);
  // Exactly twice the border passes: the inner image is then empty in that direction and no point
  // lies inside.
  if (!prepared.empty() && (prepared.cols < 2 * b || prepared.rows < 2 * b))
    QOR_Error(ERR_BAD_ARGUMENT, "A prepared image of %d x %d is narrower than twice the border %lld",
              prepared.cols, prepared.rows, (long long)b);
  // Checked for any WTA_K that can be described; another one fails at its first point inside.
  if (!prepared.empty() && orb::validWtaK(WTA_K) &&
      (offsets.size() != size_t(orb::sampleCount(WTA_K)) ||
       !offsetsWithin(offsets, int64_t(prepared.step), b)))
    QOR_Error(ERR_BAD_ARGUMENT,
              "The offsets are not a table of %d samples within %lld of the centre at step %zu",
              orb::sampleCount(WTA_K), (long long)b, prepared.step);

  // A status output that cannot take n elements is refused before anything is written.
  if (wantStatus && _status.fixedSize() && _status.total() != size_t(n))
    QOR_Error(ERR_BAD_ARGUMENT, "status.total() == keypoints.size()");

  _descriptors.create(n, orb::kDescBytes, CV_8U);
  Mat descriptors = _descriptors.getMat();
  Mat status;
  if (wantStatus) {
    _status.create(1, n, CV_8U, -1, true);
    status = _status.getMat();
  }
  // Points skipped below keep these zero rows.
  for (int i = 0; i < n; ++i) std::memset(descriptors.ptr(i), 0, orb::kDescBytes);

  // An empty prepared image has no inner pixels: every point lies outside.
  const int W = prepared.empty() ? 0 : int(prepared.cols - 2 * b),
            H = prepared.empty() ? 0 : int(prepared.rows - 2 * b);
  const Mat inner = prepared.empty() ? Mat() : Mat(prepared, Rect(int(b), int(b), W, H));
  for (int i = 0; i < n; ++i) {
    const Point& pt = points[size_t(i)];
    if (wantStatus) {
      // Asking for a status also narrows what is described: a point must then keep b pixels from
      // the inner edges, for W = 100 and b = 20 an x of 20 .. 79. Without a status, any centre in
      // the inner image is described, with samples reaching into the mirrored border.
      const bool whole = pt.x >= b && pt.x < W - b && pt.y >= b && pt.y < H - b;
      // Indexing through cols serves a status laid out as a row or as a column: for i = 3 of 5 it
      // hits row 0, column 3 or row 3, column 0.
      status.ptr(i / status.cols)[i % status.cols] = whole ? 1 : 0;
      if (!whole) continue;
    }
    get_orb_no_rotate(pt, inner, offsets.data(), descriptors.ptr(i), orb::kDescBytes, WTA_K);
  }
}

// Uses just the keypoints' positions, rounded with halves away from zero, so x = 2.5 becomes 3;
// row i still belongs to keypoint i.
void ORB::getDesc(InArr prepared, const qor::vector<int>& offsets, const KeyPointList& keypoints,
                  OutArr descriptors, OutArr status) const {
  qor::vector<Point> points(keypoints.size());
  for (size_t i = 0; i < keypoints.size(); ++i)
    points[i] = Point(roundHalfAway(keypoints[i].pt.x), roundHalfAway(keypoints[i].pt.y));
  getDesc(prepared, offsets, points, descriptors, status);
}

}  // namespace qor
