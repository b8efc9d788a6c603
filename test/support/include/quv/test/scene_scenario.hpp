// The evaluation scenarios as data, and a scene that renders any frame of one of them on its own,
// at any size and in any layout, with its ground truth. Deterministic for a seed: the same bytes
// in every build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quv/test/scene_camera.hpp"
#include "quv/test/scene_frame.hpp"
#include "quv/test/scene_render.hpp"
#include "quv/test/scene_texture.hpp"
#include "quv/test/scene_truth.hpp"

namespace qortest {
namespace scene {

// Frames [from, to).
struct Range {
  int from, to;
  bool contains(int t) const { return t >= from && t < to; }
};

// What the host passes to SetTrackingRegion: the true corners, the true corners each moved by
// offset pixels in a seeded direction, or one of the regions the tracker must refuse.
enum class RegionKind { Truth, Rough, OutOfImage, NotConvex, TooSmall, EdgeTooShort, Disproportional };

struct RegionEvent {
  int frame = 0;
  int target = 0;
  RegionKind kind = RegionKind::Truth;
  double offset = 0;
};

// From frame on, frames are factor times the size of frame 0 (same view).
struct SizeChange {
  int frame;
  double factor;
};

// From frame on, the poses and absences of another scenario, at (t - from) modulo its length.
struct Segment {
  int from;
  std::string scenario;
};

struct Scenario {
  std::string name;   // "S1" .. "S18", variants with a letter ("S12a")
  std::string group;  // "S12" for "S12a"
  std::string what;
  int frames = 300, width = 1280, height = 720;
  Layout layout = Layout::NV21;
  uint64_t seed = 1;
  TargetStyle target;
  BackgroundStyle background;
  // The target is targetWidth metres wide; base distance in metres.
  double baseDistance = 3.5, targetWidth = 1.0;
  // Depth of the background plane in base distances (it moves with the camera's sideways
  // translation only); 0 keeps it still.
  double backgroundDepth = 2.5;
  PoseTrack pose;
  std::vector<Range> absent;
  // Centres of the targets on the plane, metres: one target, or two (the second has seed + 1).
  std::vector<Point2> targets = {Point2()};
  // Convex, in fractions of the frame (0..1 across the frame's pixels), moved by the channels.
  Polygon occluder;
  Channel occluderX, occluderY;
  std::vector<Range> occluderShown;
  // Degradations: blur sigma, gain, offset over time; sensor noise; motion-blurred frames.
  Channel blur, gain, offset;
  double noiseSigma = 1.5;
  std::vector<Range> motionBlur;
  std::vector<RegionEvent> regions = {RegionEvent()};
  std::vector<SizeChange> sizes;
  std::vector<Segment> segments;
};

const std::vector<Scenario>& scenarios();
// The scenario of that name; std::invalid_argument for none.
const Scenario& scenarioByName(const std::string& name);

// Renders of a motion-blurred frame: instants t + k / kBlurInstants, k = 0 .. kBlurInstants - 1; its
// truth is taken at their mean time.
constexpr int kBlurInstants = 8;

class ScenarioScene {
 public:
  // seed 0 keeps the scenario's own.
  explicit ScenarioScene(const Scenario& s, uint64_t seed = 0);
  ScenarioScene(const ScenarioScene&) = delete;
  ScenarioScene& operator=(const ScenarioScene&) = delete;

  const Scenario& scenario() const { return s_; }
  // Bands of rows rendered at once (1 by default); the frames do not depend on it.
  void setThreads(int n) { threads_ = n; }
  uint64_t seed() const { return seed_; }
  // The size of frame t when frame 0 has the given size (0 x 0: the scenario's).
  void frameSize(int t, int& width, int& height, int baseWidth = 0, int baseHeight = 0) const;
  // The target the host follows on frame t: that of the latest region event up to t.
  int followed(int t) const;

  // Truth of one target, and of the followed one (labelled by labelOf alone).
  TargetTruth targetTruth(int t, int target, int width, int height) const;
  FrameTruth truth(int t, int width, int height) const;
  // Every frame, sizes by the scenario's changes, labelled by labelSequence.
  std::vector<FrameTruth> truths(int baseWidth = 0, int baseHeight = 0) const;

  void render(int t, int width, int height, RgbImage& out, Coverage* coverage = nullptr) const;
  Frame frame(int t, int width, int height, Layout layout, int padding = 0) const;
  // The corners the host passes for a region event, on a frame of that size.
  Corners region(const RegionEvent& e, int width, int height) const;

 private:
  bool motionBlurred(int t) const;
  double truthTime(int t) const;
  // The pose and presence at time t, through the segments.
  CameraPose poseAt(double t) const;
  bool absentAt(int t) const;
  Homography homography(double time, int target, int width, int height) const;
  Polygon occluderAt(int t, int width, int height) const;
  View view(int t, double time, int width, int height) const;

  const Scenario s_;
  std::vector<const Scenario*> borrowed_;  // of the segments
  uint64_t seed_;
  int threads_ = 1;
  TexturePyramid background_, occluderSurface_;
  std::vector<TexturePyramid> targets_;
};

// meta.txt of a written sequence: size, layout, pitches, seed, scenario, frames.
std::string metaText(const ScenarioScene& scene, const Frame& first, int frames);

}  // namespace scene
}  // namespace qortest
