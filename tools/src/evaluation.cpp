/*
 * Turns the truth and the tracker's observations into one set of measures, and those into named
 * pass or fail checks. measure() comes first; thresholdChecks() and protocolChecks() judge its
 * result, whereas rejectionChecks() goes back to the observations and the logs of the region
 * calls. metricsText() and parseMetrics() carry the measures through a text file from one process
 * to another, so their key names must stay the same on both sides. metricsSummary() formats the
 * same values for people.
 */
#include "evaluation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kstool {

namespace sc = qortest::scene;

// Scores the frames once and derives the rates, recovery times and lock counts from those scores;
// jitter, times and rule violations come from the observations. checkPush adds the push rule,
// which is otherwise reported as 0 violations.
Metrics measure(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs, bool checkPush) {
  Metrics m;
  const std::vector<sc::FrameScore> s = sc::scoreFrames(truth, obs);
  m.frames = int(s.size());
  double errSum = 0;
  int errN = 0;
  for (const sc::FrameScore& f : s) {
    m.shouldTrack += f.label == sc::Label::ShouldTrack;
    m.shouldLose += f.label == sc::Label::ShouldLose;
    // Only should-track frames that were tracked enter the mean. Errors of 1 and 3 px with a third
    // frame lost give 2 px, so this value has to be read together with the loss rate.
    if (f.label == sc::Label::ShouldTrack && f.result == 0) errSum += f.error, ++errN;
  }
  m.meanError = errN ? errSum / errN : 0;
  m.p2 = sc::precision(s, 2), m.p5 = sc::precision(s, 5), m.p10 = sc::precision(s, 10);
  m.success50 = sc::successRate(s, 0.5), m.successArea = sc::successArea(s);
  m.loss = sc::lossRate(s), m.falsePositive = sc::falsePositiveRate(s);
  m.wrongLocks = sc::wrongLocks(s);
  // Latency from the first should-track frame after a should-lose stretch (the frames between, where
  // the target is coming back, may be tracked or not).
  for (const sc::Reacquisition& r : sc::reacquisitions(s)) {
    size_t first = size_t(r.returned);
    while (first < s.size() && s[first].label == sc::Label::DontCare) ++first;
    // A return that runs into the end of the sequence, or into another should-lose stretch, before
    // any should-track frame is not counted.
    if (first >= s.size() || s[first].label != sc::Label::ShouldTrack) continue;
    ++m.reacquisitions;
    if (r.found < 0) {
      // Not found by the end: a miss only when the sequence gave it frames to do so.
      if (m.frames - int(first) > 10) m.worstReacquisition = -1;
    } else if (m.worstReacquisition >= 0) {
      // If tracking is due from frame 120, finding the target at 124 counts 4; finding it at 118,
      // while it was still coming back, counts 0 rather than -2.
      m.worstReacquisition = std::max(m.worstReacquisition, std::max(0, r.found - s[first].frame));
    }
  }
  int away = 0;
  for (size_t t = 0; t < s.size(); ++t) {
    // Counts the absent frames in a row. The first two are forgiven: for a target gone from frame
    // 50, a result 0 counts as a lock from frame 52 on.
    away = s[t].present ? 0 : away + 1;
    if (away >= 3 && s[t].result == 0) ++m.awayLocks;
  }
  m.jitter = sc::jitter(truth, obs).rms;
  std::vector<double> ms;
  for (const Observation& o : obs) ms.push_back(o.ms), m.msMax = std::max(m.msMax, o.ms);
  m.msMedian = sc::percentile(ms, 50), m.msP99 = sc::percentile(ms, 99);
  const std::vector<sc::Violation> pv = sc::protocolViolations(obs);
  m.protocolViolations = int(pv.size());
  std::vector<sc::Violation> push;
  if (checkPush) push = sc::pushViolations(obs);
  m.pushViolations = int(push.size());
  // A protocol violation takes precedence here; a push violation is named only when there is none.
  if (!pv.empty()) m.firstViolation = "frame " + std::to_string(pv[0].frame) + ": " + pv[0].rule;
  else if (!push.empty()) m.firstViolation = "frame " + std::to_string(push[0].frame) + ": " + push[0].rule;
  return m;
}

namespace {

// Takes a fraction: 0.95 becomes "95.0 %".
std::string percent(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f %%", 100 * v);
  return b;
}

}  // namespace

