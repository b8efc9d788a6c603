// kst_track: runs the tracker over a sequence of frames as a host would, through libkestrune.so.
//
// Without an input it renders the built-in 640x480 NV21 sequence and writes out/: corners.csv,
// the annotated frames and plot.svg, and prints the accuracy against the sequence's truth.
// See usage() for the inputs and options.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "default_sequence.hpp"
#include "evaluation.hpp"
#include "frame_source.hpp"
#include "options.hpp"
#include "outputs.hpp"
#include "picture.hpp"
#include "tracker_run.hpp"

namespace sc = qortest::scene;

namespace {

// Bad arguments return 2, as do failures of the input or the run. Status 1 means that the run
// completed but a check did not pass.
int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "kst_track: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: kst_track [INPUT] [REGION] [--wrapper] [--pool BYTES] [--out DIR] [--annotate DIR] [--quiet]\n"
               "  INPUT, one of (none: the built-in 640x480 NV21 sequence of 300 frames):\n"
               "    --scenario NAME [--size WxH] [--seed N]  an evaluation scenario rendered in memory\n"
               "    --frames DIR [--size WxH --format NAME [--pitches P0,P1,P2]]  raw frames (layout from DIR/meta.txt\n"
               "                 when not given) or PGM/PPM/PNG pictures, in name order\n"
               "    --raw FILE --size WxH      NV21 frames one after the other\n"
               "    --stdin WxH                NV21 frames on standard input\n"
               "    --video FILE [--size WxH]  decoded to NV21 by ffmpeg\n"
               "  REGION: --region x0,y0,x1,y1,x2,y2,x3,y3, or --gt gt.csv [--jitter PX] [--seed N] (frame 0's\n"
               "    true corners; prints the accuracy and exits 1 when a criterion of the scenario is missed)\n"
               "  formats: bgr rgb bgra argb rgba yuyv yvyu uyvy vyuy i420 i422h nv12 nv21 lpi422h\n");
  return 2;
}

// Writes the quad through a pointer to x0, which relies on MQUAD being eight consecutive MLong
// values in the order x0, y0 to x3, y3. lround takes halves away from zero: 10.5 becomes 11 and
// -0.5 becomes -1.
MQUAD roundedQuad(const sc::Corners& c) {
  MQUAD q;
  MLong* v = &q.x0;
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = MLong(std::lround(c[size_t(i)].x));
    v[2 * i + 1] = MLong(std::lround(c[size_t(i)].y));
  }
  return q;
}

// Draws the true quad first and thin, then the reported quad thicker over it, so where the two
// coincide the tracker's answer stays visible. Any result other than 0 gets a red border instead
// of a quad, since there are then no corners to show. A null truth, or a target that is not
// present, leaves out the true quad.
void annotate(const std::string& path, const kstool::HostFrame& f, const sc::Observation& o, const sc::FrameTruth* truth) {
  static const uint8_t kGreen[3] = {40, 220, 60}, kRed[3] = {230, 40, 30}, kTruth[3] = {255, 200, 0};
  kstool::Rgb8 img = kstool::toPicture(f);
  if (truth && truth->target.present) {
    double c[8];
    for (int i = 0; i < 4; ++i) c[2 * i] = truth->target.corners[size_t(i)].x, c[2 * i + 1] = truth->target.corners[size_t(i)].y;
    kstool::drawQuad(img, c, kTruth, 1);
  }
  if (o.result == 0) {
    double c[8];
    for (int i = 0; i < 4; ++i) c[2 * i] = o.reported[size_t(i)].x, c[2 * i + 1] = o.reported[size_t(i)].y;
    kstool::drawQuad(img, c, kGreen, 2);
  } else {
    kstool::drawBorder(img, kRed, 4);
  }
  kstool::writePicture(path, img);
}

}  // namespace

