// kst_synth: renders a scenario of the evaluation as files: raw frames, meta.txt and gt.csv.
//
//   kst_synth --scenario S6 [--seed 7] [--size 1280x720] [--format nv21] [--frames N]
//             [--padding BYTES] --out DIR
//   kst_synth --list
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "options.hpp"
#include "quv/test/scene_scenario.hpp"

namespace sc = qortest::scene;

namespace {

// Returns 2 so that main can leave with "return usage(...)"; status 1 is kept for files that
// cannot be written.
int usage(const std::string& why) {
  if (!why.empty()) std::fprintf(stderr, "kst_synth: %s\n", why.c_str());
  std::fprintf(stderr,
               "usage: kst_synth --scenario NAME [--seed N] [--size WxH] [--format nv21|nv12|i420|yuyv|uyvy|bgr|rgba]\n"
               "                 [--frames N] [--padding BYTES] --out DIR\n"
               "       kst_synth --list\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const kstool::Options opt(argc, argv, {"list"});
  if (!opt.ok()) return usage(opt.error());
  const std::vector<std::string> unknown =
      opt.unknown({"list", "scenario", "seed", "size", "format", "frames", "padding", "out"});
  if (!unknown.empty()) return usage("unknown option --" + unknown[0]);
  if (opt.has("list")) {
    for (const sc::Scenario& s : sc::scenarios())
      std::printf("%-5s %4d frames  %s\n", s.name.c_str(), s.frames, s.what.c_str());
    return 0;
  }
  if (!opt.has("scenario") || !opt.has("out")) return usage("--scenario and --out are needed");
  // Points into the list that scenarios() hands out, so that list has to outlive the rendering
  // below.
  const sc::Scenario* s = nullptr;
  for (const sc::Scenario& k : sc::scenarios())
    if (k.name == opt.get("scenario")) s = &k;
  if (!s) return usage("no scenario " + opt.get("scenario") + " (see --list)");

  // The scenario's own size holds unless --size replaces it.
  int w = s->width, h = s->height;
  if (opt.has("size") && !kstool::parseSize(opt.get("size"), w, h)) return usage("bad --size");
  sc::Layout layout = s->layout;
  if (opt.has("format")) {
    std::string name = opt.get("format");
    // Option values such as nv21 are turned into NV21 before the lookup. The cast matters because
    // toupper is undefined for negative char values.
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (!sc::layoutByName(name, layout)) return usage("bad --format " + opt.get("format"));
  }
  const int frames = opt.has("frames") ? std::atoi(opt.get("frames").c_str()) : s->frames;
  const int padding = std::atoi(opt.get("padding", "0").c_str());
  const uint64_t seed = std::strtoull(opt.get("seed", "0").c_str(), nullptr, 10);
  // atoi yields 0 for text that is no number, so "--frames abc" ends here, while "--padding abc"
  // counts as no padding.
  if (frames < 1 || padding < 0) return usage("bad --frames or --padding");

  const std::string out = opt.get("out");
  mkdir(out.c_str(), 0777);
  sc::ScenarioScene scene(*s, seed);
  // The truth is taken at the chosen size, so the corners in gt.csv are in pixels of the frames
  // written, not of the scenario's default size.
  std::vector<sc::FrameTruth> truth = scene.truths(w, h);
  truth.resize(std::min(truth.size(), size_t(frames)));
  std::ofstream gt(out + "/gt.csv");
  gt << sc::truthCsvHeader() << "\n";
  // Two limits apply: with a scenario of 300 frames, --frames 50 stops after 50 and --frames 500
  // after 300.
  for (int t = 0; t < frames && t < s->frames; ++t) {
    int fw, fh;
    scene.frameSize(t, fw, fh, w, h);
    sc::Frame f;
    try {
      f = scene.frame(t, fw, fh, layout, padding);
    } catch (const std::exception& e) {
      return usage(e.what());
    }
    // Waits for the first rendered frame because metaText needs it as well as the scene.
    if (t == 0) std::ofstream(out + "/meta.txt") << sc::metaText(scene, f, frames);
    char name[64];
    std::snprintf(name, sizeof name, "/frame_%05d.raw", t);
    std::ofstream raw(out + name, std::ios::binary);
    // The planes follow each other without header or separator: an unpadded 640x480 NV21 frame is
    // 307200 + 153600 = 460800 bytes.
    for (const sc::Plane& p : f.planes) raw.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    gt << sc::truthCsvRow(truth[size_t(t)]) << "\n";
    // Checked on each frame so that a failing disk ends the run early; a stream that failed once
    // stays failed.
    if (!raw || !gt) {
      std::fprintf(stderr, "kst_synth: cannot write to %s\n", out.c_str());
      return 1;
    }
  }
  std::printf("%s: %d frames of %dx%d %s, seed %llu, in %s\n", s->name.c_str(), int(truth.size()), w, h,
              sc::layoutName(layout), static_cast<unsigned long long>(scene.seed()), out.c_str());
  return 0;
}
