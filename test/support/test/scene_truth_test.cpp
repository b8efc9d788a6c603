/*
 * Follows a target's ground truth from corners to label to text. measureTarget turns corners,
 * frame size and occluder into fractions and side measures, labelOf judges one such record, and
 * labelSequence labels a whole run, where earlier frames matter too. The last test writes a
 * labelled frame as a CSV row and parses it again.
 */
#include "quv/test/scene_truth.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qortest::scene;

Corners square(double x0, double y0, double x1, double y1) { return {{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}}; }

TEST(SceneTruth, MeasuresFractionsSidesAndRatios) {
  // The occluder reaches past the target's right edge at 639.5, so only 639.5 - 540 = 99.5 px of
  // its width count.
  const Polygon occluder = rectangle(540, 0, 700, 500);
  // 300 x 200 box over [339.5, 639.5] x [99.5, 299.5]: the occluder covers x >= 540, a third.
  const TargetTruth t = measureTarget(square(339.5, 99.5, 639.5, 299.5), true, 1280, 720, occluder);
  EXPECT_TRUE(t.present);
  EXPECT_NEAR(t.occluded, 99.5 / 300, 1e-12);
  EXPECT_NEAR(t.visible, 1 - 99.5 / 300, 1e-12);
  // The box fraction ignores the occluder; only the frame's edges reduce it.
  EXPECT_DOUBLE_EQ(t.boxVisible, 1);
  // Mean of the four sides: (300 + 200 + 300 + 200) / 4.
  EXPECT_DOUBLE_EQ(t.meanSide, 250);
  EXPECT_DOUBLE_EQ(t.shortestSide, 200);
  EXPECT_DOUBLE_EQ(t.sideRatio, 1.5);
  EXPECT_DOUBLE_EQ(t.oppositeRatio[0], 1);
  // The frame covers [-0.5, 1279.5]: a target beyond it is in the scene but not present.
  const TargetTruth away = measureTarget(square(1300, 100, 1500, 300), true, 1280, 720, Polygon());
  EXPECT_FALSE(away.present);
  EXPECT_DOUBLE_EQ(away.visible, 0);
  // The corners lie inside the frame here, so the false flag alone must make the target absent.
  EXPECT_FALSE(measureTarget(square(0, 0, 100, 100), false, 1280, 720, Polygon()).present);
}

// Each rule of the labels in turn, on a 1280 x 720 frame (short side 720, work scale 0.375).
TEST(SceneTruth, LabelRules) {
  // Starting point for the table: 400 x 300, wholly in the frame, mean side 350 / 720 = 0.49. If
  // it were not should-track already, a changed label would prove nothing about the one field a
  // case alters, hence the ASSERT.
  TargetTruth base = measureTarget(square(400, 200, 800, 500), true, 1280, 720, Polygon());
  ASSERT_EQ(labelOf(base, 1280, 720), Label::ShouldTrack);
  struct Case {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing. Each edits one field
    // and leaves the rest as measured, so the cases that replace corners keep the old shortestSide
    // and oppositeRatio; labelOf has to work out those limits from the corners themselves.
    void (*change)(TargetTruth&);
    Label want;
  } cases[] = {
      {"absent", [](TargetTruth& t) { t.present = false; }, Label::ShouldLose},
      {"box visible 0.44", [](TargetTruth& t) { t.boxVisible = 0.44; }, Label::ShouldLose},
      {"box visible 0.6", [](TargetTruth& t) { t.boxVisible = 0.6; }, Label::DontCare},
      {"box visible 0.65", [](TargetTruth& t) { t.boxVisible = 0.65; }, Label::ShouldTrack},
      {"occluded 0.16", [](TargetTruth& t) { t.occluded = 0.16; }, Label::DontCare},
      {"occluded 0.15", [](TargetTruth& t) { t.occluded = 0.15; }, Label::ShouldTrack},
      {"mean side 0.07", [](TargetTruth& t) { t.meanSide = 0.07 * 720; }, Label::ShouldLose},
      {"mean side 0.1", [](TargetTruth& t) { t.meanSide = 0.1 * 720; }, Label::DontCare},
      {"mean side 1.2", [](TargetTruth& t) { t.meanSide = 1.2 * 720; }, Label::DontCare},
      {"mean side 1.31", [](TargetTruth& t) { t.meanSide = 1.31 * 720; }, Label::ShouldLose},
      {"40 work px per frame", [](TargetTruth& t) { t.speed = 40 / 0.375; }, Label::ShouldTrack},
      {"41 work px per frame", [](TargetTruth& t) { t.speed = 41 / 0.375; }, Label::DontCare},
      {"a side of 50", [](TargetTruth& t) { t.corners = square(400, 200, 450, 500); }, Label::DontCare},
      {"a side of 40", [](TargetTruth& t) { t.corners = square(400, 200, 440, 500); }, Label::ShouldLose},
      {"opposite sides 1.9", [](TargetTruth& t) { t.corners = {{{400, 200}, {500, 200}, {590, 500}, {400, 500}}}; }, Label::DontCare},
      {"opposite sides 2.2", [](TargetTruth& t) { t.corners = {{{400, 200}, {500, 200}, {620, 500}, {400, 500}}}; }, Label::ShouldLose},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so that one change does not carry over into the next.
    TargetTruth t = base;
    c.change(t);
    EXPECT_EQ(labelOf(t, 1280, 720), c.want) << c.name;
  }
}

