// The keyframe map: a store of at most opt.map.max_kf keyframes of the target with the current
// keyframe that tracking works against, the distances between stored keyframes that decide
// eviction, and the scores of image regions against keyframes with the reference scores that
// make them ratios.
//
// Threads: the engine thread, and the keyframe workers. currentLock_ guards current_; readers
// copy the handle under it. storeLock_ guards the store. Where both are held, storeLock_ is
// taken first. The adding path (addKeyFrameImpl, the pair distances, the candidate images and
// the statistics) runs on one thread at a time: reset stops the workers before the engine adds.
// The adaptive values (reference mode, reference scores, ring and feature weights) are written
// by the adding path and read anywhere, each as a whole value.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "keyframe.hpp"
#include "quad.hpp"
#include "quv/base/alloc.hpp"
#include "quv/base/thread_pthread.hpp"
#include "quv/core/mat.hpp"
#include "smallburryimage.hpp"

namespace kst {

// Distances of a region against a keyframe, lower is more alike: the inner square (0) and the
// border ring (1), then the outline. The defaults stand for a region not scored.
struct SbiScores {
  double zmsad0 = 100.0;
  double sad0 = 100.0;
  double cross0 = 5000.0;
  double edge0 = 1.0;
  double zmsad1 = 100.0;
  double sad1 = 100.0;
  double cross1 = 5000.0;
  double edge1 = 1.0;
  double outline = 1.0;
};

// Per kind of score, the better of the two regions' ratios to the reference.
struct SbiRatios {
  double zmsad;
  double sad;
  double cross;
  double edge;
};

// Which regions the per-frame scores use.
enum RefMode { REF_BOTH = -1, REF_INNER = 0, REF_RING = 1 };

class QuadMap {
 public:
  // Holds currentLock_ for reading while in scope, with a counted copy of the current keyframe
  // (null before the first one). compareToKeyFrame runs inside such a hold.
  class CurrentHold {
   public:
    explicit CurrentHold(const QuadMap& map) : lock_(map.currentLock_), keyframe_(map.current_) {}
    const KeyFramePtr& keyframe() const { return keyframe_; }

   private:
    std::shared_lock<std::shared_mutex> lock_;
    KeyFramePtr keyframe_;
  };

  QuadMap();
  // Stops the workers first.
  ~QuadMap();
  QuadMap(const QuadMap&) = delete;
  QuadMap& operator=(const QuadMap&) = delete;

  // Empties the map for a new target: the workers are stopped, the store and the statistics
  // cleared. The current and reference keyframes, the pair distances, the reference scores and
  // the ring weight stay.
  void reset();
  // The first keyframe of a target, made from the work image and the quadrilateral in it, becomes
  // the reference and the reference scores are measured. lowContrast is the locator's flag. On a
  // rejection false, nothing changed; on a failure the store is emptied and the current and
  // reference keyframes and scores are as before.
  bool init(const qor::Mat& image, const qor::Quad& quad, bool lowContrast);
  // Makes a keyframe and appends it, evicting one first when the store is full; it becomes the
  // current keyframe. False when the keyframe is rejected.
  bool addKeyFrameImpl(const qor::Mat& image, const qor::Quad& quad);
  // Row and column k of the pair distances.
  void updatePairDistances(int k);

  // A counted copy of the current keyframe, taken under its lock.
  KeyFramePtr currentKeyFrame() const;
  KeyFramePtr referenceKeyFrame() const { return reference_; }
  // The number of stored keyframes and a counted copy of one, taken under the store's lock.
  int size() const;
  KeyFramePtr keyFrameAt(int i) const;

