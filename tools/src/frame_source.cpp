/*
 * Turns a rendered scene, a folder of files, an NV21 stream or a decoded video into one sequence
 * of host frames that a caller pulls with next() until it returns false. Folders are listed once
 * at construction and read one file per call, while raw files, standard input and video share one
 * reader of packed NV21 bytes. Video runs a child process whose output pipe is that reader's
 * stream, and the child's exit status is collected when the stream ends or the source is
 * destroyed. Failures met while pulling are kept as text in the source; failures to start a child
 * come back through the factory's error argument.
 */
#include "frame_source.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "kestrune/codes.h"
#include "picture.hpp"

extern char** environ;

namespace kstool {

namespace {

// Renders one frame per call, so a long sequence never sits in memory as a whole.
class SceneSource : public FrameSource {
 public:
  SceneSource(const qortest::scene::ScenarioScene& scene, int frames) : scene_(scene), frames_(frames) {}
  bool next(HostFrame& f) override {
    if (t_ >= frames_) return false;
    int w, h;
    // The size is asked for anew at each t_, so frames of one sequence may differ in size.
    scene_.frameSize(t_, w, h);
    f = fromScene(scene_.frame(t_, w, h, scene_.scenario().layout));
    ++t_;
    return true;
  }
  int count() const override { return frames_; }

 private:
  // Held by reference: the scene must outlive this source.
  const qortest::scene::ScenarioScene& scene_;
  int frames_, t_ = 0;
};

// Only the end of s is lowered, so tail must be given in lower case: "A.PNG" matches ".png", but
// nothing matches ".PNG".
bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  std::string end = s.substr(s.size() - n);
  std::transform(end.begin(), end.end(), end.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return end == tail;
}

class FolderSource : public FrameSource {
 public:
  // A constructor can't return a failure, so it is left in error_, and next() then refuses from
  // the first call on.
  FolderSource(const std::string& dir, const RawLayout& layout) : layout_(layout) {
    DIR* d = opendir(dir.c_str());
    if (!d) {
      error_ = "cannot open folder " + dir;
      return;
    }
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      // The test for a leading dot also drops the "." and ".." entries.
      if (name.empty() || name[0] == '.' || name == "meta.txt" || name == "gt.csv") continue;
      files_.push_back(dir + "/" + name);
    }
    if (errno) error_ = "cannot read folder " + dir + ": " + std::strerror(errno);
    closedir(d);
    // readdir promises no order. The sort compares characters, not numbers, so "10.pgm" comes
    // before "2.pgm" and numbered files need leading zeros to play in sequence.
    std::sort(files_.begin(), files_.end());
  }
  bool next(HostFrame& f) override {
    // A failure is final: once error_ is set, later calls return false without trying the
    // remaining files.
    if (!error_.empty() || i_ >= files_.size()) return false;
    const std::string& path = files_[i_++];
    if (endsWith(path, ".pgm") || endsWith(path, ".ppm") || endsWith(path, ".png")) {
      Rgb8 img;
      std::string why;
      if (!readPicture(path, img, why)) return fail(path + ": " + why);
      if (!fromPicture(img, layout_.format, f))
        return fail(path + ": pictures convert to nv21, nv12, i420, yuyv, uyvy, bgr or rgba of an even size");
      return true;
    }
    // Raw files carry no header, so the layout must be complete before its numbers are used to
    // size the buffers.
    if (!validSize(layout_.format, layout_.width, layout_.height))
      return fail(path + ": raw frames need --size and --format (or a meta.txt)");
    // The file holds the planes back to back with their padding. For nv21 at 4x2 with pitches 8
    // and 8 that is 16 bytes, then 8, so 24 in all.
    f = makeFrame(layout_.format, layout_.width, layout_.height, layout_.pitches);
    std::ifstream in(path, std::ios::binary);
    for (Plane& p : f.planes) in.read(reinterpret_cast<char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
    // A file that is too short fails the read, and one that is too long still has a byte to peek
    // at; only the exact length passes.
    if (!in || in.peek() != EOF) return fail(path + ": not a raw frame of the given layout, size and pitches");
    return true;
  }
  int count() const override { return int(files_.size()); }

 private:
  bool fail(const std::string& why) {
    error_ = why;
    return false;
  }
  RawLayout layout_;
  std::vector<std::string> files_;
  size_t i_ = 0;
};

// NV21 frames from a stream; a child process behind it is waited for at the end.
class StreamSource : public FrameSource {
 public:
  // own says whether finish() may close the stream, and a child of -1 means that there is no
  // process to wait for.
  StreamSource(FILE* in, bool own, int width, int height, pid_t child = -1)
      : in_(in), own_(own), width_(width), height_(height), child_(child) {}
  ~StreamSource() override { finish(); }
  bool next(HostFrame& f) override {
    if (!in_) return false;
    f = makeFrame(TLKST_FORMAT_NV21, width_, height_);
    for (size_t i = 0; i < f.planes.size(); ++i) {
      Plane& p = f.planes[i];
      const size_t got = std::fread(p.bytes.data(), 1, p.bytes.size(), in_);
      if (got != p.bytes.size()) {
        // An end of data is normal only on a frame boundary, which means no byte at all for plane
        // 0. A missing second plane gives got == 0 as well, hence the test of i.
        if (got != 0 || i != 0) error_ = "the stream ended inside a frame";
        finish();
        return false;
      }
    }
    return true;
  }

