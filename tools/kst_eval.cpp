// kst_eval: the end-to-end evaluation. Each scenario is rendered in memory and tracked through the
// exported functions in both worker modes, each run in a process of its own; the frames are labelled
// from the truth, measured, and the protocol's exact rules and the accuracy targets checked. One
// table of all runs follows; the exit status is 1 when any check failed.
//
//   kst_eval [--scenarios S1,S12,S15a,...] [--frames N] [--modes sync,threaded] [--jobs N]
//            [--out DIR] [--seed N]
//
// A name selects a scenario, or all of a group ("S12": S12a to S12e). --frames makes a smoke run of
// at most N frames per scenario: it checks the protocol's exact rules, the refused regions and the
// layouts, and leaves out what needs the whole scenario and the finished tracker (the accuracy
// targets, the starts that must fail on the rejection scenes).
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "evaluation.hpp"
#include "host_frame.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "tracker_run.hpp"
#include "worker_mode.hpp"

extern char** environ;

namespace sc = qortest::scene;

namespace {

int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "kst_eval: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: kst_eval [--scenarios NAMES] [--frames N] [--modes sync,threaded] [--jobs N] [--out DIR]\n"
               "                [--seed N]\n");
  return 2;
}

// The pool of the long run: the engine at 1280x720 needs far less.
constexpr int64_t kLongRunPool = int64_t(256) << 20;

std::string base(const std::string& dir, const std::string& name, const std::string& mode) {
  return dir + "/" + name + "." + mode;
}

MQUAD rounded(const sc::Corners& c) {
  MQUAD q;
  MLong* v = &q.x0;
  for (int i = 0; i < 4; ++i) v[2 * i] = MLong(std::lround(c[size_t(i)].x)), v[2 * i + 1] = MLong(std::lround(c[size_t(i)].y));
  return q;
}

// One scenario in one mode, in this process: writes <out>/<name>.<mode>.csv and .txt.
int evaluateOne(const sc::Scenario& s, const std::string& mode, int frames, uint64_t seed, const std::string& out) {
  const bool sync = mode == "sync";
  kstool::selectWorkers(sync);
  sc::ScenarioScene scene(s, seed);
  const int n = frames > 0 ? std::min(frames, s.frames) : s.frames;
  std::vector<sc::FrameTruth> truth = scene.truths();
  truth.resize(size_t(n));

  kstool::RunOptions ro;
  ro.captureLog = true;
  if (s.group == "S17") ro.poolBytes = kLongRunPool;
  kstool::TrackerRun run(ro);
  std::vector<sc::Observation> obs;
  std::vector<std::string> logs(static_cast<size_t>(n));
  std::ofstream csv(base(out, s.name, mode) + ".csv");
  csv << kstool::cornersCsvHeader() << "\n";
  for (int t = 0; t < n; ++t) {
    int w, h;
    scene.frameSize(t, w, h);
    bool set = false;
    for (const sc::RegionEvent& e : s.regions)
      if (e.frame == t) run.setRegion(rounded(scene.region(e, w, h))), set = true;
    kstool::HostFrame f = kstool::fromScene(scene.frame(t, w, h, s.layout));
    const sc::Observation o = run.track(f);
    if (!run.error().empty()) {
      std::fprintf(stderr, "%s %s: frame %d: %s\n", s.name.c_str(), mode.c_str(), t, run.error().c_str());
      return 2;
    }
    if (set) logs[size_t(t)] = run.regionLog();
    csv << kstool::cornersCsvRow(t, o) << "\n";
    obs.push_back(o);
  }
  run.finish();

  const bool full = frames <= 0;
  const kstool::Metrics m = kstool::measure(truth, obs, s.group == "S1");
  std::vector<kstool::Check> checks = kstool::protocolChecks(m);
  for (const kstool::Check& c : kstool::rejectionChecks(s, obs, logs, full)) checks.push_back(c);
  if (full)
    for (const kstool::Check& c : kstool::thresholdChecks(s.group, m, sync ? 0 : 2)) checks.push_back(c);
  if (ro.poolBytes) {
    checks.push_back({"the pool wholly free after TLKST_Uninitial", run.poolReturned()});
  }
  std::ofstream txt(base(out, s.name, mode) + ".txt");
  txt << kstool::metricsText(m);
  if (ro.poolBytes) txt << "pool_peak = " << run.poolPeak() << "\n";
  for (const kstool::Check& c : checks) txt << "check = " << (c.pass ? "pass " : "FAIL ") << c.what << "\n";
  return txt && csv ? 0 : 2;
}

