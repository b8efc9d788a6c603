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
  static void setBaseScores(QuadMap& m, const SbiScores& b) { m.baseScores_ = b; }

  // The running statistics, read and set only while no worker runs.
  struct Statistics {
    double innerSum, ringSum;
    int count;
    double innerMean, ringMean, margin;
  };
  static Statistics statistics(const QuadMap& m) {
    return {m.innerSum_, m.ringSum_, m.statCount_, m.innerMean_, m.ringMean_, m.adaptMargin_};
  }
  static void setStatistics(QuadMap& m, const Statistics& s) {
    m.innerSum_ = s.innerSum;
    m.ringSum_ = s.ringSum;
    m.statCount_ = s.count;
    m.innerMean_ = s.innerMean;
    m.ringMean_ = s.ringMean;
    m.adaptMargin_ = s.margin;
  }

  static KeyFramePtr matchAll(QuadMap& m, const SmallBlurryImage& patch, const qor::Quad& quad, double& best) {
    std::shared_lock<std::shared_mutex> lock(m.storeLock_);
    return m.matchAll(patch, quad, best);
  }

  // The workers: their records (null in the initial state), and a wait until both have ended.
  static std::shared_ptr<qor::thread_warper> adder(const QuadMap& m) { return m.adder_; }
  static std::shared_ptr<qor::thread_warper> selector(const QuadMap& m) { return m.selector_; }
  static void waitWorkers(QuadMap& m) { m.stopWorkers(); }
  static const qor::Mat& adderImage(const QuadMap& m) { return m.adderImage_; }
};

}  // namespace kst
