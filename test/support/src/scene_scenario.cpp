/*
 * Holds the fixed list of test scenarios and turns one of them, with a seed, into frames and the
 * matching ground truth. build fills the list, scenarios keeps it for the whole run, and the
 * ScenarioScene constructor makes the textures. After that, const methods compute a frame from its
 * number, so frames can be taken in any order. render goes through view, renderExposure and
 * degrade, while targetTruth measures corners; both use homography and poseAt, which keeps picture
 * and truth in step.
 */
#include "quv/test/scene_scenario.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

namespace {

// Background texels and occluder texels per pixel of a 1280-pixel-wide frame.
constexpr double kReferenceWidth = 1280, kOccluderTexel = 2;

Channel constant(double v) {
  Channel c;
  c.base = v;
  return c;
}
Channel waves(std::vector<Wave> w, double base = 0) {
  Channel c;
  c.base = base;
  c.waves = std::move(w);
  return c;
}
Channel keys(std::vector<Key> k) {
  Channel c;
  c.keys = std::move(k);
  return c;
}

// Starting point for the scenarios below: a slightly tilted, fixed pose and gain 1. Assigning a
// whole PoseTrack to pose afterwards drops this tilt, so similarityMotion and gentleMotion set yaw
// and pitch themselves.
Scenario make(const char* name, const char* group, const char* what, uint64_t seed) {
  Scenario s;
  s.name = name, s.group = group, s.what = what, s.seed = seed;
  s.pose.yaw = constant(5), s.pose.pitch = constant(-4), s.pose.roll = constant(2);
  s.gain = constant(1);
  return s;
}

// Translation <= 6 px/frame, roll +-60 degrees at <= 1.5 degrees/frame, scale 0.6-1.6 at <= 1 %/frame.
PoseTrack similarityMotion() {
  PoseTrack p;
  p.yaw = constant(5), p.pitch = constant(-4);
  // A wave's fastest change is amplitude * 2 pi / period: 100 over 240 frames is 2.6 px a frame.
  p.x = waves({{100, 240, 0}});
  p.y = waves({{60, 190, 1.0}});
  // 60 * 2 pi / 260 = 1.45 degrees a frame, just under the limit of 1.5; a larger amplitude needs
  // a longer period.
  p.roll = waves({{60, 260, 0.3}});
  // Zoom acts as the natural logarithm of the scale: exp(-0.02 - 0.49) = 0.60 and exp(-0.02 +
  // 0.49) = 1.60, while 0.49 * 2 pi / 320 = 0.0096 stays within 1 % a frame.
  p.zoom = waves({{0.49, 320, 0.7}}, -0.02);
  return p;
}

// Still, but for a slow drift.
PoseTrack gentleMotion() {
  PoseTrack p;
  p.yaw = constant(6), p.pitch = constant(-5), p.roll = constant(3);
  p.x = waves({{30, 300, 0}});
  p.y = waves({{15, 230, 0.5}});
  return p;
}

// Each scenario starts from make and changes what sets it apart. The texts quote figures that
// follow from the numbers beside them, so both have to change together.
std::vector<Scenario> build() {
  std::vector<Scenario> v;
  {
    Scenario s = make("S1", "S1", "static: pose fixed, noise sigma 2", 101);
    s.pose.yaw = constant(8), s.pose.pitch = constant(-6), s.pose.roll = constant(3);
    s.noiseSigma = 2;
    v.push_back(s);
  }
  {
    Scenario s = make("S2", "S2", "similarity: translation <= 6 px/frame, roll +-60 deg at <= 1.5 deg/frame, "
                      "scale 0.6-1.6 at <= 1 %/frame", 102);
    s.pose = similarityMotion();
    v.push_back(s);
  }
  {
    Scenario s = make("S3", "S3", "perspective: yaw +-40 deg, pitch +-30 deg, opposite-side ratio <= 1.8", 103);
    s.baseDistance = 2.2;
    s.pose.yaw = waves({{40, 200, 0}});
    s.pose.pitch = waves({{30, 260, 1.2}});
    s.pose.roll = constant(0);
    s.pose.x = waves({{40, 300, 0}});
    v.push_back(s);
  }
  {
    Scenario s = make("S4", "S4", "perspective past the limit: a wide target turned to opposite-side ratio 2.5 and back",
                      104);
    s.target.width = 768, s.target.height = 256;
    // Half the width, 0.75, turned by 76 degrees puts the two sides at distances 1.68 -+ 0.73,
    // that is 0.95 and 2.41, hence the ratio of 2.5.
    s.targetWidth = 1.5, s.baseDistance = 1.68;
    s.pose.pitch = constant(0), s.pose.roll = constant(0);
    s.pose.yaw = keys({{0, 0}, {30, 0}, {110, 76}, {140, 76}, {220, 0}});
    v.push_back(s);
  }
  {
    Scenario s = make("S5", "S5", "zoom past the size limits: mean side 0.45 -> 0.06 -> 1.4 -> 0.45 x the short side", 105);
    // 0.45 * exp(-2) = 0.06 and 0.45 * exp(1.147) = 1.42. Neighbouring keys of equal value hold
    // the size for 20 frames.
    s.pose.zoom = keys({{0, 0}, {20, 0}, {100, -2.0}, {120, -2.0}, {200, 1.147}, {220, 1.147}, {299, 0}});
    v.push_back(s);
  }
  {
    Scenario s = make("S6", "S6", "fast motion: bursts of 20-50 px/frame", 106);
    // The first burst covers 260 px in 8 frames, 32.5 px a frame on average; pairs of keys with
    // the same value are the rests between bursts.
    s.pose.x = keys({{0, 0}, {40, 0}, {48, 260}, {90, 260}, {100, -60}, {150, -60}, {160, 140}, {200, 140}, {206, 20},
                     {250, 20}, {262, -200}});
    s.pose.y = keys({{0, 0}, {120, 0}, {126, 90}, {180, 90}, {186, -40}});
    v.push_back(s);
  }
  {
    Scenario s = make("S7", "S7", "blur: Gaussian sigma 0 -> 2.5 over frames 0-140, then motion blur up to 8 px", 107);
    // A Step key holds its value until the next key, so the blur stays at 2.5 through frame 149
    // and is gone at 150, where the motion blur takes over.
    s.blur = keys({{0, 0, Ease::Linear}, {140, 2.5}, {149, 2.5, Ease::Step}, {150, 0}});
    s.motionBlur = {{150, 300}};
    // The first wave ends where the second begins, at 150. 191 * 2 pi / 150 = 8.0 px a frame at
    // the fastest, the longest smear of this scenario.
    s.pose.x = waves({{30, 200, 0, 0, 150}, {191, 150, 0, 150}});
    v.push_back(s);
  }
  {
    Scenario s = make("S8", "S8", "illumination: gain 0.6-1.4, offset +-30 over 60-frame ramps, a 20 % step at 285", 108);
    // The Step key at 284 keeps 1.0 for that frame, so 285 jumps by 20 % without a ramp.
    s.gain = keys({{0, 1}, {30, 1}, {90, 0.6}, {120, 0.6}, {180, 1.4}, {210, 1.4}, {270, 1.0}, {284, 1.0, Ease::Step},
                   {285, 1.2}});
    s.offset = keys({{0, 0}, {60, 0}, {120, 30}, {180, -30}, {240, 0}});
    s.pose.x = waves({{60, 250, 0}});
    s.pose.roll = waves({{10, 300, 0}});
    v.push_back(s);
  }
  {
    Scenario s = make("S9", "S9", "partial occlusion: none, then 14 % (frames 100-194), then 50 % (from 205)", 109);
    // Frontal and unturned, so that the band's upright edge cuts off an exact share of the target.
    s.pose.yaw = constant(0), s.pose.pitch = constant(0), s.pose.roll = constant(0);
    // A band over the frontal target's right side: its left edge 14 % of the target's width in.
    s.occluder = rectangle(0.60286, 0.2, 0.75, 0.8);
    s.occluderShown = {{100, 300}};
    // 0.60286 - 0.10286 = 0.5 brings the band's left edge to the middle of the centred target. Its
    // right edge moves to 0.647 and still lies beyond the target's, at about 0.643.
    s.occluderX = keys({{0, 0}, {195, 0}, {205, -0.10286}});
    v.push_back(s);
  }
  {
    Scenario s = make("S10", "S10", "exit and return: out to the right at 8 px/frame (frames 30-140), back (160-270)",
                      110);
    // 880 px in 110 frames is 8 px a frame, and the way back takes 110 frames as well.
    s.pose.x = keys({{0, 0, Ease::Linear}, {30, 0, Ease::Linear}, {140, 880, Ease::Linear}, {160, 880, Ease::Linear},
                     {270, 0}});
    v.push_back(s);
  }
  {
    Scenario s = make("S11", "S11", "absent, then elsewhere: the camera looks away for frames 60-89, the target is back 300 px to the right", 111);
    // The jump from -150 to 150 falls on frame 90, the first one after the absence, so the move
    // itself is never shown.
    s.pose.x = keys({{0, -150, Ease::Step}, {90, 150}});
    s.pose.y = waves({{15, 200, 0}});
    s.absent = {{60, 90}};
    v.push_back(s);
  }
  {
    const char* names[4] = {"S12a", "S12b", "S12c", "S12d"};
    const char* whats[4] = {"uniform target without a frame on a plain wall: located and tracked on its corners",
                            "rejection: checkerboard on checkerboard", "rejection: background of the target's own colours",
                            "faint frame blurred sigma 5: its sides stay clear enough to be located"};
    for (int i = 0; i < 4; ++i) {
      Scenario s = make(names[i], "S12", whats[i], uint64_t(1201 + i));
      s.frames = 60;
      s.pose = gentleMotion();
      if (i == 0) s.target.interior = Interior::Uniform, s.target.border = Border::None, s.background.kind = Backdrop::White;
      if (i == 1) {
        s.target.interior = Interior::Checkerboard, s.target.border = Border::None;
        s.background.kind = Backdrop::Checkerboard;
      }
      if (i == 2) {
        s.target.interior = Interior::Confetti, s.target.border = Border::None;
        s.background.kind = Backdrop::LikeTarget;
      }
      if (i == 3) s.target.border = Border::Blurred;
      v.push_back(s);
    }
    Scenario s = make("S12e", "S12", "rejection: the five refused regions (frames 0, 10, 20, 30, 40), then the truth", 1205);
    s.frames = 60;
    s.pose = gentleMotion();
    // Each entry names a frame, a target and a kind of region; ScenarioScene::region builds the
    // corners for that kind.
    s.regions = {{0, 0, RegionKind::OutOfImage},   {10, 0, RegionKind::NotConvex},       {20, 0, RegionKind::TooSmall},
                 {30, 0, RegionKind::EdgeTooShort}, {40, 0, RegionKind::Disproportional}, {50, 0, RegionKind::Truth}};
    v.push_back(s);
  }
  {
    const char* names[3] = {"S13a", "S13b", "S13c"};
    const double offsets[3] = {5, 10, 15};
    for (int i = 0; i < 3; ++i) {
      Scenario s = make(names[i], "S13", "rough region: the initial corners off by 5, 10 or 15 px", uint64_t(1301 + i));
      s.frames = 100;
      s.pose = gentleMotion();
      // The fourth value is the distance in pixels by which region() moves each corner.
      s.regions = {{0, 0, RegionKind::Rough, offsets[i]}};
      v.push_back(s);
    }
  }
  {
    Scenario s = make("S14", "S14", "size change: 1280x720 -> 640x360 of the same view at frame 150", 114);
    s.pose = similarityMotion();
    s.sizes = {{150, 0.5}};
    v.push_back(s);
  }
  {
    const char* names[7] = {"S15a", "S15b", "S15c", "S15d", "S15e", "S15f", "S15g"};
    // names needs an entry for each layout in allLayouts(), so a new layout needs a new name here.
    for (size_t i = 0; i < allLayouts().size(); ++i) {
      // The seed is that of S2, so the textures and the noise are those of S2 too and the layout
      // alone differs.
      Scenario s = make(names[i], "S15", "layouts: S2 in each layout", 102);
      s.what += std::string(" (") + layoutName(allLayouts()[i]) + ")";
      s.pose = similarityMotion();
      s.layout = allLayouts()[i];
      v.push_back(s);
    }
  }
  {
    Scenario s = make("S16", "S16", "second target: two targets side by side, the region moves to the second at 150", 116);
    s.baseDistance = 4.5;
    s.targets = {{-0.65, 0}, {0.65, 0}};
    s.pose = similarityMotion();
    // Yaw and pitch of similarityMotion remain; the four tracks set here replace its wider swings.
    s.pose.x = waves({{60, 240, 0}});
    s.pose.y = waves({{40, 190, 1.0}});
    s.pose.roll = waves({{30, 260, 0.3}});
    s.pose.zoom = waves({{0.18, 320, 0.7}});
    s.regions = {{0, 0}, {150, 1}};
    v.push_back(s);
  }
  {
    Scenario s = make("S17", "S17", "long run: S2, S6 and S10 looped, 1000 frames each", 117);
    s.frames = 3000;
    // Only names are stored, because the list is still being built: calling scenarioByName here
    // would enter the initialisation of the static list again. The scene's constructor looks them
    // up. The starts must ascend, as poseAt and absentAt search from the back. A segment lends its
    // pose and absences; noise, gain and blur stay those of S17.
    s.segments = {{0, "S2"}, {1000, "S6"}, {2000, "S10"}};
    v.push_back(s);
  }
  {
    Scenario s = make("S18", "S18", "plain background: S2 before white", 118);
    s.pose = similarityMotion();
    s.background.kind = Backdrop::White;
    v.push_back(s);
  }
  return v;
}

}  // namespace