struct Job {
  const sc::Scenario* scenario;
  std::string mode;
  pid_t pid = -1;
  int status = -1;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// frame, result and corners of a corners.csv (the times differ from run to run).
std::string cornerColumns(const std::string& path) {
  std::ifstream in(path);
  std::string line, outText;
  while (std::getline(in, line)) outText += line.substr(0, line.rfind(',')) + "\n";
  return outText;
}

}  // namespace

int main(int argc, char** argv) {
  const kstool::Options opt(argc, argv, {});
  if (!opt.ok()) return usage(opt.error());
  const std::vector<std::string> unknown = opt.unknown({"scenarios", "frames", "modes", "jobs", "out", "seed", "one", "mode"});
  if (!unknown.empty()) return usage("unknown option --" + unknown[0]);
  const int frames = std::atoi(opt.get("frames", "0").c_str());
  const uint64_t seed = std::strtoull(opt.get("seed", "0").c_str(), nullptr, 10);
  const std::string out = opt.get("out", "eval-out");
  mkdir(out.c_str(), 0777);

  // A child: one scenario in one mode.
  if (opt.has("one")) {
    try {
      return evaluateOne(sc::scenarioByName(opt.get("one")), opt.get("mode", "sync"), frames, seed, out);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kst_eval: %s\n", e.what());
      return 2;
    }
  }

  std::vector<const sc::Scenario*> chosen;
  const std::string names = opt.get("scenarios", "all");
  for (const std::string& name : kstool::splitList(names)) {
    bool found = false;
    for (const sc::Scenario& s : sc::scenarios())
      if (name == "all" || s.name == name || s.group == name) {
        if (std::find(chosen.begin(), chosen.end(), &s) == chosen.end()) chosen.push_back(&s);
        found = true;
      }
    if (!found) return usage("no scenario " + name);
  }
  const std::vector<std::string> modes = kstool::splitList(opt.get("modes", "sync,threaded"));
  for (const std::string& m : modes)
    if (m != "sync" && m != "threaded") return usage("modes are sync and threaded");
  const int jobs = std::max(1, std::atoi(opt.get("jobs", std::to_string(std::min(6u, std::max(1u, std::thread::hardware_concurrency())))).c_str()));

  std::vector<Job> all;
  for (const sc::Scenario* s : chosen)
    for (const std::string& m : modes) all.push_back({s, m});
  if (jobs == 1) {
    // In this process, one after the other (under an emulator, children cannot be started).
    for (Job& j : all) j.status = evaluateOne(*j.scenario, j.mode, frames, seed, out);
  } else {
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) return usage("cannot find this program's path");
    self[len] = 0;
    size_t next = 0, running = 0, done = 0;
    while (done < all.size()) {
      while (running < size_t(jobs) && next < all.size()) {
        Job& j = all[next++];
        const std::string log = base(out, j.scenario->name, j.mode) + ".log";
        std::vector<std::string> args = {self, "--one", j.scenario->name, "--mode", j.mode, "--out", out,
                                         "--frames", std::to_string(frames), "--seed", std::to_string(seed)};
        std::vector<char*> argv2;
        for (std::string& a : args) argv2.push_back(&a[0]);
        argv2.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&j.pid, self, &fa, nullptr, argv2.data(), environ) != 0) j.pid = -1, j.status = 2, ++done;
        else ++running;
        posix_spawn_file_actions_destroy(&fa);
      }
      int status;
      const pid_t pid = wait(&status);
      if (pid < 0) break;
      for (Job& j : all)
        if (j.pid == pid) {
          j.status = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
          --running, ++done;
        }
    }
  }

  // The table.
  bool pass = true;
  std::printf("%-6s %-8s %5s %6s %6s %6s %6s %6s %6s %6s %5s %5s %6s %7s %7s  %s\n", "scen.", "workers", "frames",
              "p2 %", "p5 %", "p10 %", "IoU.5", "AUC", "loss%", "FP %", "wrong", "reacq", "jitter", "ms med", "ms p99",
              "checks");
  std::map<std::string, std::string> corners;
  std::vector<std::string> failures, poolLines;
  for (const Job& j : all) {
    const std::string b = base(out, j.scenario->name, j.mode);
    const std::string txt = readFile(b + ".txt");
    kstool::Metrics m;
    if (j.status != 0 || !kstool::parseMetrics(txt, m)) {
      std::printf("%-6s %-8s  run failed (status %d), see %s.log\n", j.scenario->name.c_str(), j.mode.c_str(), j.status,
                  b.c_str());
      failures.push_back(j.scenario->name + " " + j.mode + ": the run failed");
      pass = false;
      continue;
    }
    int checks = 0, failed = 0;
    std::istringstream lines(txt);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("pool_peak = ", 0) == 0) poolLines.push_back(j.scenario->name + " " + j.mode + ": pool written up to " +
                                                                  line.substr(12) + " bytes from its start");
      if (line.rfind("check = ", 0) != 0) continue;
      ++checks;
      if (line.compare(8, 4, "FAIL") == 0) {
        ++failed;
        failures.push_back(j.scenario->name + " " + j.mode + ": " + line.substr(13));
      }
    }
    pass = pass && failed == 0;
    char reacq[16];
    std::snprintf(reacq, sizeof reacq, m.worstReacquisition < 0 ? "never" : "%d", m.worstReacquisition);
    std::printf("%-6s %-8s %5d %6.1f %6.1f %6.1f %6.1f %6.3f %6.1f %6.1f %5d %5s %6.3f %7.2f %7.2f  %d/%d\n",
                j.scenario->name.c_str(), j.mode.c_str(), m.frames, 100 * m.p2, 100 * m.p5, 100 * m.p10,
                100 * m.success50, m.successArea, 100 * m.loss, 100 * m.falsePositive, m.wrongLocks, reacq, m.jitter,
                m.msMedian, m.msP99, checks - failed, checks);
    corners[j.scenario->name + "." + j.mode] = cornerColumns(b + ".csv");
  }
  for (const std::string& l : poolLines) std::printf("%s\n", l.c_str());
  // The 4:2:0 layouts give the same corners, frame for frame (synchronous workers).
  const char* same420[] = {"S15a", "S15b", "S15c"};
  for (const std::string& mode : modes) {
    if (mode != "sync") continue;
    for (int i = 1; i < 3; ++i) {
      auto a = corners.find(std::string(same420[0]) + "." + mode), b = corners.find(std::string(same420[i]) + "." + mode);
      if (a == corners.end() || b == corners.end()) continue;
      const bool same = a->second == b->second;
      std::printf("check %s  %s and %s (4:2:0 layouts) report the same corners\n", same ? "pass" : "FAIL", same420[0],
                  same420[i]);
      if (!same) failures.push_back(std::string(same420[i]) + ": corners differ from " + same420[0]);
      pass = pass && same;
    }
  }
  for (const std::string& f : failures) std::printf("FAIL %s\n", f.c_str());
  std::printf("%s: %d runs, corner files and measures in %s\n", pass ? "pass" : "FAIL", int(all.size()), out.c_str());
  return pass ? 0 : 1;
}
