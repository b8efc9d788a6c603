// The keyframe map: life cycle, the store with its eviction, and the pair distances.
#include "map.hpp"

#include <cfloat>
#include <cstring>

#include "parameters.hpp"
#include "quv/base/error.hpp"

namespace kst {

typedef std::unique_lock<std::shared_mutex> WriteLock;
typedef std::shared_lock<std::shared_mutex> ReadLock;

QuadMap::QuadMap()
    : innerSum_(0),
      ringSum_(0),
      statCount_(0),
      innerMean_(0),
      ringMean_(0),
      ringWeight_(1.0),
      adaptMargin_(0),
      featureWeight_(0),
      refMode_(REF_BOTH),
      lowContrast_(false) {
  static_assert(std::atomic<double>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
                "whole values without a lock");
  reset();
}

QuadMap::~QuadMap() { stopWorkers(); }

void QuadMap::stopWorkers() {
  if (adder_) {
    adder_->join();
    adder_.reset();
  }
  if (selector_) {
    selector_->join();
    selector_.reset();
  }
}

void QuadMap::reset() {
  stopWorkers();
  WriteLock lock(storeLock_);
  keyframes_.clear();
  statCount_ = 0;
  refMode_.store(REF_BOTH, std::memory_order_release);
  featureWeight_.store(opt.map.score_threshold, std::memory_order_release);
  innerSum_ = ringSum_ = innerMean_ = ringMean_ = adaptMargin_ = 0.0;
  lowContrast_ = false;
  // Appending never reallocates while the target lasts.
  keyframes_.reserve(size_t(std::max(opt.map.max_kf, 0)));
}

bool QuadMap::init(const qor::Mat& image, const qor::Quad& quad, bool lowContrast) {
  lowContrast_ = lowContrast;
  const KeyFramePtr previous = currentKeyFrame();
  const KeyFramePtr previousReference = reference_;
  try {
    if (!addKeyFrameImpl(image, quad)) return false;
    reference_ = keyframes_[0];
    initScores(image, quad);
  } catch (...) {
    // A target that could not be started leaves the map as reset left it.
    {
      WriteLock lock(storeLock_);
      keyframes_.clear();
    }
    {
      WriteLock lock(currentLock_);
      current_ = previous;
    }
    reference_ = previousReference;
    throw;
  }
  return true;
}

bool QuadMap::addKeyFrameImpl(const qor::Mat& image, const qor::Quad& quad) {
  const int n = int(keyframes_.size());
  KeyFramePtr kf;
  if (n < opt.map.max_kf) {
    kf = KeyFramePtr::make();
    kf->isFirst = n == 0;
  } else {
    const int idx = evictionCandidate();
    QOR_Invariant(idx >=0 && idx < opt.map.max_kf-1);
    kf = evict(idx);
  }
  if (!kf->make(image, quad, lowContrast_, refMode())) return false;
  storeKeyFrame(kf);
  return true;
}

int QuadMap::evictionCandidate() const {
  // The most redundant keyframe goes: the smallest sum of distances to the others, among all
  // but the oldest fixed ones, the newest one and the current one.
  const int m = opt.map.max_kf;
  const KeyFramePtr cur = currentKeyFrame();
  int idx = -1;
  double best = DBL_MAX;
  for (int i = std::max(opt.map.fixed_kf, 0); i <= m - 2; ++i) {
    if (keyframes_[size_t(i)] == cur) continue;
    const double* row = pairDist_.ptr<double>(i);
    double cost = 0;
    for (int j = 0; j < m; ++j)
      if (j != i) cost += row[j];
    if (cost < best) {
      best = cost;
      idx = i;
    }
  }
  return idx;
}

KeyFramePtr QuadMap::evict(int idx) {
  // Rows, then columns, after idx move up and left by one.
  const int m = opt.map.max_kf;
  std::memmove(pairDist_.ptr(idx), pairDist_.ptr(idx + 1), pairDist_.step * size_t(m - 1 - idx));
  for (int y = 0; y < m; ++y) {
    double* row = pairDist_.ptr<double>(y);
    std::memmove(row + idx, row + idx + 1, sizeof(double) * size_t(m - 1 - idx));
  }
  KeyFramePtr evicted;
  {
    WriteLock lock(storeLock_);
    evicted = std::move(keyframes_[size_t(idx)]);
    keyframes_.erase(keyframes_.begin() + idx);
  }
  // The record is refilled only when nobody else still reads it.
  if (evicted.unique()) return evicted;
  evicted.release();
  return KeyFramePtr::make();
}

void QuadMap::storeKeyFrame(const KeyFramePtr& kf) {
  appendKeyFrame(kf);
  updateStatistics(kf->blurPatch, kf);
  WriteLock lock(currentLock_);
  current_ = kf;
}

void QuadMap::appendKeyFrame(const KeyFramePtr& kf) {
  // The distances come first: a failure then leaves no stored keyframe without its row. The
  // append itself fits in the room reserved for the target.
  const int k = int(keyframes_.size());
  writePairDistances(k, kf->simPatch);
  WriteLock lock(storeLock_);
  keyframes_.push_back(kf);
}

void QuadMap::updatePairDistances(int k) {
  QOR_Invariant(k >= 0 && size_t(k) < keyframes_.size());
  writePairDistances(k, keyframes_[size_t(k)]->simPatch);
}

void QuadMap::writePairDistances(int k, const SmallBlurryImage& patch) {
  const int m = opt.map.max_kf;
  QOR_Invariant(k >= 0 && k < m && size_t(k) <= keyframes_.size());
  pairDist_.create(m, m, CV_64F);
  for (int j = 0; j < int(keyframes_.size()); ++j) {
    if (j == k) continue;
    const double d = sbiSAD(keyframes_[size_t(j)]->simPatch, patch);
    pairDist_.at<double>(j, k) = d;
    pairDist_.at<double>(k, j) = d;
  }
}

KeyFramePtr QuadMap::currentKeyFrame() const {
  ReadLock lock(currentLock_);
  return current_;
}

int QuadMap::size() const {
  ReadLock lock(storeLock_);
  return int(keyframes_.size());
}

KeyFramePtr QuadMap::keyFrameAt(int i) const {
  ReadLock lock(storeLock_);
  return i >= 0 && size_t(i) < keyframes_.size() ? keyframes_[size_t(i)] : KeyFramePtr();
}

}  // namespace kst
