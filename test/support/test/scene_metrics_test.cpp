#include "quv/test/scene_metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace qortest::scene;

Corners square(double x0, double y0, double x1, double y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }
Corners shifted(const Corners& c, double dx, double dy) {
  Corners o = c;
  for (Point2& p : o) p.x += dx, p.y += dy;
  return o;
}

const Corners kTruth = square(400, 200, 800, 500);

// A hand-made run: per frame the label, whether the target is in view, the result and the
// report's offset from the expected form (0 = exact).
struct Row {
  Label label;
  bool present;
  int result;
  double off;
  int set = -1;
};

void build(const std::vector<Row>& rows, std::vector<FrameTruth>& truth, std::vector<Observation>& obs) {
  truth.clear(), obs.clear();
  for (size_t i = 0; i < rows.size(); ++i) {
    FrameTruth f;
    f.frame = int(i), f.width = 1280, f.height = 720, f.label = rows[i].label;
    f.target.present = rows[i].present;
    f.target.corners = rows[i].present ? kTruth : Corners{};
    truth.push_back(f);
    Observation o;
    o.result = rows[i].result, o.setResult = rows[i].set;
    obs.push_back(o);
  }
  // Reports in the form each frame expects, moved sideways by the row's offset.
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i].result == 0) {
      const ReportForm form = expectedForm(obs, i);
      obs[i].reported = shifted(form == ReportForm::Pushed ? pushOutward(kTruth) : kTruth, rows[i].off, 0);
    }
}

TEST(SceneMetrics, PushAndExpectedForms) {
  const Corners p = pushOutward(square(0, 0, 6, 8));
  // Corner (0, 0) from the centre (3, 4): 2 px along (-3, -4) / 5.
  EXPECT_NEAR(p[0].x, -1.2, 1e-12);
  EXPECT_NEAR(p[0].y, -1.6, 1e-12);
  EXPECT_NEAR(p[2].x, 7.2, 1e-12);
  std::vector<Observation> obs(5);
  obs[0].setResult = 0, obs[0].result = 0;
  obs[1].result = 0;
  obs[2].result = 5;
  obs[3].result = 0;
  obs[4].result = 0, obs[4].setResult = 0;
  EXPECT_EQ(expectedForm(obs, 0), ReportForm::Measured);
  EXPECT_EQ(expectedForm(obs, 1), ReportForm::Pushed);
  EXPECT_EQ(expectedForm(obs, 3), ReportForm::Either);
  EXPECT_EQ(expectedForm(obs, 4), ReportForm::Measured);
}

TEST(SceneMetrics, RatesOverAHandMadeRun) {
  const Label T = Label::ShouldTrack, L = Label::ShouldLose, A = Label::DontCare;
  const std::vector<Row> rows = {
      {T, true, 0, 0, 0},  // frame 0: set; measured corners
      {T, true, 0, 1},     // pushed, 1 px off
      {T, true, 0, 4},     // 4 px off
      {T, true, 0, 30},    // a wrong lock
      {T, true, 5, 0},     // lost
      {L, false, 5, 0},    {L, false, 0, 0},  // a false positive while away (also a wrong lock)
      {A, true, 5, 0},     {A, true, 0, 3},   // re-found 2 frames after the return, 3 px off
      {T, true, 0, 0},
  };
  std::vector<FrameTruth> truth;
  std::vector<Observation> obs;
  build(rows, truth, obs);
  const std::vector<FrameScore> s = scoreFrames(truth, obs);
  ASSERT_EQ(s.size(), rows.size());
  EXPECT_NEAR(s[1].error, 1, 1e-12);
  EXPECT_NEAR(s[8].error, 3, 1e-12);  // either form: the closer one
  EXPECT_TRUE(std::isinf(s[6].error));
  // Six should-track frames: errors 0, 1, 4, 30, lost, 0.
  EXPECT_NEAR(precision(s, 2), 3.0 / 6, 1e-12);
  EXPECT_NEAR(precision(s, 5), 4.0 / 6, 1e-12);
  EXPECT_NEAR(lossRate(s), 1.0 / 6, 1e-12);
  EXPECT_NEAR(falsePositiveRate(s), 1.0 / 2, 1e-12);
  EXPECT_EQ(wrongLocks(s), 2);
  // A frame of 640 x 360 halves the thresholds: 4 px off is then beyond 2.5.
  truth[2].width = 640, truth[2].height = 360;
  EXPECT_NEAR(precision(scoreFrames(truth, obs), 5), 3.0 / 6, 1e-12);
  const std::vector<Reacquisition> r = reacquisitions(s);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].returned, 7);
  EXPECT_EQ(r[0].found, 8);
  // IoU: exact reports give 1; a box w wide shifted by 30 gives (w - 30) / (w + 30).
  EXPECT_NEAR(s[0].iou, 1, 1e-12);
  const double w = pushOutward(kTruth)[1].x - pushOutward(kTruth)[0].x;
  EXPECT_NEAR(s[3].iou, (w - 30) / (w + 30), 1e-9);
  EXPECT_NEAR(successRate(s, 0.5), 5.0 / 6, 1e-12);
  EXPECT_NEAR(successRate(s, 0.99), 3.0 / 6, 1e-12);  // exact, and 1 px off
  double sum = 0;
  for (int i : {0, 1, 2, 3, 9}) sum += s[size_t(i)].iou;
  EXPECT_NEAR(successArea(s), sum / 6, 1e-12);
}

