#include "quv/test/scene_camera.hpp"

#include "quv/test/scene_math.hpp"

namespace qortest {
namespace scene {

namespace {

// Reference frame width of the x and y channels.
constexpr double kReferenceWidth = 1280;

double keyed(const std::vector<Key>& keys, double t) {
  if (keys.empty()) return 0;
  if (t <= keys.front().frame) return keys.front().value;
  for (size_t i = 0; i + 1 < keys.size(); ++i) {
    const Key &a = keys[i], &b = keys[i + 1];
    if (t >= b.frame) continue;
    const double u = (t - a.frame) / (b.frame - a.frame);
    switch (a.ease) {
      case Ease::Linear:
        return a.value + (b.value - a.value) * u;
      case Ease::Step:
        return a.value;
      case Ease::Smooth:
        return a.value + (b.value - a.value) * (u * u * (3 - 2 * u));
    }
  }
  return keys.back().value;
}

}  // namespace

double Channel::at(double t) const {
  double v = base + keyed(keys, t);
  for (const Wave& w : waves)
    if (t >= w.from && t < w.to) v += w.amplitude * dsin(2 * kPi * (t - w.from) / w.period + w.phase);
  return v;
}

CameraPose poseAt(const PoseTrack& track, double t, double baseDistance) {
  CameraPose p;
  p.yaw = degrees(track.yaw.at(t));
  p.pitch = degrees(track.pitch.at(t));
  p.roll = degrees(track.roll.at(t));
  p.distance = baseDistance / dexp(track.zoom.at(t));
  // A pixel of the reference frame at the base distance is baseDistance / 1280 metres.
  p.tx = track.x.at(t) * baseDistance / kReferenceWidth;
  p.ty = track.y.at(t) * baseDistance / kReferenceWidth;
  return p;
}

Homography targetHomography(const CameraPose& p, int texWidth, int texHeight, double targetWidth, int frameWidth,
                            int frameHeight, double planeX, double planeY) {
  double sx, cx, sy, cy, sz, cz;
  sinCos(p.pitch, sx, cx);
  sinCos(p.yaw, sy, cy);
  sinCos(p.roll, sz, cz);
  // R = Rz Ry Rx; only its first two columns meet a point of the plane z = 0.
  const double r00 = cz * cy, r10 = sz * cy, r20 = -sy;
  const double r01 = cz * sy * sx - sz * cx, r11 = sz * sy * sx + cz * cx, r21 = cy * sx;
  Homography rt;
  rt.m[0] = r00, rt.m[1] = r01, rt.m[2] = p.tx;
  rt.m[3] = r10, rt.m[4] = r11, rt.m[5] = p.ty;
  rt.m[6] = r20, rt.m[7] = r21, rt.m[8] = p.distance;
  Homography k;
  k.m[0] = frameWidth, k.m[2] = (frameWidth - 1) / 2.0;
  k.m[4] = frameWidth, k.m[5] = (frameHeight - 1) / 2.0;
  // Texel centres at integers: the texture spans [-0.5, texWidth - 0.5], centred on (planeX, planeY).
  const double s = targetWidth / texWidth;
  Homography sc;
  sc.m[0] = s, sc.m[2] = planeX - s * (texWidth - 1) / 2.0;
  sc.m[4] = s, sc.m[5] = planeY - s * (texHeight - 1) / 2.0;
  return k * rt * sc;
}

}  // namespace scene
}  // namespace qortest
