// The inputs of kst_track: raw frames of any layout and pitch, meta.txt, raw streams, and the
// decoder started as a process with an argument vector (a stand-in ffmpeg records what it got).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "frame_source.hpp"
#include "kestrune/codes.h"

namespace {

// Empties the directory first, since files left by an earlier run would be taken for frames. The
// returned path has no trailing slash.
std::string freshDir(const char* name) {
  const std::string dir = testing::TempDir() + name;
  std::system(("rm -rf '" + dir + "'").c_str());
  mkdir(dir.c_str(), 0777);
  return dir;
}

// Each byte depends on its position, its plane and the seed, modulo 256: byte 2 of plane 1 with
// seed 0 is 14 + 31 = 45. Successive seeds change every byte, so frames in the wrong order are
// noticed. Row padding is filled too.
kstool::HostFrame patterned(uint32_t code, int w, int h, const std::vector<int>& pitches, int seed) {
  kstool::HostFrame f = kstool::makeFrame(code, w, h, pitches);
  for (size_t i = 0; i < f.planes.size(); ++i)
    for (size_t k = 0; k < f.planes[i].bytes.size(); ++k) f.planes[i].bytes[k] = uint8_t(k * 7 + i * 31 + size_t(seed));
  return f;
}

// Writes the planes one after another with their padding and without a header, so the reader can
// only know the shape from its RawLayout.
void writeRaw(const std::string& path, const kstool::HostFrame& f) {
  std::ofstream out(path, std::ios::binary);
  for (const kstool::Plane& p : f.planes) out.write(reinterpret_cast<const char*>(p.bytes.data()), std::streamsize(p.bytes.size()));
}

TEST(FrameSource, RawFramesOfEveryLayoutAndPitch) {
  for (const char* name : {"nv21", "i420", "i422h", "lpi422h", "yuyv", "bgr", "argb"}) {
    uint32_t code;
    ASSERT_TRUE(kstool::formatByName(name, code));
    const std::string dir = freshDir("kst_raw");
    const std::vector<int> pitches = {100, 60, 60};
    kstool::RawLayout layout{code, 20, 6, pitches};
    // Formats outside families 6 and 8 get a single pitch. The widest here, argb, needs 20 * 4 =
    // 80 bytes a row, so 90 leaves padding in each of them.
    if (code >> 8 != 6 && code >> 8 != 8) layout.pitches = {90};
    for (int t = 0; t < 3; ++t) writeRaw(dir + "/f" + std::to_string(t) + ".raw", patterned(code, 20, 6, layout.pitches, t));
    // Lies beside the frames but must not be counted as one: the count below stays 3.
    std::ofstream(dir + "/meta.txt") << "ignored\n";
    std::unique_ptr<kstool::FrameSource> src = kstool::folderSource(dir, layout);
    EXPECT_EQ(src->count(), 3) << name;
    kstool::HostFrame f;
    for (int t = 0; t < 3; ++t) {
      ASSERT_TRUE(src->next(f)) << name << " " << src->error();
      // Built afresh from the same seed, so the comparison covers the order of the frames, the
      // plane offsets and the padding.
      const kstool::HostFrame want = patterned(code, 20, 6, layout.pitches, t);
      ASSERT_EQ(f.planes.size(), want.planes.size());
      for (size_t i = 0; i < f.planes.size(); ++i) EXPECT_EQ(f.planes[i].bytes, want.planes[i].bytes) << name;
    }
    // After the last frame, false with an empty error means a normal end; a failure leaves a
    // message.
    EXPECT_FALSE(src->next(f));
    EXPECT_TRUE(src->error().empty());
  }
}

TEST(FrameSource, RawFramesOfTheWrongSizeAreRefused) {
  const std::string dir = freshDir("kst_raw_short");
  // A 20x6 NV21 picture has 180 bytes. Read as 20x8 it would need 240 and as 20x4 only 120, so
  // both a short and an overlong file are refused.
  writeRaw(dir + "/a.raw", patterned(TLKST_FORMAT_NV21, 20, 6, {}, 0));
  kstool::HostFrame f;
  EXPECT_FALSE(kstool::folderSource(dir, {TLKST_FORMAT_NV21, 20, 8, {}})->next(f));
  std::unique_ptr<kstool::FrameSource> src = kstool::folderSource(dir, {TLKST_FORMAT_NV21, 20, 4, {}});
  EXPECT_FALSE(src->next(f));
  EXPECT_FALSE(src->error().empty());
  // No layout at all: raw files need one.
  src = kstool::folderSource(dir, {});
  EXPECT_FALSE(src->next(f));
  EXPECT_FALSE(src->error().empty());
}

TEST(FrameSource, MetaOfTheSceneGenerator) {
  const std::string dir = freshDir("kst_meta");
  // The pitches exceed the width of 1280, so they must come from their own line and not from the
  // size. The seed and frames lines have no counterpart in the results checked here.
  std::ofstream(dir + "/meta.txt") << "scenario S6\nseed 7\nframes 30\nsize 1280x720\nlayout NV21\npitches 1296 1296\n";
  kstool::RawLayout layout;
  std::string scenario;
  ASSERT_TRUE(kstool::readMeta(dir + "/meta.txt", layout, scenario));
  EXPECT_EQ(scenario, "S6");
  EXPECT_EQ(layout.format, uint32_t(TLKST_FORMAT_NV21));
  EXPECT_EQ(layout.width, 1280);
  EXPECT_EQ(layout.height, 720);
  EXPECT_EQ(layout.pitches, (std::vector<int>{1296, 1296}));
  EXPECT_FALSE(kstool::readMeta(dir + "/none.txt", layout, scenario));
}

TEST(FrameSource, RawStreamStopsAtTheEndAndReportsAPartialFrame) {
  const std::string path = testing::TempDir() + "kst_stream.nv21";
  {
    std::ofstream out(path, std::ios::binary);
    // A frame of 8x4 takes 32 luma and 16 chroma bytes, 48 in all. The stream holds two of them
    // and then 40 bytes, 8 short of a third.
    const std::string frame(8 * 4 * 3 / 2, 'x');
    out << frame << frame << frame.substr(0, 40);
  }
  std::unique_ptr<kstool::FrameSource> src = kstool::rawSource(path, 8, 4);
  kstool::HostFrame f;
  EXPECT_TRUE(src->next(f));
  EXPECT_TRUE(src->next(f));
  EXPECT_EQ(f.planes[1].bytes[0], 'x');
  // Unlike the clean end of a stream, a cut frame must leave an error.
  EXPECT_FALSE(src->next(f));
  EXPECT_FALSE(src->error().empty());
  std::remove(path.c_str());
}

TEST(FrameSource, DecoderGetsItsArgumentsWithoutAShell) {
  // A stand-in ffmpeg and ffprobe on the PATH: the first records its arguments one a line and
  // writes two NV21 frames of 4 x 2; the second tells the size.
  const std::string bin = freshDir("kst_fake_bin");
  const std::string record = bin + "/args.txt";
  {
    std::ofstream ff(bin + "/ffmpeg");
    // The quoted "$@" keeps each argument whole, so a file name with spaces fills one line of the
    // record. The output is two frames of 12 bytes: 8 luma bytes A and 4 chroma bytes B, then C
    // and D.
    ff << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record
       << "'\nprintf 'AAAAAAAABBBBCCCCCCCCDDDD'\n";
    std::ofstream fp(bin + "/ffprobe");
    fp << "#!/bin/sh\necho 5x3\n";
  }
  chmod((bin + "/ffmpeg").c_str(), 0755);
  chmod((bin + "/ffprobe").c_str(), 0755);
  const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);