// Built on first use and never changed, so references to its elements stay valid for the rest of
// the run; borrowed_ relies on that.
const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> all = build();
  return all;
}

// Returns the first exact match, so names must be unique; an unknown name throws.
const Scenario& scenarioByName(const std::string& name) {
  for (const Scenario& s : scenarios())
    if (s.name == name) return s;
  throw std::invalid_argument("no scenario " + name);
}

// A seed of 0 selects the scenario's own. The background is made before the targets because its
// mean colour is an input to makeTarget. Mixing the seed with a different constant for each kind
// of texture gives each its own seed, and the targets differ further by k.
ScenarioScene::ScenarioScene(const Scenario& s, uint64_t seed) : s_(s), seed_(seed ? seed : s.seed) {
  // borrowed_[i] belongs to segments[i]; poseAt and absentAt index both with the same i.
  for (const Segment& g : s_.segments) borrowed_.push_back(&scenarioByName(g.scenario));
  const ColourTexture bg = makeBackground(s_.background, s_.target, mix64(seed_ ^ 0xB6));
  const Rgba behind = meanColour(bg);
  background_ = TexturePyramid(bg);
  for (size_t k = 0; k < s_.targets.size(); ++k)
    targets_.emplace_back(makeTarget(s_.target, behind, mix64((seed_ + k) ^ 0x7A)));
  occluderSurface_ = TexturePyramid(makeOccluderSurface(mix64(seed_ ^ 0x0C)));
}