// Should-track only from the 8th frame after the last should-lose one.
TEST(SceneTruth, LabelsWaitAfterALosingStretch) {
  std::vector<FrameTruth> frames(20);
  for (int i = 0; i < 20; ++i) {
    frames[size_t(i)].frame = i, frames[size_t(i)].width = 1280, frames[size_t(i)].height = 720;
    // Absent in frames 3 to 5 through the flag alone; the corners stay put, so movement plays no
    // part in the labels.
    frames[size_t(i)].target = measureTarget(square(400, 200, 800, 500), i < 3 || i > 5, 1280, 720, Polygon());
  }
  labelSequence(frames);
  for (int i = 0; i < 20; ++i) {
    // The last losing frame is 5, so tracking is due again from 5 + 8 = 13 and frames 6 to 12 are
    // don't-care. Frames 0 to 2 have no loss before them and need no wait.
    const Label want = i < 3 ? Label::ShouldTrack : i <= 5 ? Label::ShouldLose : i < 13 ? Label::DontCare : Label::ShouldTrack;
    EXPECT_EQ(frames[size_t(i)].label, want) << i;
  }
}

TEST(SceneTruth, CsvRowsReadBack) {
  FrameTruth f;
  f.frame = 17, f.width = 640, f.height = 360;
  // An uneven quad with distinct coordinates, so that swapped columns or corners would show up.
  f.target = measureTarget({{{10.25, 20.5}, {300.125, 22}, {310, 200.75}, {5, 190}}}, true, 640, 360, Polygon());
  f.label = Label::DontCare;
  const std::string row = truthCsvRow(f);
  FrameTruth back;
  ASSERT_TRUE(parseTruthCsvRow(row, back)) << row;
  EXPECT_EQ(back.frame, 17);
  EXPECT_EQ(back.width, 640);
  EXPECT_EQ(back.label, Label::DontCare);
  EXPECT_TRUE(back.target.present);
  for (size_t i = 0; i < 4; ++i) {
    // The tolerance leaves room for the decimals lost in the text form.
    EXPECT_NEAR(back.target.corners[i].x, f.target.corners[i].x, 1e-4);
    EXPECT_NEAR(back.target.corners[i].y, f.target.corners[i].y, 1e-4);
  }
  EXPECT_NEAR(back.target.sideRatio, f.target.sideRatio, 1e-4);
  const std::string header = truthCsvHeader();
  // The parser must refuse the header line. This call reuses back, so it comes after the checks on
  // the parsed values.
  EXPECT_FALSE(parseTruthCsvRow(header, back));
  // Equal comma counts mean equally many columns, which catches a field added to the row but not
  // to the header.
  EXPECT_EQ(std::count(row.begin(), row.end(), ','), std::count(header.begin(), header.end(), ','));
}

}  // namespace