TEST(SceneMetrics, JitterOverStillStretches) {
  std::vector<FrameTruth> truth(30);
  std::vector<Observation> obs(30);
  for (int i = 0; i < 30; ++i) {
    truth[size_t(i)].frame = i, truth[size_t(i)].width = 1280, truth[size_t(i)].height = 720;
    truth[size_t(i)].target.present = true;
    // Still until 19, then moving: only frames 10-19 count.
    truth[size_t(i)].target.corners = shifted(kTruth, i < 20 ? 0 : i, 0);
    obs[size_t(i)].result = 0;
    obs[size_t(i)].reported = shifted(kTruth, i < 20 ? (i % 2 ? 1 : -1) : 50 * (i % 3), 0);
  }
  const Jitter j = jitter(truth, obs);
  EXPECT_EQ(j.frames, 10);
  // x of every corner alternates +-1 (deviation 1), y stays: four of eight coordinates move.
  EXPECT_NEAR(j.max, 1, 1e-12);
  EXPECT_NEAR(j.rms, std::sqrt(0.5), 1e-12);
}

TEST(SceneMetrics, Percentiles) {
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 50), 3);
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 99), 5);
  EXPECT_EQ(percentile({5, 1, 4, 2, 3}, 0), 1);
  EXPECT_EQ(percentile({}, 50), 0);
}

// The exact protocol rules, each broken once.
TEST(SceneMetrics, ProtocolChecks) {
  auto run = [](std::vector<std::pair<int, int>> results, std::vector<int> zeroed = {}) {
    // (result, set result) per frame; reports all zero when not 0, else a box.
    std::vector<Observation> obs;
    for (const auto& r : results) {
      Observation o;
      o.result = r.first, o.setResult = r.second;
      if (o.result == 0) o.reported = kTruth;
      obs.push_back(o);
    }
    for (int i : zeroed) obs[size_t(i)].reported = obs[size_t(i)].result == 0 ? Corners{} : kTruth;
    return obs;
  };
  // A clean run: 5 before the region, tracked, lost at 3, re-found at 5 (offset 2), a refused
  // region drops the target, an accepted one starts it again, lost at 9, re-found at 13.
  const std::vector<Observation> good = run({{5, -1}, {0, 0}, {0, -1}, {5, -1}, {5, -1}, {0, -1}, {5, 2}, {5, -1}, {0, 0},
                                             {5, -1}, {5, -1}, {5, -1}, {5, -1}, {0, -1}});
  EXPECT_TRUE(protocolViolations(good).empty());
  struct Case {
    const char* name;
    std::vector<Observation> obs;
    int frame;
  } cases[] = {
      {"a quad on a lost frame", run({{5, -1}, {0, 0}, {5, -1}}, {2}), 2},
      {"a zero quad on a tracked frame", run({{0, 0}, {0, -1}}, {1}), 1},
      {"tracked before any region", run({{0, -1}}), 0},
      {"tracked after a refused region", run({{0, 0}, {0, 2}}), 1},
      {"tracked after a failed start", run({{5, 0}, {5, -1}, {0, -1}}), 2},
      {"re-found at an odd offset", run({{0, 0}, {5, -1}, {5, -1}, {5, -1}, {0, -1}}), 4},
      {"re-found the frame after the loss", run({{0, 0}, {5, -1}, {0, -1}}), 2},
  };
  for (const Case& c : cases) {
    const std::vector<Violation> v = protocolViolations(c.obs);
    ASSERT_EQ(v.size(), 1u) << c.name;
    EXPECT_EQ(v[0].frame, c.frame) << c.name;
  }
}

TEST(SceneMetrics, PushAndTimingChecks) {
  std::vector<Observation> obs(3);
  obs[0].setResult = 0, obs[0].result = 0, obs[0].reported = kTruth;
  obs[1].result = 0;
  obs[2].result = 5;
  // Integer reports of the push: corner (400, 200) moves by 2 along (-0.8, -0.6) to (398.4, 198.8).
  obs[1].reported = {{{398, 199}, {802, 199}, {802, 501}, {398, 501}}};
  EXPECT_TRUE(pushViolations(obs).empty());
  obs[1].reported = kTruth;  // not pushed: 1.6 px off in x, beyond the rounding and 0.5
  ASSERT_EQ(pushViolations(obs).size(), 1u);
  EXPECT_EQ(pushViolations(obs)[0].frame, 1);
  obs[2].ms = 12;
  EXPECT_TRUE(timingViolations(obs, 12).empty());
  EXPECT_EQ(timingViolations(obs, 11.5).size(), 1u);
}

}  // namespace
