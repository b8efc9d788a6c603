// Rendered NV21 frames of the evaluation scenarios for the tracking benchmarks, the soak program
// and the ARM drivers, kept in a file under /tmp: rendered once where rendering is fast, then read
// back. The generator gives the same bytes in every build, so a file rendered natively serves the
// ARM build under qemu-arm too.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kestrune/types.h"
#include "quv/test/scene_frame.hpp"
#include "quv/test/scene_scenario.hpp"

namespace sceneframes {

namespace sc = qortest::scene;

// Frames [from, to) of a scenario.
struct Span {
  const char* scenario;
  int from, to;
};

class FrameFile {
 public:
  // Renders the spans at width x height into the file when it is missing or of another length.
  FrameFile(const std::vector<Span>& spans, int width, int height)
      : width_(width), height_(height), bytes_(size_t(width) * size_t(height) * 3 / 2) {
    path_ = "/tmp/kst_frames";
    for (const Span& s : spans) {
      path_ += "_" + std::string(s.scenario) + "-" + std::to_string(s.from) + "-" + std::to_string(s.to);
      count_ += s.to - s.from;
    }
    path_ += "_" + std::to_string(width) + "x" + std::to_string(height) + ".nv21";
    if (!complete()) render(spans);
    file_ = std::fopen(path_.c_str(), "rb");
    if (!file_) std::perror(path_.c_str());
  }
  ~FrameFile() {
    if (file_) std::fclose(file_);
  }
  FrameFile(const FrameFile&) = delete;
  FrameFile& operator=(const FrameFile&) = delete;

  int count() const { return count_; }
  // Frame i (0 .. count() - 1, spans in order) into f, whose planes keep their storage.
  bool load(int i, sc::Frame& f) {
    if (f.width != width_ || f.height != height_) {
      f.layout = sc::Layout::NV21;
      f.width = width_, f.height = height_;
      f.planes.assign(2, sc::Plane());
      for (int p = 0; p < 2; ++p) {
        f.planes[size_t(p)].rowBytes = f.planes[size_t(p)].pitch = width_;
        f.planes[size_t(p)].rows = p ? height_ / 2 : height_;
        f.planes[size_t(p)].bytes.resize(size_t(width_) * size_t(f.planes[size_t(p)].rows));
      }
    }
    if (!file_ || std::fseek(file_, long(bytes_) * i, SEEK_SET) != 0) return false;
    for (sc::Plane& p : f.planes)
      if (std::fread(p.bytes.data(), 1, p.bytes.size(), file_) != p.bytes.size()) return false;
    return true;
  }

 private:
  bool complete() const {
    std::FILE* f = std::fopen(path_.c_str(), "rb");
    if (!f) return false;
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    std::fclose(f);
    return n == long(bytes_) * count_;
  }
  void render(const std::vector<Span>& spans) const {
    // Written aside and renamed, so that a reader never sees half a file.
    const std::string part = path_ + ".part" + std::to_string(uintptr_t(this));
    std::FILE* out = std::fopen(part.c_str(), "wb");
    if (!out) return;
    for (const Span& s : spans) {
      sc::ScenarioScene scene(sc::scenarioByName(s.scenario));
      scene.setThreads(8);
      for (int t = s.from; t < s.to; ++t) {
        const sc::Frame f = scene.frame(t, width_, height_, sc::Layout::NV21);
        for (const sc::Plane& p : f.planes) std::fwrite(p.bytes.data(), 1, p.bytes.size(), out);
      }
    }
    std::fclose(out);
    std::rename(part.c_str(), path_.c_str());
  }

  int width_, height_;
  size_t bytes_;
  int count_ = 0;
  std::string path_;
  std::FILE* file_ = nullptr;
};

// Frames [first, first + count) of a scenario with their records, and the region a host would
// mark on the first of them.
struct Sequence {
  std::vector<sc::Frame> frames;
  std::vector<TLVLOFFSCREEN> records;
  MQUAD region;

  Sequence(const char* name, int first, int count, int w, int h) {
    FrameFile file({{name, first, first + count}}, w, h);
    frames.resize(size_t(count));
    for (int i = 0; i < count; ++i) file.load(i, frames[size_t(i)]);
    for (sc::Frame& f : frames) records.push_back(sc::offscreen(f));
    sc::ScenarioScene scene(sc::scenarioByName(name));
    sc::RegionEvent start;
    start.frame = first;
    const sc::Corners c = scene.region(start, w, h);
    MLong* v = &region.x0;
    for (int i = 0; i < 4; ++i) {
      v[2 * i] = MLong(c[i].x + (c[i].x >= 0 ? 0.5 : -0.5));
      v[2 * i + 1] = MLong(c[i].y + (c[i].y >= 0 ? 0.5 : -0.5));
    }
  }
};

}  // namespace sceneframes
