// The measures of a tracked sequence against its truth, the pass criteria of each scenario, and
// the results as key = value lines (what one evaluation process hands back).
#pragma once

#include <string>
#include <vector>

#include "quv/test/scene_metrics.hpp"
#include "quv/test/scene_scenario.hpp"

namespace kstool {

using qortest::scene::FrameTruth;
using qortest::scene::Observation;

struct Metrics {
  int frames = 0, shouldTrack = 0, shouldLose = 0;
  double p2 = 0, p5 = 0, p10 = 0;  // precision at 2, 5 and 10 px (scaled)
  double success50 = 0, successArea = 0;
  double loss = 0, falsePositive = 0;
  int wrongLocks = 0;
  // Tracked frames from the third frame of each stretch without the target on.
  int awayLocks = 0;
  // Re-acquisitions, and the longest in frames (-1: one was never made).
  int reacquisitions = 0, worstReacquisition = 0;
  double jitter = 0;  // RMS over still stretches from frame 10
  double meanError = 0;  // over should-track frames tracked
  double msMedian = 0, msP99 = 0, msMax = 0;
  int protocolViolations = 0, pushViolations = 0;
  std::string firstViolation;
};

Metrics measure(const std::vector<FrameTruth>& truth, const std::vector<Observation>& obs, bool checkPush);

// A pass criterion and whether it held.
struct Check {
  std::string what;
  bool pass;
};

// The accuracy targets of the scenario's group (measured in synchronous mode at full length;
// slack in percentage points for the threaded mode), and the protocol's exact checks.
std::vector<Check> thresholdChecks(const std::string& group, const Metrics& m, double slackPoints);
std::vector<Check> protocolChecks(const Metrics& m);
// The exact rows of the rejection scenarios: with setLogs the library's log of each region call
// (empty where there was none).
std::vector<Check> rejectionChecks(const qortest::scene::Scenario& s, const std::vector<Observation>& obs,
                                   const std::vector<std::string>& setLogs, bool fullLength);

// key = value lines, and back.
std::string metricsText(const Metrics& m);
bool parseMetrics(const std::string& text, Metrics& m);

// The measures as a person reads them, several lines.
std::string metricsSummary(const Metrics& m);

}  // namespace kstool
