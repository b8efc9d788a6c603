// Inputs of the features and ORB benchmarks and their ARM drivers: rendered camera views (640x480
// for FAST, the ORB records' own sizes), a flat image, a corner-dense image, and 180 query against
// 600 train descriptors (a frame's ORB keypoints against a keyframe's).
#pragma once

#include "quv/core/core.hpp"
#include "quv/test/scene_mat.hpp"
#include "quv/test/scene_renderer.hpp"
#include "random_bytes.hpp"

namespace featurescene {

const int kWidth = 640, kHeight = 480, kThreshold = 20;

// The seeded target seen slightly turned and tilted, filling most of the frame, over another
// texture of `shapes` shapes; light blur and sensor noise as from a phone camera.
inline qor::Mat renderedView(int width, int height, int shapes) {
  using namespace qortest::scene;
  const Texture target = makeTexture(7),
                back = makeTexture(99, TextureOptions{width, height, shapes, 10, 0, 1});
  Pose pose;
  pose.yaw = 0.25;
  pose.pitch = -0.15;
  pose.roll = 0.1;
  pose.distance = 1.1;
  RenderOptions o;
  o.background = &back;
  o.blurSigma = 0.7f;
  o.noiseSigma = 2;
  return toMat(
      render(target, cameraHomography(pose, target.width, target.height, width, height), width, height, o));
}

inline qor::Mat renderedView() { return renderedView(kWidth, kHeight, 400); }

inline qor::Mat flatImage() {
  qor::Mat m(kHeight, kWidth, CV_8UC1);
  m = qor::Scalar::all(128);
  return m;
}

// Uniform random bytes: a corner at every few pixels.
inline qor::Mat denseImage() {
  qor::Mat m(kHeight, kWidth, CV_8UC1);
  benchdata::fillRandom(m.data, m.total(), 3);
  return m;
}

struct Descriptors {
  qor::Mat query, train;
  Descriptors() : query(180, 32, CV_8UC1), train(600, 32, CV_8UC1) {
    benchdata::fillRandom(query.data, query.total(), 4);
    benchdata::fillRandom(train.data, train.total(), 5);
  }
};

}  // namespace featurescene