  // Scores of one to three candidate quadrilaterals of the work image against the current
  // keyframe, inside a CurrentHold: scores gets one record per candidate; the index of the best
  // candidate is returned (-1 for no candidates). outlineOnly scores the outline alone and the
  // rest for the best candidate only.
  int compareToKeyFrame(const qor::Mat& image, const qor::Quad* quads, int count, qor::vector<SbiScores>& scores,
                        bool outlineOnly);
  // The inner (s0) and ring (s1) edge scores of quad's region against the current keyframe, by
  // the reference mode (1.0 for a region not scored).
  void scoreCurrent(const qor::Mat& image, const qor::Quad& quad, double& s0, double& s1);
  // The zero-mean SAD and SAD slots, by the reference mode, of the region that the last
  // scoreCurrent prepared.
  SbiScores scoreCurrentBorder();
  // Ratios to the reference scores: edge scores x (inner) and y (ring); the smallest of the SAD,
  // cross and edge ratios; per region the worse of the two SAD ratios, then the better region.
  double ratioA(double x, double y) const;
  double ratioB(const SbiScores& r) const;
  double ratioC(const SbiScores& r) const;
  // The same against reference scores R taken once (refScores()), so that one frame's scores
  // share one reference whatever the adder publishes meanwhile.
  static double ratioA(const SbiScores& R, double x, double y);
  static double ratioB(const SbiScores& R, const SbiScores& r);
  static double ratioC(const SbiScores& R, const SbiScores& r);
  SbiRatios ratios(const SbiScores& r) const;

  // All nine scores of quad's region of image against keyframe kf; the region's images stay
  // prepared for compareImages.
  void buildImageSet(const qor::Mat& image, const qor::Quad& quad, const KeyFramePtr& kf, SbiScores& r);
  void compareImages(const KeyFramePtr& kf, SbiScores& r);
  // The reference scores of a new target: the reference keyframe against 40 slightly shifted
  // copies of its quadrilateral, drawn from qor::theRNG().
  void initScores(const qor::Mat& image, const qor::Quad& quad);
  enum { kReferenceShifts = 40 };
  // The shifted copies: all eight coordinates moved together by a vector of length perimeter / 48.
  static void shiftedQuads(const qor::Quad& quad, qor::Quad out[kReferenceShifts]);
  // The reference scores from the mean scores of the shifted copies: the SAD slots within
  // opt.map.score_min and opt.map.score_max, the cross slots at most score_max squared; cross
  // and edge slots that measure (nearly) 0 raised to 1.0 and 0.01.
  static SbiScores referenceFromMean(const SbiScores& mean);

  // Requests of the engine thread, which holds no map lock here: consider the frame as a new
  // keyframe, and choose the current keyframe for the next frame (an all-zero quad when the
  // target is lost compares the whole image). Each copies the image and starts its worker, or is
  // dropped while the previous worker of its kind still runs; a request that cannot be started
  // is dropped too. Neither changes the caller's pending code.
  void addKeyFrameAsync(const qor::Mat& image, const qor::Quad& quad);
  void selectKeyFrameAsync(const qor::Mat& image, const qor::Quad& quad);
  // The stored keyframe whose similarity thumbnail is closest to quad's region of image, and the
  // one whose whole-image thumbnail is closest to image's; null for an empty store. Ties keep
  // the earlier keyframe.
  KeyFramePtr selectNearQuad(const qor::Mat& image, const qor::Quad& quad) const;
  KeyFramePtr selectAny(const qor::Mat& image) const;

  // The adding path (the adder, or init on the engine thread while no worker runs).
  // Whether quad's region of image adds a view worth a keyframe: it must look like the
  // reference and not repeat the stored keyframe most like it.
  bool checkNewKeyFrame(const qor::Mat& image, const qor::Quad& quad);
  // Counts the zero-mean SADs of patch (with sums) against every stored keyframe but skip, then
  // derives the feature weight, the reference mode, the reference scores and the margin.
  void updateStatistics(const BorderImageStats& patch, const KeyFramePtr& skip);
  // The feature weight for the flow, from the statistics and the current keyframe.
  double statThreshold() const;
  void updateReferenceMode();

  // What the novelty check weighs: the closest stored keyframe's patch distance (or scale
  // difference) v and its share q of the reference's zero-mean SADs, the corner-angle and side
  // distances to that keyframe, the margin s, the ratios against that keyframe (xK) and the
  // reference (xR), z = xR.zmsad and d = the best of xR's other ratios less s / 2.
  struct Novelty {
    double v, q, shp, scl, s, z, d;
    SbiRatios xK, xR;
  };
  static bool nearReference(const Novelty& n);
  static bool worthAdding(const Novelty& n, bool near);

