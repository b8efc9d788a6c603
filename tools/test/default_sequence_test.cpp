// The built-in sequence of kst_track: its frames are pinned by checksum, so that the main job's
// input is the same in every build and at every change of the scene generator.
#include <gtest/gtest.h>

#include <cstdint>

#include "default_sequence.hpp"
#include "host_frame.hpp"

namespace {

// FNV-1a of each NV21 frame, frames 0 to 299.
const uint64_t kChecksums[300] = {
#include "default_sequence_checksums.inc"
};

TEST(DefaultSequence, IsThePinned640x480Nv21Sequence) {
  const qortest::scene::Scenario& s = kstool::defaultSequence();
  ASSERT_EQ(s.frames, 300);
  ASSERT_EQ(s.width, 640);
  ASSERT_EQ(s.height, 480);
  ASSERT_EQ(s.layout, qortest::scene::Layout::NV21);
  qortest::scene::ScenarioScene scene(s);
  scene.setThreads(4);
#if defined(__arm__)
  const int stride = 15;  // under the emulator, a sample of the frames
#else
  const int stride = 1;
#endif
  for (int t = 0; t < 300; t += stride) {
    const kstool::HostFrame f = kstool::fromScene(scene.frame(t, 640, 480, qortest::scene::Layout::NV21));
    EXPECT_EQ(kstool::checksum(f), kChecksums[t]) << "frame " << t;
  }
}

TEST(DefaultSequence, HasEachMotionAndTheExit) {
  const qortest::scene::ScenarioScene scene(kstool::defaultSequence());
  const std::vector<qortest::scene::FrameTruth> truth = scene.truths();
  // Still at first; away for a stretch near the end, then back and trackable for the last frames.
  EXPECT_EQ(truth[0].target.corners, truth[29].target.corners);
  int away = 0;
  for (int t = 230; t < 270; ++t) away += !truth[size_t(t)].target.present;
  EXPECT_GE(away, 10);
  for (int t = 290; t < 300; ++t) EXPECT_EQ(truth[size_t(t)].label, qortest::scene::Label::ShouldTrack) << t;
}

}  // namespace
