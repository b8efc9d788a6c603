// The evaluation's measures, criteria and files: what a failed criterion looks like, and the
// results and corner files read back as written.
#include <gtest/gtest.h>

#include <fstream>

#include "evaluation.hpp"
#include "options.hpp"
#include "outputs.hpp"

namespace {

namespace sc = qortest::scene;

// A frame reported as tracked, with a square of side 50 whose top left corner is (x, 10).
// setResult keeps its default, so no region counts as accepted on it.
sc::Observation tracked(double x) {
  sc::Observation o;
  o.result = 0;
  o.reported = {{{x, 10}, {x + 50, 10}, {x + 50, 60}, {x, 60}}};
  return o;
}

TEST(Evaluation, CriteriaOfTheGroups) {
  kstool::Metrics m;
  m.p10 = 0.94;
  m.jitter = 0.6;
  m.awayLocks = 1;
  m.worstReacquisition = 12;
  struct Case {
    const char* group;
    double slack;
    std::vector<bool> pass;
  };
  // Each group yields its own list of checks: two for S10, none for S12 and S17. The size is
  // asserted first because the loop indexes pass by the position of the check.
  const Case cases[] = {{"S1", 0, {false}}, {"S2", 0, {false}}, {"S3", 2, {true}}, {"S6", 0, {true}},
                        {"S10", 0, {false, false}}, {"S12", 0, {}}, {"S17", 0, {}}};
  for (const Case& c : cases) {
    const std::vector<kstool::Check> got = kstool::thresholdChecks(c.group, m, c.slack);
    ASSERT_EQ(got.size(), c.pass.size()) << c.group;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].pass, c.pass[i]) << c.group << ": " << got[i].what;
  }
  // The value -1 is below any limit on the number of frames, so a plain comparison would let it
  // pass; the second S11 check has to treat it as a failure.
  m.worstReacquisition = -1;  // never re-found
  EXPECT_FALSE(kstool::thresholdChecks("S11", kstool::Metrics(m), 0)[1].pass);
}

TEST(Evaluation, ProtocolAndRejectionRows) {
  // A tracked frame with a zero quad, and the rows of the refused regions.
  const sc::Scenario& s = sc::scenarioByName("S12e");
  std::vector<sc::Observation> obs(60);
  // Marks the region call as refused on each frame where the scenario sets one, so the first three
  // rows differ only in their logs.
  for (const sc::RegionEvent& e : s.regions) obs[size_t(e.frame)].setResult = 2;
  std::vector<std::string> logs(60);
  logs[0] = "E qor: Error: Out of range (Input region is out of image)";
  logs[10] = "E qor: Error: Bad argument (No convex region is found)";
  const std::vector<kstool::Check> rows = kstool::rejectionChecks(s, obs, logs, true);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_TRUE(rows[0].pass);
  EXPECT_TRUE(rows[1].pass);
  EXPECT_FALSE(rows[2].pass);  // no log of the third refusal

  std::vector<sc::FrameTruth> truth(3);
  std::vector<sc::Observation> bad = {tracked(10), tracked(10), tracked(10)};
  // The middle frame still has result 0 but now carries zero corners, a contradiction that counts
  // on top of the missing region.
  bad[1].reported = {};
  const kstool::Metrics m = kstool::measure(truth, bad, false);
  EXPECT_EQ(m.protocolViolations, 4);  // the zero quad, and three results 0 with no region accepted
  EXPECT_FALSE(kstool::protocolChecks(m)[0].pass);
}

TEST(Evaluation, MetricsAndCornersReadBackAsWritten) {
  kstool::Metrics m;
  // The comparison below is exact, so the text form must keep all nine decimals of p10. The
  // violation text holds spaces and a colon, which must not end the value early.
  m.frames = 300, m.p10 = 0.987654321, m.worstReacquisition = -1, m.msP99 = 3.25;
  m.firstViolation = "frame 3: the quad is not all zero on a frame not tracked";
  kstool::Metrics back;
  ASSERT_TRUE(kstool::parseMetrics(kstool::metricsText(m), back));
  EXPECT_EQ(back.frames, 300);
  EXPECT_EQ(back.p10, m.p10);
  EXPECT_EQ(back.worstReacquisition, -1);
  EXPECT_EQ(back.msP99, 3.25);
  EXPECT_EQ(back.firstViolation, m.firstViolation);

  const std::string path = testing::TempDir() + "kst_corners.csv";
  // One tracked frame with negative corners, which must keep their sign, and one default
  // observation.
  std::vector<sc::Observation> obs = {tracked(-3), sc::Observation()};
  obs[0].ms = 1.5;
  {
    // The inner block closes the stream, so the rows are on disk before they are read back.
    std::ofstream out(path);
    out << kstool::cornersCsvHeader() << "\n";
    for (size_t t = 0; t < obs.size(); ++t) out << kstool::cornersCsvRow(int(t), obs[t]) << "\n";
  }
  // Frame 0, result 0, x and y of the four corners, then the time with three decimals.
  EXPECT_EQ(kstool::cornersCsvRow(0, obs[0]), "0,0,-3,10,47,10,47,60,-3,60,1.500");
  std::vector<sc::Observation> rows;
  ASSERT_TRUE(kstool::readCornersCsv(path, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].reported, obs[0].reported);
  // The result of a default observation, a frame that was not tracked, survives the file too.
  EXPECT_EQ(rows[1].result, 5);
}

TEST(Evaluation, PlotHasAStripOfResults) {
  std::vector<sc::Observation> obs = {tracked(0), sc::Observation(), tracked(0)};
  const std::string svg = kstool::svgPlot("t", {1.0, -1, 2.0}, obs);
  // Searching backwards from position 0 can only match there, so this tests that the text starts
  // with the tag.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u);
  size_t red = 0, green = 0;
  // Stepping p past each match makes the next search find a new one. The one untracked frame gives
  // one red mark, the two tracked ones give two green marks.
  for (size_t p = 0; (p = svg.find("fill=\"#d0342c\"", p)) != std::string::npos; ++p) ++red;
  for (size_t p = 0; (p = svg.find("fill=\"#2e9d40\"", p)) != std::string::npos; ++p) ++green;
  EXPECT_EQ(red, 1u);
  EXPECT_EQ(green, 2u);
}

TEST(Options, WordsOfTheCommandLine) {
  const char* argv[] = {"tool", "--size", "640x480", "--wrapper", "--region", "1,2,-3"};
  // Only wrapper is declared as a switch without a value. Otherwise it would take the next word,
  // --region, as its value.
  const kstool::Options o(6, const_cast<char**>(argv), {"wrapper"});
  ASSERT_TRUE(o.ok());
  EXPECT_TRUE(o.has("wrapper"));
  int w, h;
  EXPECT_TRUE(kstool::parseSize(o.get("size"), w, h));
  // Checks both numbers at once: 640 * 1000 + 480.
  EXPECT_EQ(w * 1000 + h, 640480);
  std::vector<long long> v;
  EXPECT_TRUE(kstool::parseInts(o.get("region"), v));
  EXPECT_EQ(v, (std::vector<long long>{1, 2, -3}));
  // An empty item and a missing height are refused, not read as zero.
  EXPECT_FALSE(kstool::parseInts("1,,2", v));
  EXPECT_FALSE(kstool::parseSize("640x", w, h));
  EXPECT_EQ(o.unknown({"size", "wrapper"}), std::vector<std::string>{"region"});
  // The option needs a value, and the command line ends before one.
  const char* bad[] = {"tool", "--size"};
  EXPECT_FALSE(kstool::Options(2, const_cast<char**>(bad), {}).ok());
}

}  // namespace