int main(int argc, char** argv) {
  const kstool::Options opt(argc, argv, {"wrapper", "quiet"});
  if (!opt.ok()) return usage(opt.error());
  const std::vector<std::string> unknown = opt.unknown({"frames", "size", "format", "pitches", "raw", "stdin", "video",
                                                        "region", "gt", "jitter", "seed", "wrapper", "pool", "out",
                                                        "annotate", "quiet", "scenario"});
  if (!unknown.empty()) return usage("unknown option --" + unknown[0]);
  // Each has() adds 0 or 1; a sum of 0 selects the rendered scene, either the built-in one or
  // --scenario.
  const int inputs = opt.has("frames") + opt.has("raw") + opt.has("stdin") + opt.has("video");
  if (opt.has("scenario") && inputs) return usage("--scenario renders its own frames");
  if (inputs > 1) return usage("one input at a time");

  // Declared before source and therefore destroyed after it, so a source made from *scene can
  // refer to the scene for its whole life.
  std::unique_ptr<sc::ScenarioScene> scene;
  std::unique_ptr<kstool::FrameSource> source;
  std::vector<sc::FrameTruth> truth;
  std::string scenarioName, error;
  MQUAD region{};
  bool haveRegion = false;
  // The regions the host sets, by frame: one at frame 0, or a rendered scenario's events.
  std::vector<std::pair<int, MQUAD>> events;
  const std::string out = opt.get("out", "out");
  std::string annotateDir = opt.get("annotate");
  // Both stay 0 without --size; the raw input tests for that, and the video input is handed the
  // zeros.
  int w = 0, h = 0;
  if (opt.has("size") && !kstool::parseSize(opt.get("size"), w, h)) return usage("bad --size " + opt.get("size"));

  if (inputs == 0) {
    const sc::Scenario* rendered = &kstool::defaultSequence();
    if (opt.has("scenario")) {
      try {
        rendered = &sc::scenarioByName(opt.get("scenario"));
      } catch (const std::exception&) {
        return usage("no scenario " + opt.get("scenario"));
      }
    }
    // A copy, because --size changes the width and height and the scenario in the shared list must
    // stay as it is.
    sc::Scenario chosen = *rendered;
    if (opt.has("size")) chosen.width = w, chosen.height = h;
    scene.reset(new sc::ScenarioScene(chosen, std::strtoull(opt.get("seed", "0").c_str(), nullptr, 10)));
    // Rendered in bands of rows on several threads; the frames do not depend on their number.
    scene->setThreads(int(std::min(6u, std::max(1u, std::thread::hardware_concurrency()))));
    source = kstool::sceneSource(*scene, scene->scenario().frames);
    truth = scene->truths();
    scenarioName = opt.has("scenario") ? chosen.name : std::string();
    // Each region is computed at the size of its own frame, as the size is a function of the frame
    // number.
    for (const sc::RegionEvent& e : scene->scenario().regions) {
      int fw, fh;
      scene->frameSize(e.frame, fw, fh);
      events.push_back({e.frame, roundedQuad(scene->region(e, fw, fh))});
    }
    haveRegion = true;
    // Only the built-in sequence is annotated without being asked; a named scenario needs
    // --annotate.
    if (annotateDir.empty() && !opt.has("scenario")) annotateDir = out + "/frames";
  } else if (opt.has("frames")) {
    kstool::RawLayout layout;
    // Read before the options are applied, so --format, --size and --pitches override what
    // meta.txt says. It can also supply the scenario name that selects the accuracy targets at the
    // end.
    kstool::readMeta(opt.get("frames") + "/meta.txt", layout, scenarioName);
    if (opt.has("format") && !kstool::formatByName(opt.get("format"), layout.format))
      return usage("bad --format " + opt.get("format"));
    if (opt.has("size")) layout.width = w, layout.height = h;
    if (opt.has("pitches")) {
      std::vector<long long> p;
      if (!kstool::parseInts(opt.get("pitches"), p)) return usage("bad --pitches");
      layout.pitches.assign(p.begin(), p.end());
    }
    if (!layout.format) layout.format = TLKST_FORMAT_NV21;
    source = kstool::folderSource(opt.get("frames"), layout);
  } else if (opt.has("raw") || opt.has("stdin")) {
    if (opt.has("stdin") && !kstool::parseSize(opt.get("stdin"), w, h)) return usage("bad --stdin size");
    if (w <= 0) return usage("--raw needs --size WxH");
    // NV21 keeps one chroma pair for each 2x2 block of pixels, so an odd width or height would
    // leave blocks incomplete.
    if (!kstool::validSize(TLKST_FORMAT_NV21, w, h)) return usage("NV21 frames need an even width and height");
    source = kstool::rawSource(opt.has("raw") ? opt.get("raw") : "-", w, h);
  } else {
    source = kstool::videoSource(opt.get("video"), w, h, error);
    if (!source) return usage(error);
  }

  // --region wins over --gt: when both are given, the truth file is not read.
  if (opt.has("region")) {
    std::vector<long long> v;
    if (!kstool::parseInts(opt.get("region"), v) || v.size() != 8) return usage("--region takes eight integers");
    MLong* q = &region.x0;
    for (int i = 0; i < 8; ++i) q[i] = MLong(v[size_t(i)]);
    haveRegion = true;
  } else if (opt.has("gt")) {
    const std::string gt = opt.get("gt");
    std::ifstream in(gt);
    std::string line;
    // Drops the header line, which parseTruthCsvRow is not meant to see.
    std::getline(in, line);
    // Rows from the file replace the truth of a rendered scene instead of being added to it.
    truth.clear();
    for (sc::FrameTruth t; std::getline(in, line);) {
      if (!sc::parseTruthCsvRow(line, t)) return usage(gt + ": not a gt.csv row: " + line);
      truth.push_back(t);
    }
    if (truth.empty()) return usage(gt + ": no rows");
    // The meta.txt beside the truth file is read for the scenario name alone: "seq/gt.csv" leads
    // to "seq/meta.txt" and a bare "gt.csv" to "./meta.txt". Its layout goes into a throwaway, so
    // the frames' layout is not touched.
    const size_t slash = gt.find_last_of('/');
    kstool::RawLayout ignored;
    kstool::readMeta((slash == std::string::npos ? std::string(".") : gt.substr(0, slash)) + "/meta.txt", ignored,
                     scenarioName);
    region = roundedQuad(truth[0].target.corners);
    const int jitter = std::atoi(opt.get("jitter", "0").c_str());
    // Shifts each of the eight coordinates on its own by a whole number from -jitter to +jitter,
    // so --jitter 3 can move a corner by up to 3 pixels in x and in y. The seed defaults to 1,
    // which makes a repeated run start from the same region.
    if (jitter > 0) {
      std::mt19937 rng(unsigned(std::strtoul(opt.get("seed", "1").c_str(), nullptr, 10)));
      std::uniform_int_distribution<int> d(-jitter, jitter);
      for (MLong* q = &region.x0; q <= &region.y3; ++q) *q += d(rng);
    }
    haveRegion = true;
  }
  if (!haveRegion) return usage("a region is needed: --region or --gt");
  // A rendered scene has filled the list with its own events; the other inputs get a single region
  // at frame 0.
  if (events.empty()) events.push_back({0, region});

  kstool::RunOptions ro;
  ro.wrapper = opt.has("wrapper");
  ro.poolBytes = std::atoll(opt.get("pool", "0").c_str());
  kstool::TrackerRun run(ro);
  mkdir(out.c_str(), 0777);
  if (!annotateDir.empty()) mkdir(annotateDir.c_str(), 0777);
  std::ofstream csv(out + "/corners.csv");
  csv << kstool::cornersCsvHeader() << "\n";
  const bool progress = !opt.has("quiet") && isatty(fileno(stderr));
  // Zero or less means that the length is not known; the progress line then leaves out the total.
  const int total = source->count();
  std::vector<sc::Observation> obs;
  kstool::HostFrame f;
  int tracked = 0;
  for (int t = 0; source->next(f); ++t) {
    // Regions due at frame t are set before that frame is tracked, so the frame is already judged
    // against the new region.
    for (const auto& e : events)
      if (e.first == t) run.setRegion(e.second);
    sc::Observation o = run.track(f);
    // This is a failure of the run itself and ends it. A nonzero o.result is an ordinary answer of
    // the tracker and is recorded like any other.
    if (!run.error().empty()) {
      std::fprintf(stderr, "%skst_track: frame %d: %s\n", progress ? "\n" : "", t, run.error().c_str());
      return 2;
    }
    csv << kstool::cornersCsvRow(t, o) << "\n";
    obs.push_back(o);
    tracked += o.result == 0;
    if (!annotateDir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame_%05d", t);
      // Frames beyond the last truth row are drawn without a true quad.
      annotate(annotateDir + name, f, o, size_t(t) < truth.size() ? &truth[size_t(t)] : nullptr);
    }
    if (progress)
      std::fprintf(stderr, "\rframe %d%s%s  tracked %d  %.1f ms   ", t + 1, total > 0 ? "/" : "",
                   total > 0 ? std::to_string(total).c_str() : "", tracked, o.ms);
  }
  if (progress) std::fprintf(stderr, "\n");
  // Must come before poolReturned() is asked below, since that answer describes the pool after
  // TLKST_Uninitial.
  run.finish();
  // The loop ends in the same way at the end of the input and on a read failure; only the source's
  // error text tells them apart.
  if (!source->error().empty()) {
    std::fprintf(stderr, "kst_track: %s\n", source->error().c_str());
    return 2;
  }
  if (!csv) {
    std::fprintf(stderr, "kst_track: cannot write %s/corners.csv\n", out.c_str());
    return 2;
  }

  // Truth and observations are paired by index, so surplus rows go: 300 rows with 120 tracked
  // frames leave 120 to score.
  truth.resize(std::min(truth.size(), obs.size()));
  // -1 marks a frame without a corner error, either because it has no truth or because the target
  // is not present in it.
  std::vector<double> cornerError(obs.size(), -1);
  if (!truth.empty()) {
    const std::vector<sc::FrameScore> s = sc::scoreFrames(truth, obs);
    for (size_t t = 0; t < s.size(); ++t) cornerError[t] = s[t].present ? s[t].error : -1;
  }
  std::ofstream(out + "/plot.svg") << kstool::svgPlot("Kestrune: corner error and result per frame", cornerError, obs);

  std::vector<double> ms;
  for (const sc::Observation& o : obs) ms.push_back(o.ms);
  std::printf("%d frames, %d tracked; ms per frame: median %.2f, p99 %.2f\n", int(obs.size()), tracked,
              sc::percentile(ms, 50), sc::percentile(ms, 99));
  if (ro.poolBytes > 0) {
    // Counts the calls that ran out of memory, which is how a pool chosen too small shows itself.
    int short_ = 0;
    for (const sc::Observation& o : obs) short_ += o.result == TLKST_ERR_NO_MEMORY;
    std::printf("pool of %lld bytes: written up to %lld bytes from its start, %d calls out of memory, %s after "
                "TLKST_Uninitial\n",
                static_cast<long long>(ro.poolBytes), static_cast<long long>(run.poolPeak()), short_,
                run.poolReturned() ? "wholly free" : "NOT wholly free");
  }
  std::printf("wrote %s/corners.csv, %s/plot.svg%s%s\n", out.c_str(), out.c_str(),
              annotateDir.empty() ? "" : " and the annotated frames in ", annotateDir.c_str());
  // Without truth there is nothing to measure, and the pool alone decides the exit status.
  if (truth.empty()) return run.poolReturned() ? 0 : 1;

  const kstool::Metrics m = kstool::measure(truth, obs, false);
  std::printf("%s", kstool::metricsSummary(m).c_str());
  // For the built-in sequence the measures are only printed; the criteria are applied to --gt and
  // --scenario runs.
  if (!opt.has("gt") && !opt.has("scenario")) return 0;
  std::vector<kstool::Check> checks = kstool::protocolChecks(m);
  if (!scenarioName.empty()) {
    // Cuts the name at the first character that is neither S nor a digit: "S15a" gives "S15",
    // while "S6" has no such character and is kept whole.
    const std::string group = scenarioName.substr(0, scenarioName.find_first_not_of("S0123456789"));
    // A slack of 0 applies the accuracy targets in full.
    for (const kstool::Check& c : kstool::thresholdChecks(group, m, 0)) checks.push_back(c);
  }
  bool pass = run.poolReturned();
  for (const kstool::Check& c : checks) {
    std::printf("%s  %s\n", c.pass ? "pass" : "FAIL", c.what.c_str());
    pass = pass && c.pass;
  }
  return pass ? 0 : 1;
}
