/*
 * Compares what the tracker reported with the ground truth and turns it into rates, jitter figures
 * and lists of rule violations. scoreFrames pairs truth and observations by index and reduces each
 * pair to a score, from which the rates, wrong locks and reacquisitions are computed. Jitter and
 * the violation checks read the observations directly. Throughout, result 0 counts as tracked, and
 * a setResult of 0 or more marks a frame on which a region was set.
 */
#include "quv/test/scene_metrics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qortest {
namespace scene {

namespace {

bool allZero(const Corners& c) {
  for (const Point2& p : c)
    if (p.x != 0 || p.y != 0) return false;
  return true;
}

double dist(const Point2& a, const Point2& b) {
  const double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// The rms weighs a single bad corner more: distances 0, 0, 0 and 4 give a mean of 1 but an rms of
// 2.
void errors(const Corners& reported, const Corners& want, double& mean, double& rms) {
  double s = 0, s2 = 0;
  for (size_t i = 0; i < 4; ++i) {
    const double d = dist(reported[i], want[i]);
    s += d, s2 += d * d;
  }
  mean = s / 4, rms = std::sqrt(s2 / 4);
}

template <typename Pred>
double share(const std::vector<FrameScore>& s, Label label, Pred pred) {
  int n = 0, k = 0;
  for (const FrameScore& f : s)
    if (f.label == label) {
      ++n;
      if (pred(f)) ++k;
    }
  // 0 also stands for a sequence without a frame of this label, so a zero rate alone does not
  // prove that such frames were scored.
  return n ? double(k) / n : 0;
}

}  // namespace

// Moves each corner px along the ray from the centre: one at (3, 4) from it moves by (1.2, 1.6)
// for px = 2. The lower bound of 1 on len avoids a division by zero; corners closer than that move
// by less than px.
Corners pushOutward(const Corners& c, double px) {
  const Point2 m = centre(c);
  Corners out = c;
  for (Point2& p : out) {
    const double vx = p.x - m.x, vy = p.y - m.y, len = std::max(std::sqrt(vx * vx + vy * vy), 1.0);
    p.x += px * vx / len, p.y += px * vy / len;
  }
  return out;
}

// The first frame and any frame with a region call, even a refused one, expect the measured
// corners. After a tracked frame the corners are expected pushed outward; after an untracked one
// both forms are accepted.
ReportForm expectedForm(const std::vector<Observation>& obs, size_t t) {
  if (obs[t].setResult >= 0 || t == 0) return ReportForm::Measured;
  return obs[t - 1].result == 0 ? ReportForm::Pushed : ReportForm::Either;
}

std::vector<FrameScore> scoreFrames(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs) {
  std::vector<FrameScore> out;
  for (size_t t = 0; t < truth.size() && t < obs.size(); ++t) {
    const FrameTruth& ft = truth[t];
    FrameScore f;
    f.frame = ft.frame, f.label = ft.label, f.present = ft.target.present, f.result = obs[t].result;
    // Pixel tolerances are stated for a shorter side of 720: on a 640 x 360 frame the scale is
    // 0.5, so a tau of 5 allows 2.5 pixels.
    f.scale = std::min(ft.width, ft.height) / 720.0;
    if (!f.present) {
      // An infinite error fails every finite tolerance, so a tracked result on an absent target
      // counts as a wrong lock.
      f.error = f.rms = std::numeric_limits<double>::infinity();
    } else {
      const ReportForm form = expectedForm(obs, t);
      const Corners measured = ft.target.corners, pushed = pushOutward(measured);
      double e1, r1, e2, r2;
      errors(obs[t].reported, measured, e1, r1);
      errors(obs[t].reported, pushed, e2, r2);
      // When either form is allowed, the one with the smaller mean error is used for error, rms
      // and overlap alike; a tie goes to the measured corners.
      const bool usePushed = form == ReportForm::Pushed || (form == ReportForm::Either && e2 < e1);
      f.error = usePushed ? e2 : e1, f.rms = usePushed ? r2 : r1;
      f.iou = iou(obs[t].reported, usePushed ? pushed : measured);
    }
    out.push_back(f);
  }
  return out;
}

double precision(const std::vector<FrameScore>& s, double tau) {
  return share(s, Label::ShouldTrack, [&](const FrameScore& f) { return f.result == 0 && f.error <= tau * f.scale; });
}

double successRate(const std::vector<FrameScore>& s, double theta) {
  return share(s, Label::ShouldTrack, [&](const FrameScore& f) { return f.result == 0 && f.iou >= theta; });
}

// Mean overlap with untracked frames counted as 0. This equals the area under successRate for
// thresholds from 0 to 1, without sampling the curve.
double successArea(const std::vector<FrameScore>& s) {
  double sum = 0;
  int n = 0;
  for (const FrameScore& f : s)
    if (f.label == Label::ShouldTrack) {
      ++n;
      if (f.result == 0) sum += f.iou;
    }
  return n ? sum / n : 0;
}

double lossRate(const std::vector<FrameScore>& s) {
  // Only result 5 counts as a loss; another nonzero result lowers precision and success but does
  // not show here.
  return share(s, Label::ShouldTrack, [](const FrameScore& f) { return f.result == 5; });
}

double falsePositiveRate(const std::vector<FrameScore>& s) {
  return share(s, Label::ShouldLose, [](const FrameScore& f) { return f.result == 0; });
}

// Covers frames of every label, unlike the rates. The negated comparison also counts an error that
// is NaN.
int wrongLocks(const std::vector<FrameScore>& s, double tau) {
  int n = 0;
  for (const FrameScore& f : s)
    if (f.result == 0 && !(f.error <= tau * f.scale)) ++n;
  return n;
}

// Opens an entry where a should-lose stretch ends and searches up to the next one, don't-care
// frames included. found stays -1 if no tracked frame within tolerance turns up before that.
std::vector<Reacquisition> reacquisitions(const std::vector<FrameScore>& s, double tau) {
  std::vector<Reacquisition> out;
  for (size_t i = 1; i < s.size(); ++i) {
    if (!(s[i - 1].label == Label::ShouldLose && s[i].label != Label::ShouldLose)) continue;
    Reacquisition r{s[i].frame, -1};
    for (size_t j = i; j < s.size() && s[j].label != Label::ShouldLose; ++j)
      if (s[j].result == 0 && s[j].error <= tau * s[j].scale) {
        r.found = s[j].frame;
        break;
      }
    out.push_back(r);
  }
  return out;
}

// Spread of the reported corners while the true ones stand still. Each coordinate is compared with
// its own mean over the stretch, so a constant offset from the truth does not count.
Jitter jitter(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs, int from) {
  Jitter j;
  double sumVar = 0, maxVar = 0;
  int coords = 0;
  // Each stretch of frames whose true corners equal the previous frame's.
  size_t i = 0;
  const size_t n = std::min(truth.size(), obs.size());
  while (i < n) {
    size_t e = i + 1;
    while (e < n && truth[e].target.present && truth[e].target.corners == truth[e - 1].target.corners &&
           truth[e].width == truth[e - 1].width)
      ++e;
    std::vector<size_t> frames;
    for (size_t t = i; t < e; ++t)
      if (truth[t].frame >= from && obs[t].result == 0 && truth[t].target.present) frames.push_back(t);
    // A single sample has zero variance and would pull the pooled rms down.
    if (frames.size() >= 2) {
      for (int c = 0; c < 8; ++c) {
        // c runs over x and y of the four corners in turn: c = 5 is the y of corner 2.
        auto value = [&](size_t t) { return c % 2 ? obs[t].reported[size_t(c / 2)].y : obs[t].reported[size_t(c / 2)].x; };
        double mean = 0, var = 0;
        for (size_t t : frames) mean += value(t);
        mean /= double(frames.size());
        for (size_t t : frames) var += (value(t) - mean) * (value(t) - mean);
        var /= double(frames.size());
        // Weighted by the number of frames, so that long stretches count for more in the rms; max
        // keeps the worst single coordinate of any stretch.
        sumVar += var * double(frames.size());
        maxVar = std::max(maxVar, var);
      }
      coords += 8 * int(frames.size());
      j.frames += int(frames.size());
    }
    i = e;
  }
  if (coords) j.rms = std::sqrt(sumVar / coords), j.max = std::sqrt(maxVar);
  return j;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank, without interpolation: for 10 values, p = 95 gives rank 10, the largest, and p =
  // 50 the fifth. p = 0 falls back to the smallest.
  const size_t rank = size_t(std::ceil(p / 100 * double(v.size())));
  return v[std::min(v.size() - 1, rank > 0 ? rank - 1 : 0)];
}

// Walks the frames once, carrying the target state and the start of the current loss. The reported
// positions are indices into obs.
std::vector<Violation> protocolViolations(const std::vector<Observation>& obs) {
  std::vector<Violation> out;
  // No target: nothing accepted yet, a refused region, or a failed start.
  bool target = false, firstAfterSet = false, prevTracked = false;
  int runStart = -1;
  for (size_t i = 0; i < obs.size(); ++i) {
    const Observation& o = obs[i];
    const int t = int(i);
    // A region call, accepted or refused, forgets the earlier history, so a loss before it is not
    // measured against a find after it.
    if (o.setResult >= 0) {
      target = o.setResult == 0;
      firstAfterSet = target;
      prevTracked = false;
      runStart = -1;
    }
    // Exactly one of the two must hold: a nonzero result or a quad that is not all zero.
    if ((o.result != 0) != allZero(o.reported))
      out.push_back({t, o.result != 0 ? "the quad is not all zero on a frame not tracked" : "an all-zero quad on a tracked frame"});
    if (!target && o.result != 5) out.push_back({t, "a result other than 5 without a target"});
    // Runs after the check above on purpose: the frame on which a start fails still counts as
    // having a target, and only the frames after it must return 5.
    if (firstAfterSet) {
      firstAfterSet = false;
      if (o.result != 0) target = false;  // the start failed
    }
    if (o.result != 0) {
      if (prevTracked) runStart = t;
    } else if (runStart >= 0) {
      const int offset = t - runStart;
      // A find is accepted 2, 4, 6 and so on frames after the first lost one: lost at 10, found at
      // 12 or 14 passes, 11 or 13 is reported.
      if (offset < 2 || offset % 2) out.push_back({t, "re-found at an odd offset from the first lost frame"});
      runStart = -1;
    }
    prevTracked = o.result == 0;
  }
  return out;
}

std::vector<Violation> pushViolations(const std::vector<Observation>& obs, double tolerance) {
  std::vector<Violation> out;
  for (size_t t = 0; t + 1 < obs.size(); ++t) {
    // Only pairs count where a region was accepted, both frames were tracked and no new region
    // came with the second.
    if (obs[t].setResult != 0 || obs[t].result != 0 || obs[t + 1].result != 0 || obs[t + 1].setResult >= 0) continue;
    const Corners want = pushOutward(obs[t].reported);
    for (size_t i = 0; i < 4; ++i)
      if (std::fabs(obs[t + 1].reported[i].x - want[i].x) > tolerance + 1 ||
          std::fabs(obs[t + 1].reported[i].y - want[i].y) > tolerance + 1) {
        out.push_back({int(t + 1), "the second frame is not the first pushed 2 px outward"});
        break;
      }
  }
  return out;
}

std::vector<Violation> timingViolations(const std::vector<Observation>& obs, double boundMs) {
  std::vector<Violation> out;
  for (size_t t = 0; t < obs.size(); ++t)
    if (obs[t].ms > boundMs) out.push_back({int(t), "a call took longer than the bound"});
  return out;
}

}  // namespace scene
}  // namespace qortest