// A base size of 0 or less means the scenario's own. The last listed change with frame <= t wins,
// so sizes must ascend by frame.
void ScenarioScene::frameSize(int t, int& width, int& height, int baseWidth, int baseHeight) const {
  width = baseWidth > 0 ? baseWidth : s_.width;
  height = baseHeight > 0 ? baseHeight : s_.height;
  double factor = 1;
  for (const SizeChange& c : s_.sizes)
    if (t >= c.frame) factor = c.factor;
  // 1280x720 at 0.5 gives 640x360; a width of 642 gives 321, which rounds to 322. Factor 1 leaves
  // the size as given, even an odd one.
  if (factor != 1) {
    // Even sizes, as every layout takes them.
    width = 2 * int(std::floor(width * factor / 2 + 0.5));
    height = 2 * int(std::floor(height * factor / 2 + 0.5));
  }
}

// An event holds from its frame until a later one replaces it, so regions must ascend by frame.
// Before the first event the answer is target 0.
int ScenarioScene::followed(int t) const {
  int k = 0;
  for (const RegionEvent& e : s_.regions)
    if (e.frame <= t) k = e.target;
  return k;
}

bool ScenarioScene::motionBlurred(int t) const {
  for (const Range& r : s_.motionBlur)
    if (r.contains(t)) return true;
  return false;
}

