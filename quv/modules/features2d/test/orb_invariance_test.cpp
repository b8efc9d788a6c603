#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "orb_support.hpp"
#include "quv/core/norm_types.hpp"
#include "quv/features2d/matchers.hpp"
#include "quv/features2d/orb.hpp"
#include "quv/test/no_pending_error.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"
#include "rendered_view.hpp"

using namespace qor;
using orbtest::keyframe;
using orbtest::relocaliser;
using orbtest::rowOf;

namespace {

struct OrbInvariance : qortest::NoPendingError {};

// (x, y) of img is (rows - 1 - y, x) of the result: a quarter turn that takes the direction of
// +x into +y, so angles measured from +x toward +y grow by 90 degrees.
Mat quarterTurn(const Mat& img) {
  Mat t(img.cols, img.rows, CV_8UC1);
  for (int y = 0; y < img.rows; ++y)
    for (int x = 0; x < img.cols; ++x) t.at<uchar>(x, img.rows - 1 - y) = img.at<uchar>(y, x);
  return t;
}

TEST_F(OrbInvariance, AQuarterTurnTurnsKeypointsAnglesAndKeepsDescriptors) {
  const Mat a = featuretest::renderedView(200, 150, 4, 1.0), b = quarterTurn(a);
  // Budgets above the corner count: no cut depends on the order in which corners are listed.
  ORB orb = keyframe();
  orb.nfeatures = 20000;
  KeyPointList ka, kb;
  Mat da, db;
  orb.get(a, noArray(), ka, da, false);
  orb.get(b, noArray(), kb, db, false);

  std::map<std::pair<int, int>, size_t> turned;
  for (size_t i = 0; i < kb.size(); ++i)
    if (kb[i].octave == 0) turned[{int(kb[i].pt.x), int(kb[i].pt.y)}] = i;
  size_t level0 = 0, sameDescriptor = 0;
  for (size_t i = 0; i < ka.size(); ++i) {
    if (ka[i].octave != 0) continue;
    ++level0;
    const auto it = turned.find({a.rows - 1 - int(ka[i].pt.y), int(ka[i].pt.x)});
    ASSERT_NE(it, turned.end()) << "no turned keypoint for " << ka[i].pt.x << "," << ka[i].pt.y;
    const KeyPoint& k = kb[it->second];
    EXPECT_EQ(k.response, ka[i].response);
    const double d = std::fmod(double(k.angle) - double(ka[i].angle) + 720.0, 360.0);
    EXPECT_NEAR(d, 90.0, 1e-3) << i;
    sameDescriptor += rowOf(da, int(i)) == rowOf(db, int(it->second));
  }
  EXPECT_EQ(turned.size(), level0);
  EXPECT_GT(level0, 200u);
  // Only samples on an exact half of the Q15 rounding can land on another pixel once turned.
  EXPECT_GE(sameDescriptor, level0 * 97 / 100);
}

using qortest::scene::Homography;

// Texture centre to frame centre, scaled by s and turned by deg degrees.
Homography placement(int texW, int texH, int frameW, int frameH, double s, double deg) {
  const double r = deg * 3.141592653589793 / 180, c = std::cos(r) * s, si = std::sin(r) * s;
  const double tx = (texW - 1) / 2.0, ty = (texH - 1) / 2.0, fx = (frameW - 1) / 2.0, fy = (frameH - 1) / 2.0;
  Homography h;
  h.m[0] = c, h.m[1] = -si, h.m[2] = fx - c * tx + si * ty;
  h.m[3] = si, h.m[4] = c, h.m[5] = fy - si * tx - c * ty;
  return h;
}

// Pixels whose image under `to` lies at least `margin` inside a frame of w x h: non-zero.
Mat visibleMask(const Homography& to, int w, int h, int margin) {
  Mat m(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double u, v;
      to.map(x, y, u, v);
      m.at<uchar>(y, x) = u >= margin && v >= margin && u < w - margin && v < h - margin ? 255 : 0;
    }
  return m;
}

TEST_F(OrbInvariance, TurnedAndScaledTargetsMatchWhereTheyTrulyAre) {
  using namespace qortest::scene;
  const Texture tex = makeTexture(5);
  const int W = 480, H = 360;
  // The second view holds the target 1.44 times larger, two levels of the pyramid up, turned by 30°.
  const Homography ha = placement(tex.width, tex.height, W, H, 0.8, 0),
                   hb = placement(tex.width, tex.height, W, H, 0.8 * 1.44, 30);
  RenderOptions o;
  o.blurSigma = 0.7f;
  o.noiseSigma = 1;
  const Mat a = toMat(render(tex, ha, W, H, o));
  o.noiseSeed = 2;
  const Mat b = toMat(render(tex, hb, W, H, o));
  const Homography aToB = hb * ha.inverse(), bToA = ha * hb.inverse();
  // Keypoints only where the other view sees the same place, away from its edge.
  const Mat ma = visibleMask(aToB, W, H, 40), mb = visibleMask(bToA, W, H, 40);

  for (const ORB& orb : {relocaliser(), keyframe()}) {
    SCOPED_TRACE(orb.nfeatures);
    KeyPointList ka, kb;
    Mat da, db;
    orb.get(a, ma, ka, da, false);
    orb.get(b, mb, kb, db, false);
    BFMatcher matcher;
    matcher.normType = NORM_HAMMING;
    matcher.crossCheck = true;
    matcher.trainDescCollection.push_back(db);
    qor::vector<DMatch> matches;
    matcher.match(da, matches, qor::vector<Mat>(1));
    // A keypoint of level l stands at a pixel of that level times s(l): off the true place by up
    // to a level pixel, more than 2 frame pixels from level 4 on.
    size_t within2 = 0, withinLevel = 0;
    for (const DMatch& m : matches) {
      double u, v;
      aToB.map(ka[size_t(m.queryIdx)].pt.x, ka[size_t(m.queryIdx)].pt.y, u, v);
      const KeyPoint& k = kb[size_t(m.trainIdx)];
      const double d = std::hypot(u - k.pt.x, v - k.pt.y);
      within2 += d <= 2.0;
      withinLevel += d <= 2.0 * std::pow(1.2, k.octave);
    }
    EXPECT_GT(matches.size(), size_t(orb.nfeatures) / 2);
    EXPECT_GE(withinLevel * 100, matches.size() * 80) << withinLevel << " of " << matches.size();
    EXPECT_GE(within2 * 100, matches.size() * 60) << within2 << " of " << matches.size();
  }
}

}  // namespace