 private:
  // Runs from next() at the end of the data and again from the destructor; clearing in_ and child_
  // makes the second run do nothing.
  void finish() {
    // The stream is closed before the wait. If the source is dropped midway, the child may be
    // blocked writing to a full pipe, and waiting first could then hang for good.
    if (in_ && own_) std::fclose(in_);
    in_ = nullptr;
    if (child_ > 0) {
      int status = 0;
      waitpid(child_, &status, 0);
      // An earlier error is kept because it is closer to the cause. A child ended by a signal
      // counts as failed too.
      if (error_.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) error_ = "ffmpeg failed";
      child_ = -1;
    }
  }
  FILE* in_;
  bool own_;
  int width_, height_;
  pid_t child_;
};

// Starts argv[0] from the PATH with its standard output on a pipe; the read end, or null.
FILE* spawnReading(const std::vector<std::string>& args, pid_t& pid, std::string& error) {
  int fds[2];
  if (pipe(fds) != 0) {
    error = "cannot make a pipe";
    return nullptr;
  }
  std::vector<char*> argv;
  // posix_spawnp wants non-const pointers. They point into args, which must stay unchanged until
  // the call returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the order added, so the write end is copied to descriptor 1 before the
  // originals are closed. A read end left open in the child would keep it from noticing that the
  // parent had stopped reading.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int r = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its own write end, or its reads would never see the end of the data after
  // the child exits.
  close(fds[1]);
  if (r != 0) {
    close(fds[0]);
    // The spawn call returns its error number rather than setting errno, so r is what gets
    // translated.
    error = "cannot start " + args[0] + ": " + std::strerror(r);
    return nullptr;
  }
  return fdopen(fds[0], "rb");
}

}  // namespace

std::unique_ptr<FrameSource> sceneSource(const qortest::scene::ScenarioScene& scene, int frames) {
  return std::unique_ptr<FrameSource>(new SceneSource(scene, frames));
}

// Keys may come in any order and unknown ones are skipped. Only size and layout are required. The
// outputs are filled in while reading, so they may be partly changed when the result is false.
bool readMeta(const std::string& path, RawLayout& layout, std::string& scenario) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool sized = false, formatted = false;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "scenario") {
      words >> scenario;
    } else if (key == "size") {
      char x;
      // "640x480" reads as 640, the character x and 480; another separator leaves sized false.
      sized = bool(words >> layout.width >> x >> layout.height) && x == 'x';
    } else if (key == "layout") {
      std::string name;
      words >> name;
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      formatted = formatByName(name, layout.format);
    } else if (key == "pitches") {
      layout.pitches.clear();
      for (int p; words >> p;) layout.pitches.push_back(p);
    }
  }
  return sized && formatted;
}

std::unique_ptr<FrameSource> folderSource(const std::string& dir, const RawLayout& layout) {
  return std::unique_ptr<FrameSource>(new FolderSource(dir, layout));
}

std::unique_ptr<FrameSource> rawSource(const std::string& path, int width, int height) {
  FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  // Standard input belongs to the process, so the source is told not to close it.
  std::unique_ptr<StreamSource> s(new StreamSource(in, in && in != stdin, width, height));
  return std::unique_ptr<FrameSource>(s.release());
}

std::vector<std::string> ffmpegArguments(const std::string& video, int width, int height) {
  return {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", video, "-vf",
          "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f", "rawvideo", "-pix_fmt", "nv21", "-"};
}

bool probeVideoSize(const std::string& video, int& width, int& height, std::string& error) {
  pid_t pid;
  FILE* out = spawnReading({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                            "-of", "csv=p=0:s=x", video},
                           pid, error);
  if (!out) return false;
  // One byte is held back from the read for the terminating zero.
  char text[64] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, out);
  std::fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  text[n] = 0;
  // The fields are joined by x, so a usual answer is "1920x1080". Sizes below 2 are refused
  // because the caller's rounding to even would turn 1 into 0.
  if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) || std::sscanf(text, "%dx%d", &width, &height) != 2 ||
      width < 2 || height < 2) {
    error = "ffprobe could not tell the size of " + video;
    return false;
  }
  return true;
}

std::unique_ptr<FrameSource> videoSource(const std::string& video, int width, int height, std::string& error) {
  // One missing dimension is enough to have both replaced by the probed size.
  if (width <= 0 || height <= 0) {
    if (!probeVideoSize(video, width, height, error)) return nullptr;
    // Clearing the lowest bit rounds down to even, 853 to 852, as NV21 chroma covers blocks of 2 x
    // 2 pixels.
    width &= ~1, height &= ~1;
  }
  pid_t pid;
  FILE* out = spawnReading(ffmpegArguments(video, width, height), pid, error);
  if (!out) return nullptr;
  // The stream and the child pass to the source, which closes the one and waits for the other.
  return std::unique_ptr<FrameSource>(new StreamSource(out, true, width, height, pid));
}

}  // namespace kstool