// render draws a blurred frame at t + i / n for i = 0 to n - 1, and this is the mean of those
// times: with n = 4 it would be t + 3/8. The truth thus refers to the middle of the smear, not to
// its start.
double ScenarioScene::truthTime(int t) const {
  return motionBlurred(t) ? t + (kBlurInstants - 1) / (2.0 * kBlurInstants) : double(t);
}

CameraPose ScenarioScene::poseAt(double t) const {
  // Runs backwards to find the latest segment already begun. A time before the first segment falls
  // through to the scenario's own pose.
  for (size_t i = s_.segments.size(); i-- > 0;)
    if (t >= s_.segments[i].from) {
      const Scenario& b = *borrowed_[i];
      // The borrowed scenario starts over when it ends: with 300 frames, time 1650 in a segment
      // from 1000 becomes 650 mod 300 = 50. fmod keeps the fractions that blurred frames ask for.
      const double local = std::fmod(t - s_.segments[i].from, double(b.frames));
      // The qualified name reaches the free function, which the member of the same name hides.
      return scene::poseAt(b.pose, local, b.baseDistance);
    }
  return scene::poseAt(s_.pose, t, s_.baseDistance);
}

// Chooses the segment as poseAt does, but by whole frames, so a target is present or absent for a
// whole exposure. Once a segment applies, its scenario's absent list replaces this one's.
bool ScenarioScene::absentAt(int t) const {
  const std::vector<Range>* absent = &s_.absent;
  int local = t;
  for (size_t i = s_.segments.size(); i-- > 0;)
    if (t >= s_.segments[i].from) {
      absent = &borrowed_[i]->absent;
      local = (t - s_.segments[i].from) % borrowed_[i]->frames;
      break;
    }
  for (const Range& r : *absent)
    if (r.contains(local)) return true;
  return false;
}

