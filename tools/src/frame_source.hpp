// Where kst_track's frames come from: a rendered scene, a folder of raw frames or pictures, a raw
// NV21 stream (a file or standard input), or a video decoded by ffmpeg in a child process.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host_frame.hpp"
#include "quv/test/scene_scenario.hpp"

namespace kstool {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame; false at the end, with error() set when it ended by a failure.
  virtual bool next(HostFrame& f) = 0;
  // Frames in all, or -1 when not known beforehand.
  virtual int count() const { return -1; }
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Frames 0 .. frames - 1 of the scene in its scenario's layout and sizes.
std::unique_ptr<FrameSource> sceneSource(const qortest::scene::ScenarioScene& scene, int frames);

// How the files of a folder of raw frames are laid out.
struct RawLayout {
  uint32_t format = 0;
  int width = 0, height = 0;
  std::vector<int> pitches;  // per plane; 0 or missing: the row bytes
};
// meta.txt as kst_synth writes it; false when the file is missing or not one.
bool readMeta(const std::string& path, RawLayout& layout, std::string& scenario);
// The files of dir in name order (meta.txt, gt.csv and hidden files left out): PGM, PPM or PNG
// pictures converted to layout.format, any other file a raw frame of that layout.
std::unique_ptr<FrameSource> folderSource(const std::string& dir, const RawLayout& layout);
// NV21 frames of width x height read from the file ("-" for standard input).
std::unique_ptr<FrameSource> rawSource(const std::string& path, int width, int height);

// ffmpeg's arguments for decoding a video to NV21 frames of width x height on standard output.
std::vector<std::string> ffmpegArguments(const std::string& video, int width, int height);
// The video's frame size by ffprobe; false when it cannot tell.
bool probeVideoSize(const std::string& video, int& width, int& height, std::string& error);
// The video decoded by ffmpeg (found on the PATH), started with an argument vector, never a shell.
// A size of 0 x 0 takes the video's own, rounded down to even.
std::unique_ptr<FrameSource> videoSource(const std::string& video, int width, int height, std::string& error);

}  // namespace kstool
