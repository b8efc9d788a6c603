#include "quv/test/scene_truth.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qortest {
namespace scene {

namespace {

// Work-image pixels per frame pixel: the tracker works on images whose short side is 270.
double workScale(int width, int height) { return std::min(270.0 / std::min(width, height), 1.0); }

}  // namespace

const char* labelName(Label l) {
  switch (l) {
    case Label::ShouldTrack:
      return "track";
    case Label::ShouldLose:
      return "lose";
    case Label::DontCare:
      break;
  }
  return "any";
}

TargetTruth measureTarget(const Corners& corners, bool inScene, int width, int height, const Polygon& occluder) {
  TargetTruth t;
  if (!inScene) return t;
  t.corners = corners;
  const Polygon quad = toPolygon(corners);
  const double a = area(quad);
  const Polygon inFrame = clipConvex(quad, rectangle(-0.5, -0.5, width - 0.5, height - 0.5));
  const double inside = area(inFrame);
  const double covered = occluder.size() >= 3 ? area(clipConvex(inFrame, occluder)) : 0;
  if (a > 0) {
    t.visible = (inside - covered) / a;
    t.occluded = covered / a;
  }
  t.present = inside > 0;
  t.boxVisible = boxVisibleFraction(corners, width, height);
  const std::array<double, 4> s = sides(corners);
  const double shortest = *std::min_element(s.begin(), s.end()), longest = *std::max_element(s.begin(), s.end());
  t.meanSide = (s[0] + s[1] + s[2] + s[3]) / 4;
  t.shortestSide = shortest;
  t.sideRatio = shortest > 0 ? longest / shortest : 0;
  for (int i = 0; i < 2; ++i) {
    const double p = s[size_t(i)], q = s[size_t(i + 2)];
    t.oppositeRatio[i] = std::min(p, q) > 0 ? std::max(p, q) / std::min(p, q) : 0;
  }
  return t;
}

Label labelOf(const TargetTruth& t, int width, int height) {
  const double shortSide = std::min(width, height);
  if (!t.present || t.boxVisible < 0.45 || t.meanSide > 1.3 * shortSide || t.meanSide < 0.08 * shortSide ||
      !quadValid(t.corners, 40, 6.5, 2.2))
    return Label::ShouldLose;
  if (t.boxVisible >= 0.65 && t.occluded <= 0.15 && quadValid(t.corners, 55, 5, 1.8) && t.meanSide >= 0.12 * shortSide &&
      t.meanSide <= 1.1 * shortSide && t.speed * workScale(width, height) <= 40)
    return Label::ShouldTrack;
  return Label::DontCare;
}

void labelSequence(std::vector<FrameTruth>& frames) {
  int lastLose = -1000000;
  for (FrameTruth& f : frames) {
    f.label = labelOf(f.target, f.width, f.height);
    if (f.label == Label::ShouldLose) lastLose = f.frame;
    if (f.label == Label::ShouldTrack && f.frame - lastLose < kSettleFrames) f.label = Label::DontCare;
  }
}

std::string truthCsvHeader() {
  return "frame,width,height,x0,y0,x1,y1,x2,y2,x3,y3,box_visible,visible,occluded,mean_side,shortest_side,side_ratio,"
         "opposite_ratio0,opposite_ratio1,present,label";
}

std::string truthCsvRow(const FrameTruth& f) {
  const TargetTruth& t = f.target;
  char buf[512];
  std::snprintf(buf, sizeof buf, "%d,%d,%d,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%.5f,%.5f,%.5f,%.3f,%.3f,%.4f,%.4f,%.4f,%d,%s",
                f.frame, f.width, f.height, t.corners[0].x, t.corners[0].y, t.corners[1].x, t.corners[1].y, t.corners[2].x, t.corners[2].y,
                t.corners[3].x, t.corners[3].y, t.boxVisible, t.visible, t.occluded, t.meanSide, t.shortestSide,
                t.sideRatio, t.oppositeRatio[0], t.oppositeRatio[1], t.present ? 1 : 0, labelName(f.label));
  return buf;
}

bool parseTruthCsvRow(const std::string& line, FrameTruth& f) {
  TargetTruth& t = f.target;
  int present = 0;
  char label[16] = {};
  const int n = std::sscanf(line.c_str(), "%d,%d,%d,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%lf,%d,%15s",
                            &f.frame, &f.width, &f.height, &t.corners[0].x, &t.corners[0].y, &t.corners[1].x, &t.corners[1].y, &t.corners[2].x,
                            &t.corners[2].y, &t.corners[3].x, &t.corners[3].y, &t.boxVisible, &t.visible, &t.occluded,
                            &t.meanSide, &t.shortestSide, &t.sideRatio, &t.oppositeRatio[0], &t.oppositeRatio[1],
                            &present, label);
  if (n != 21) return false;
  t.present = present != 0;
  for (Label l : {Label::ShouldTrack, Label::ShouldLose, Label::DontCare})
    if (std::strcmp(label, labelName(l)) == 0) {
      f.label = l;
      return true;
    }
  return false;
}

}  // namespace scene
}  // namespace qortest
