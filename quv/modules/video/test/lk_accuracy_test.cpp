// Accuracy on rendered scenes: the renderer is plain float code outside the library, so the
// motion it shows is known exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"
#include "quv/video/lkpyramid.hpp"

namespace {

namespace sc = qortest::scene;
typedef std::vector<qor::Point2f> Points;

const qor::TermCriteria kCriteria = {qor::TermCriteria::COUNT | qor::TermCriteria::EPS, 20, 0.03};

sc::Homography translation(double dx, double dy) {
  sc::Homography h;
  h.m[2] = dx;
  h.m[5] = dy;
  return h;
}

// Turn by deg and scale by s about (cx, cy).
sc::Homography turn(double deg, double s, double cx, double cy) {
  const double a = deg * 3.141592653589793 / 180.0, c = s * std::cos(a), n = s * std::sin(a);
  sc::Homography h;
  h.m[0] = c, h.m[1] = -n, h.m[2] = cx - c * cx + n * cy;
  h.m[3] = n, h.m[4] = c, h.m[5] = cy - n * cx - c * cy;
  return h;
}

qor::Mat frame(const sc::Texture& t, const sc::Homography& h, int w, int rows) {
  sc::RenderOptions o;
  o.blurSigma = 0.8f;
  return sc::toMat(sc::render(t, h, w, rows, o));
}

Points grid(int w, int h, int margin, int step) {
  Points p;
  for (int y = margin; y <= h - margin; y += step)
    for (int x = margin; x <= w - margin; x += step) p.emplace_back(x + 0.3f, y + 0.6f);
  return p;
}

// Share of the points followed (status 1) to within tol of where motion takes them.
double shareWithin(const Points& from, const Points& to, const std::vector<qor::uchar>& status,
                   const sc::Homography& motion, double tol) {
  int good = 0;
  for (size_t i = 0; i < from.size(); ++i) {
    double x, y;
    motion.map(from[i].x, from[i].y, x, y);
    if (status[i] && std::hypot(to[i].x - x, to[i].y - y) <= tol) ++good;
  }
  return double(good) / double(from.size());
}

}  // namespace

TEST(LucasKanadeAccuracy, WideWindowFollowsShiftTurnAndScale) {
  // Fine detail spread over every window: a translation-only window then stays unbiased under a
  // small turn, where a few large shapes near a window's edge would pull it.
  sc::TextureOptions to;
  to.shapes = 100;
  to.noiseSigma = 30;
  const sc::Texture tex = sc::makeTexture(11, to);
  const int w = 320, h = 240;
  const sc::Homography place = translation(-96, -72);
  const qor::Mat a = frame(tex, place, w, h);
  struct Case {
    const char* what;
    sc::Homography motion;
    double tol;
  } cases[] = {{"shift", translation(1.3, -0.7), 0.05},
               {"turn and scale", turn(3.0, 1.02, w / 2.0, h / 2.0), 0.2}};
  const Points from = grid(w, h, 24, 12);
  for (const Case& c : cases) {
    const qor::Mat b = frame(tex, c.motion * place, w, h);
    Points to;
    std::vector<qor::uchar> status;
    qor::calcOpticalFlowPyrLK(a, b, from, to, status, qor::noArray(), qor::Size(21, 21), 3, kCriteria, 0,
                              1e-4f);
    EXPECT_GE(shareWithin(from, to, status, c.motion, c.tol), 0.9) << c.what;
  }
}

TEST(LucasKanadeAccuracy, TrackerWindowForwardBackward) {
  const sc::Texture tex = sc::makeTexture(12);
  const int w = 192, h = 192;
  const qor::Size win(4, 4);
  const sc::Homography place = translation(-150, -90);
  const qor::Mat a = frame(tex, place, w, h), b = frame(tex, translation(1.3, -0.7) * place, w, h);
  std::vector<qor::Mat> pa, pb;
  qor::buildOpticalFlowPyramid(a, pa, win, 3, true, 4, 1, true);
  qor::buildOpticalFlowPyramid(b, pb, win, 3, true, 4, 1, true);
  const Points from = grid(w, h, 16, 8);
  Points fwd, back;
  std::vector<qor::uchar> s1, s2;
  qor::calcOpticalFlowPyrLK(pa, pb, from, fwd, s1, qor::noArray(), win, 3, kCriteria,
                            qor::OPTFLOW_LK_GET_MIN_EIGENVALS, 1e-4f);
  back = from;
  qor::calcOpticalFlowPyrLK(pb, pa, fwd, back, s2, qor::noArray(), win, 3, kCriteria,
                            qor::OPTFLOW_LK_GET_MIN_EIGENVALS | qor::OPTFLOW_USE_INITIAL_FLOW, 1e-4f);
  int good = 0;
  for (size_t i = 0; i < from.size(); ++i)
    if (s1[i] && s2[i] && std::hypot(back[i].x - from[i].x, back[i].y - from[i].y) < 0.1) ++good;
  EXPECT_GE(double(good) / double(from.size()), 0.9);
}
