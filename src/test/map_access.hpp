// The map's private state, for its tests.
#pragma once

#include <mutex>
#include <shared_mutex>

#include "map.hpp"

namespace kst {

struct QuadMapAccess {
  static qor::Mat& pairDist(QuadMap& m) { return m.pairDist_; }
  static qor::vector<KeyFramePtr>& store(QuadMap& m) { return m.keyframes_; }
  static void setCurrent(QuadMap& m, const KeyFramePtr& kf) {
    std::unique_lock<std::shared_mutex> lock(m.currentLock_);
    m.current_ = kf;
  }
  static void setRefScores(QuadMap& m, const SbiScores& r) { m.publishRefScores(r); }
  static void setRefMode(QuadMap& m, int mode) { m.refMode_.store(mode); }
  static void setRingWeight(QuadMap& m, double w) { m.ringWeight_.store(w); }
};

}  // namespace kst