// Maps texels of the target proper, without its margin, to frame pixels; prepare() counts from the
// same origin and places the margin outside it.
Homography ScenarioScene::homography(double time, int target, int width, int height) const {
  const ColourTexture& base = targets_[size_t(target)].base();
  const int m = base.margin;
  const Point2& at = s_.targets[size_t(target)];
  return targetHomography(poseAt(time), base.width - 2 * m, base.height - 2 * m, s_.targetWidth, width, height, at.x,
                          at.y);
}

// An empty polygon means no occluder; drawLayers draws none below three corners.
Polygon ScenarioScene::occluderAt(int t, int width, int height) const {
  Polygon p;
  bool shown = false;
  for (const Range& r : s_.occluderShown) shown = shown || r.contains(t);
  if (!shown || s_.occluder.size() < 3) return p;
  const double dx = s_.occluderX.at(t), dy = s_.occluderY.at(t);
  // Fractions of the frame's pixel area: 0 is the left edge of pixel 0, at -0.5.
  for (const Point2& q : s_.occluder) p.push_back({(q.x + dx) * width - 0.5, (q.y + dy) * height - 0.5});
  return p;
}

// The view points to this scene's textures, so it must not outlive the scene.
View ScenarioScene::view(int t, double time, int width, int height) const {
  View v;
  v.width = width, v.height = height;
  // 1 at width 1280 and 2 at width 640, so a smaller frame shows the same stretch of background.
  const double texelsPerPixel = kReferenceWidth / width;
  const ColourTexture& bg = background_.base();
  if (bg.width == 1) {
    v.background.plain = bg.px[0];
  } else {
    v.background.texture = &background_;
    v.background.scale = texelsPerPixel;
    // The camera's sideways move shifts the farther plane less.
    const CameraPose p = poseAt(time);
    // A larger depth gives a smaller shift, and a depth of 0 or less pins the background to the
    // frame.
    const double shift = s_.backgroundDepth > 0 ? kReferenceWidth / (s_.backgroundDepth * s_.baseDistance) : 0;
    // Puts the middle of the frame on the middle of the texture, less the shift: 2048 texels and
    // 1280 px give 1024 - 639.5 = 384.5.
    v.background.x0 = bg.width / 2.0 - p.tx * shift - (width - 1) / 2.0 * texelsPerPixel;
    v.background.y0 = bg.height / 2.0 - p.ty * shift - (height - 1) / 2.0 * texelsPerPixel;
    // While the target is away the camera looks at another part of the scene.
    if (absentAt(t)) {
      // Drawing repeats the texture mirrored, so a start beyond its edge is valid.
      v.background.x0 += bg.width / 2.0;
      v.background.y0 += bg.height / 2.0;
    }
  }
  // An absent frame has no targets at all, so its Coverage has empty vectors.
  if (!absentAt(t))
    for (size_t k = 0; k < targets_.size(); ++k) v.targets.push_back({&targets_[k], homography(time, int(k), width, height)});
  // Placed by frame, not by time: the occluder stands still during an exposure while the targets
  // move.
  v.occluder = occluderAt(t, width, height);
  v.occluderSurface.texture = &occluderSurface_;
  // 0.5 at width 1280, so a surface texel spans two pixels.
  v.occluderSurface.scale = texelsPerPixel / kOccluderTexel;
  return v;
}