// slack is in percentage points and loosens only the precision targets: 2 lowers 95 % to 93 %.
// Jitter and recovery limits ignore it. A group without a target here gives an empty list, which
// adds no check.
std::vector<Check> thresholdChecks(const std::string& group, const Metrics& m, double slack) {
  std::vector<Check> c;
  const double s = slack / 100;
  if (group == "S1") c.push_back({"jitter <= 0.5 px RMS", m.jitter <= 0.5});
  if (group == "S2" || group == "S3" || group == "S8")
    c.push_back({"precision(10) " + percent(m.p10) + " >= " + percent(0.95 - s), m.p10 >= 0.95 - s});
  if (group == "S6" || group == "S7" || group == "S9")
    c.push_back({"precision(10) " + percent(m.p10) + " >= " + percent(0.80 - s), m.p10 >= 0.80 - s});
  if (group == "S10" || group == "S11") {
    c.push_back({"no result 0 while away (" + std::to_string(m.awayLocks) + ")", m.awayLocks == 0});
    // The lower bound is needed because -1 stands for never found and would otherwise pass as less
    // than 10.
    c.push_back({"re-found within 10 frames (worst " + std::to_string(m.worstReacquisition) + ")",
                 m.worstReacquisition >= 0 && m.worstReacquisition <= 10});
  }
  return c;
}

std::vector<Check> protocolChecks(const Metrics& m) {
  std::vector<Check> c;
  c.push_back({"protocol (zero quad, no target, failed start, lost-count parity)" +
                   (m.protocolViolations ? ": " + m.firstViolation : std::string()),
               m.protocolViolations == 0});
  // Added only on failure, so the number of checks can differ between runs.
  if (m.pushViolations) c.push_back({"push of the second frame: " + m.firstViolation, false});
  return c;
}

// Looks up each region event's frame in obs and setLogs, so both must be indexed by frame number.
// Scenarios outside S12 get no checks.
std::vector<Check> rejectionChecks(const sc::Scenario& s, const std::vector<Observation>& obs,
                                   const std::vector<std::string>& setLogs, bool fullLength) {
  std::vector<Check> c;
  if (s.group != "S12") return c;
  // Indexed by the numeric value of RegionKind, so the order must follow that enum. Truth and
  // Rough are dealt with before the lookup.
  static const char* kMessages[] = {"", "", "Input region is out of image", "No convex region is found",
                                    "Input region is too small", "One edge is too short",
                                    "The edges are disproportional"};
  for (const sc::RegionEvent& e : s.regions) {
    // A shortened run may end before this event, which then has no observation to judge.
    if (e.frame >= int(obs.size())) continue;
    const Observation& o = obs[size_t(e.frame)];
    const std::string at = " at frame " + std::to_string(e.frame);
    if (e.kind == sc::RegionKind::Truth || e.kind == sc::RegionKind::Rough) {
      if (s.name == "S12e" || !fullLength) continue;
      // The checkerboard on its own pattern and the target drawn from its surroundings' colours are
      // refused at the start: 5 from the first frame until the next region. The uniform target and
      // the faint blurred frame keep clear sides and corners, so their start is accepted.
      if (s.name == "S12b" || s.name == "S12c") {
        bool all5 = true;
        // The scan goes on to the last observation, so a single other result anywhere after the
        // start fails the check.
        for (size_t t = size_t(e.frame); t < obs.size(); ++t) all5 = all5 && obs[t].result == 5;
        c.push_back({"set 0, then every frame 5" + at, o.setResult == 0 && all5});
      } else {
        c.push_back({"set 0, located on the first frame" + at, o.setResult == 0 && o.result == 0});
      }
      continue;
    }
    const char* want = kMessages[int(e.kind)];
    const std::string& log = size_t(e.frame) < setLogs.size() ? setLogs[size_t(e.frame)] : std::string();
    // Three things must agree: the set call returns 2, the frame tracked after it gives 5, and the
    // log contains the message. The text is searched for, so the log may hold more around it.
    c.push_back({std::string("set 2 with \"") + want + "\"" + at,
                 o.setResult == 2 && o.result == 5 && log.find(want) != std::string::npos});
  }
  return c;
}