  // Seams for tests and tools, never set by the library. The synchronous mode runs each task
  // body inline at its request with the same code and locks. The hook sees every body's start
  // and end, and the selector's moment between its choice and its publication.
  enum WorkerKind { WORKER_ADDER, WORKER_SELECTOR };
  enum WorkerPoint { WORKER_ENTER, WORKER_PUBLISH, WORKER_LEAVE };
  typedef void (*WorkerHook)(WorkerKind kind, WorkerPoint point, void* user);
  static void setSynchronousWorkers(bool on);
  static void setWorkerHook(WorkerHook hook, void* user);

  // The adaptive values.
  int refMode() const { return refMode_.load(std::memory_order_acquire); }
  double ringWeight() const { return ringWeight_.load(std::memory_order_acquire); }
  double featureWeight() const { return featureWeight_.load(std::memory_order_acquire); }
  SbiScores refScores() const;
  const SbiScores& baseScores() const { return baseScores_; }

  // Joins the keyframe workers that run and drops them; the engine's destructor calls it before
  // any of its members goes.
  void stopWorkers();

 private:
  friend struct QuadMapAccess;

  // The store index to evict from a full store, -1 for none.
  int evictionCandidate() const;
  // Removes entry idx and its pair distances; returns its record when nobody else holds it, else
  // a new one.
  KeyFramePtr evict(int idx);
  // Appends a made keyframe with its pair distances, counts it in the statistics and makes it
  // current.
  void storeKeyFrame(const KeyFramePtr& kf);
  // The append with its pair distances alone.
  void appendKeyFrame(const KeyFramePtr& kf);
  void publishRefScores(const SbiScores& r);
  // Row and column k of the pair distances for a keyframe with this similarity thumbnail, against
  // the stored keyframes other than k.
  void writePairDistances(int k, const SmallBlurryImage& patch);

  // Both requests: the worker of this kind, its image and its body.
  void request(WorkerKind kind, const qor::Mat& image, const qor::Quad& quad);
  static void addKeyFrameTask(void* task);
  static void selectKeyFrameWorker(void* task);
  // The stored keyframe whose thumbnail of this kind is closest to patch, the first of equal
  // distances; the store's lock held for reading.
  KeyFramePtr closest(const SmallBlurryImage& patch, SmallBlurryImage KeyFrame::*thumbnail) const;
  // The stored keyframe most like the candidate of this similarity thumbnail, among those of
  // quad's scale within a quarter, else the one closest in scale; best gets its patch distance,
  // its scale difference, or 100000.0 for an empty store. The store's lock held for reading.
  KeyFramePtr matchAll(const SmallBlurryImage& patch, const qor::Quad& quad, double& best) const;

  mutable std::shared_mutex currentLock_;
  qor::vector<KeyFramePtr> keyframes_;
  KeyFramePtr current_;
  KeyFramePtr reference_;
  std::shared_ptr<qor::thread_warper> adder_;
  std::shared_ptr<qor::thread_warper> selector_;
  // Each worker's copy of its request's image, written only while no worker of its kind runs;
  // released with the map, after the joins, through the allocator that made it.
  qor::Mat adderImage_, selectorImage_;
  mutable std::shared_mutex storeLock_;
  qor::Mat pairDist_;
  BorderImageStats candPatch_, candDeriv_;
  BorderImageStats verifyPatch_[3], verifyDeriv_[3];
  // refScores_ is read by any thread under refLock_; baseScores_ belongs to the adding path.
  mutable std::mutex refLock_;
  SbiScores refScores_;
  SbiScores baseScores_;
  double innerSum_, ringSum_;
  int statCount_;
  double innerMean_, ringMean_;
  std::atomic<double> ringWeight_;
  double adaptMargin_;
  std::atomic<double> featureWeight_;
  std::atomic<int> refMode_;
  // The locator's contrast flag of the target being started.
  bool lowContrast_;
};

}  // namespace kst