TargetTruth ScenarioScene::targetTruth(int t, int target, int width, int height) const {
  auto cornersAt = [&](double time) {
    const Homography H = homography(time, target, width, height);
    const ColourTexture& base = targets_[size_t(target)].base();
    const double w = base.width - 2 * base.margin, h = base.height - 2 * base.margin;
    // The outer edges of the target proper lie half a texel beyond its first and last texel
    // centres.
    const double ex[4] = {-0.5, w - 0.5, w - 0.5, -0.5}, ey[4] = {-0.5, -0.5, h - 0.5, h - 0.5};
    Corners c;
    for (int i = 0; i < 4; ++i) H.map(ex[i], ey[i], c[size_t(i)].x, c[size_t(i)].y);
    return c;
  };
  const bool inScene = !absentAt(t);
  const Corners now = cornersAt(truthTime(t));
  TargetTruth truth = measureTarget(now, inScene, width, height, occluderAt(t, width, height));
  // The speed is the largest corner move since the previous frame; a move of (3, 4) gives 5. Frame
  // 0 and the first frame after an absence have no earlier position to compare. Both positions use
  // the present frame size, so a size change does not count as motion.
  if (inScene && t > 0 && !absentAt(t - 1)) {
    const Corners before = cornersAt(truthTime(t - 1));
    for (size_t i = 0; i < 4; ++i) {
      const double dx = now[i].x - before[i].x, dy = now[i].y - before[i].y;
      truth.speed = std::max(truth.speed, std::sqrt(dx * dx + dy * dy));
    }
  }
  return truth;
}

FrameTruth ScenarioScene::truth(int t, int width, int height) const {
  FrameTruth f;
  f.frame = t, f.width = width, f.height = height;
  f.target = targetTruth(t, followed(t), width, height);
  f.label = labelOf(f.target, width, height);
  return f;
}

std::vector<FrameTruth> ScenarioScene::truths(int baseWidth, int baseHeight) const {
  std::vector<FrameTruth> all;
  for (int t = 0; t < s_.frames; ++t) {
    int w, h;
    frameSize(t, w, h, baseWidth, baseHeight);
    all.push_back(truth(t, w, h));
  }
  // Takes the complete list, so it runs after the loop.
  labelSequence(all);
  return all;
}

void ScenarioScene::render(int t, int width, int height, RgbImage& out, Coverage* coverage) const {
  std::vector<View> instants;
  if (motionBlurred(t))
    for (int k = 0; k < kBlurInstants; ++k) instants.push_back(view(t, t + double(k) / kBlurInstants, width, height));
  else
    instants.push_back(view(t, t, width, height));
  renderExposure(instants, out, coverage, threads_);
  Degradation d;
  d.blurSigma = s_.blur.at(t);
  d.gain = s_.gain.at(t);
  d.offset = s_.offset.at(t);
  d.noiseSigma = s_.noiseSigma;
  // The noise key depends on seed and frame number alone, so a frame comes out the same whenever
  // it is rendered.
  d.noiseKey = mix64(seed_ * 0x9E3779B97F4A7C15ull + uint64_t(t));
  degrade(out, d, threads_);
}