std::string metricsText(const Metrics& m) {
  std::ostringstream o;
  // 17 significant digits bring a double back unchanged when the text is parsed again.
  o.precision(17);
  o << "frames = " << m.frames << "\nshould_track = " << m.shouldTrack << "\nshould_lose = " << m.shouldLose
    << "\np2 = " << m.p2 << "\np5 = " << m.p5 << "\np10 = " << m.p10 << "\nsuccess50 = " << m.success50
    << "\nsuccess_area = " << m.successArea << "\nloss = " << m.loss << "\nfalse_positive = " << m.falsePositive
    << "\nwrong_locks = " << m.wrongLocks << "\naway_locks = " << m.awayLocks
    << "\nreacquisitions = " << m.reacquisitions << "\nworst_reacquisition = " << m.worstReacquisition
    << "\njitter = " << m.jitter << "\nmean_error = " << m.meanError << "\nms_median = " << m.msMedian
    << "\nms_p99 = " << m.msP99 << "\nms_max = " << m.msMax << "\nprotocol_violations = " << m.protocolViolations
    << "\npush_violations = " << m.pushViolations << "\nfirst_violation = " << m.firstViolation << "\n";
  return o.str();
}

// Fills m from "key = value" lines in any order. Unknown keys, such as the check lines in the same
// file, are passed over but still counted, and fields without a line keep their values. The result
// is false only when no line has the separator, as with an empty or absent file.
bool parseMetrics(const std::string& text, Metrics& m) {
  std::istringstream in(text);
  std::string line;
  int keys = 0;
  while (std::getline(in, line)) {
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    // Splits at the first separator, so a value may itself contain " = ".
    const std::string k = line.substr(0, eq), v = line.substr(eq + 3);
    ++keys;
    // The one value kept as text; the others are read as numbers.
    if (k == "first_violation") {
      m.firstViolation = v;
      continue;
    }
    const double d = std::atof(v.c_str());
    // Each row sets exactly one of the two pointers, which decides whether the number is stored as
    // a double or cut to an int. A new measure needs a row here and a line in metricsText().
    struct {
      const char* key;
      double* d;
      int* i;
    } const fields[] = {{"frames", nullptr, &m.frames},
                        {"should_track", nullptr, &m.shouldTrack},
                        {"should_lose", nullptr, &m.shouldLose},
                        {"p2", &m.p2, nullptr},
                        {"p5", &m.p5, nullptr},
                        {"p10", &m.p10, nullptr},
                        {"success50", &m.success50, nullptr},
                        {"success_area", &m.successArea, nullptr},
                        {"loss", &m.loss, nullptr},
                        {"false_positive", &m.falsePositive, nullptr},
                        {"wrong_locks", nullptr, &m.wrongLocks},
                        {"away_locks", nullptr, &m.awayLocks},
                        {"reacquisitions", nullptr, &m.reacquisitions},
                        {"worst_reacquisition", nullptr, &m.worstReacquisition},
                        {"jitter", &m.jitter, nullptr},
                        {"mean_error", &m.meanError, nullptr},
                        {"ms_median", &m.msMedian, nullptr},
                        {"ms_p99", &m.msP99, nullptr},
                        {"ms_max", &m.msMax, nullptr},
                        {"protocol_violations", nullptr, &m.protocolViolations},
                        {"push_violations", nullptr, &m.pushViolations}};
    for (const auto& f : fields)
      if (k == f.key) {
        if (f.d) *f.d = d;
        if (f.i) *f.i = int(d);
      }
  }
  return keys > 0;
}

std::string metricsSummary(const Metrics& m) {
  char b[1024];
  // snprintf cuts the text to the buffer, so an overlong violation message is shortened rather
  // than written past the end. The violation count shown is the sum of protocol and push
  // violations.
  std::snprintf(b, sizeof b,
                "frames %d (should track %d, should lose %d)\n"
                "precision at 2 / 5 / 10 px: %.1f / %.1f / %.1f %%, mean corner error %.2f px\n"
                "success at IoU 0.5: %.1f %%, area under the curve %.3f\n"
                "losses %.1f %% of should-track frames, false positives %.1f %% of should-lose frames, wrong locks %d\n"
                "recovery: %d re-acquisitions, the longest %s frames\n"
                "jitter on still stretches %.3f px RMS\n"
                "ms per frame: median %.2f, p99 %.2f, max %.2f\n"
                "protocol violations %d%s%s\n",
                m.frames, m.shouldTrack, m.shouldLose, 100 * m.p2, 100 * m.p5, 100 * m.p10, m.meanError,
                100 * m.success50, m.successArea, 100 * m.loss, 100 * m.falsePositive, m.wrongLocks, m.reacquisitions,
                m.worstReacquisition < 0 ? "never found" : std::to_string(m.worstReacquisition).c_str(), m.jitter,
                m.msMedian, m.msP99, m.msMax, m.protocolViolations + m.pushViolations,
                m.firstViolation.empty() ? "" : ": ", m.firstViolation.c_str());
  return b;
}

}  // namespace kstool