  // Words a shell would split or run.
  const std::string video = "my clip; $(touch " + bin + "/ran) `x` 'q'.mp4";
  std::string error;
  // The zero size leaves the dimensions to ffprobe, which answers 5x3.
  std::unique_ptr<kstool::FrameSource> src = kstool::videoSource(video, 0, 0, error);
  ASSERT_NE(src, nullptr) << error;
  kstool::HostFrame f;
  ASSERT_TRUE(src->next(f)) << src->error();
  EXPECT_EQ(f.width, 4);  // 5 x 3 rounded down to even
  EXPECT_EQ(f.height, 2);
  EXPECT_EQ(f.planes[0].bytes[0], 'A');
  EXPECT_EQ(f.planes[1].bytes[0], 'B');
  ASSERT_TRUE(src->next(f));
  // The last luma byte of the second frame; a wrong frame size would put another letter here.
  EXPECT_EQ(f.planes[0].bytes[7], 'C');
  EXPECT_FALSE(src->next(f));
  EXPECT_TRUE(src->error().empty()) << src->error();
  // Restores the variable for the tests that run later in this process.
  setenv("PATH", oldPath.c_str(), 1);

  std::ifstream in(record);
  std::vector<std::string> got;
  for (std::string line; std::getline(in, line);) got.push_back(line);
  std::vector<std::string> want = kstool::ffmpegArguments(video, 4, 2);
  // Drops the program name, which "$@" does not contain.
  want.erase(want.begin());
  EXPECT_EQ(got, want);
  EXPECT_NE(std::find(got.begin(), got.end(), video), got.end());
  struct stat st;
  // The embedded touch command would have created this file, so a failing stat is the expected
  // outcome.
  EXPECT_NE(stat((bin + "/ran").c_str(), &st), 0) << "a shell ran the file name";
}

}  // namespace