Frame ScenarioScene::frame(int t, int width, int height, Layout layout, int padding) const {
  RgbImage img;
  render(t, width, height, img);
  return toLayout(img, layout, padding, threads_);
}

Corners ScenarioScene::region(const RegionEvent& e, int width, int height) const {
  const Corners truth = targetTruth(e.frame, e.target, width, height).corners;
  const Point2 c = centre(truth);
  // Lengths scale with the frame's short side against 720, as the tracker's least edge does.
  const double k = std::min(width, height) / 720.0;
  // Corners run from the top left by way of the top right, in the order targetTruth uses. At
  // 640x360, k is 0.5 and the lengths halve.
  auto box = [&](double l, double t, double r, double b) {
    return Corners{{{c.x + l * k, c.y + t * k}, {c.x + r * k, c.y + t * k}, {c.x + r * k, c.y + b * k}, {c.x + l * k, c.y + b * k}}};
  };
  switch (e.kind) {
    case RegionKind::Truth:
      return truth;
    case RegionKind::Rough: {
      // The draws start from seed, frame and target, so repeated calls give the same region. Each
      // corner moves by exactly offset pixels in a random direction; k does not scale this
      // distance.
      Draws d(mix64(seed_ ^ (uint64_t(e.frame) << 8) ^ uint64_t(e.target)));
      Corners q = truth;
      for (Point2& p : q) {
        double s, co;
        sinCos(d.uniform(0, 2 * kPi), s, co);
        p.x += e.offset * co, p.y += e.offset * s;
      }
      return q;
    }
    case RegionKind::OutOfImage: {
      // The true shape moved until its left end lies 10 px left of the frame.
      double minX = truth[0].x;
      for (const Point2& p : truth) minX = std::min(minX, p.x);
      Corners q = truth;
      // With the left end at 300 the shift is 310, which brings that end to -10.
      for (Point2& p : q) p.x -= minX + 10;
      return q;
    }
    case RegionKind::NotConvex: {
      // The last corner at the centre of the other three: no order of the four is convex.
      Corners q = truth;
      q[3] = {(q[0].x + q[1].x + q[2].x) / 3, (q[0].y + q[1].y + q[2].y) / 3};
      return q;
    }
    case RegionKind::TooSmall:
      return box(-15, -15, 15, 15);
    case RegionKind::EdgeTooShort:
      // Only the top edge is short, at 30 k; the bottom is 200 k and the slanted sides are about
      // 217 k.
      return Corners{{{c.x - 15 * k, c.y - 100 * k}, {c.x + 15 * k, c.y - 100 * k}, {c.x + 100 * k, c.y + 100 * k},
                      {c.x - 100 * k, c.y + 100 * k}}};
    case RegionKind::Disproportional:
      // 320 k by 50 k, a ratio of 6.4.
      return box(-160, -25, 160, 25);
  }
  // Reached only by a value the switch does not list.
  return truth;
}

std::string metaText(const ScenarioScene& scene, const Frame& first, int frames) {
  char buf[256];
  std::string pitches;
  for (const Plane& p : first.planes) pitches += (pitches.empty() ? "" : " ") + std::to_string(p.pitch);
  // snprintf stops at the buffer's size, so text beyond 255 characters is cut off. The cast gives
  // %llu the exact type it needs.
  std::snprintf(buf, sizeof buf, "scenario %s\nseed %llu\nframes %d\nsize %dx%d\nlayout %s\npitches %s\n",
                scene.scenario().name.c_str(), static_cast<unsigned long long>(scene.seed()), frames, first.width,
                first.height, layoutName(first.layout), pitches.c_str());
  return buf;
}

}  // namespace scene
}  // namespace qortest
