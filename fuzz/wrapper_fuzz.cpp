// The NV21 wrapper under libFuzzer: sequences of creations, runs and stops, with records of fuzzed
// values and NV21 buffers of exactly the width x height x 3 / 2 bytes each record claims, stops
// made twice and through stale copies of a context pointer, and runs on stopped contexts. Reads
// outside a buffer, undefined behaviour, a context left behind, and a record changed against the
// rules are what it finds.
//
// Input, read byte by byte from the front (missing bytes read as 0): steps until the input ends,
// each a step byte (% 6: 0 create, 1 and 2 run, 3 stop, 4 stop of a stale copy, 5 run on a stale
// copy). A record is a size selector (size()), eight corner values (value()) and a reserved byte.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kestrune/dual_tracker.h"
#include "kestrune/tracker.h"
#include "platform/android_log.h"

namespace {

const int kSizes[][2] = {{640, 480}, {320, 240}, {322, 242}, {640, 360}, {1280, 720}, {0, 0},
                         {319, 240}, {1921, 480}, {640, 239}, {640, 1089}, {641, 480}, {640, 481},
                         {-640, 480}, {640, -480}, {INT_MAX, 2}, {2, INT_MAX}, {1 << 16, 1 << 16}, {1920, 1088}};
const int kValues[] = {0, -1, INT_MAX, INT_MIN, 2000, -2000, 320, 639, 640, 479, 480, 1 << 24};

class Input {
 public:
  Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool more() const { return p_ < end_; }
  int byte() { return p_ < end_ ? *p_++ : 0; }
  void size(int& w, int& h) {
    const int s = byte();
    if (s < 216) {
      w = kSizes[s % 18][0];
      h = kSizes[s % 18][1];
    } else {
      w = 316 + 2 * (s - 216) + byte() % 3;
      h = 236 + 2 * byte();
    }
  }
  int value() {
    const int s = byte();
    return s < 240 ? s * 3 - 40 : kValues[(s - 240) % 12];
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

// Buffers larger than this are not worth the time; such records are refused by size anyway.
constexpr uint64_t kMaxBytes = uint64_t(8) << 20;

// A buffer of exactly the bytes the record claims (a token of 1 byte when the claim is negative or
// huge): a textured rectangle with a dark frame on noise, so that some starts succeed.
std::unique_ptr<MByte[]> frameFor(const DualTrackerConfig& c, int seed) {
  const int64_t w = c.width, h = c.height;
  const uint64_t bytes = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 3 / 2 : 0;
  if (bytes == 0 || bytes > kMaxBytes) return std::unique_ptr<MByte[]>(new MByte[1]());
  std::unique_ptr<MByte[]> f(new MByte[bytes]);
  uint32_t s = uint32_t(seed) * 2654435761u + 1;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      const bool inside = x >= w / 4 && x < 3 * w / 4 && y >= h / 4 && y < 3 * h / 4;
      const bool edge = inside && (x < w / 4 + 8 || x >= 3 * w / 4 - 8 || y < h / 4 + 8 || y >= 3 * h / 4 - 8);
      s = s * 1103515245u + 12345u;
      f[size_t(y * w + x)] = MByte(edge ? 16 : inside ? 120 + ((x / 12 + y / 12) % 2) * 100 : 70 + (s >> 26));
    }
  std::memset(f.get() + w * h, 128, size_t(bytes - uint64_t(w * h)));
  return f;
}

DualTrackerConfig record(Input& in) {
  DualTrackerConfig c;
  std::memset(&c, in.byte(), sizeof c);
  in.size(c.width, c.height);
  MLong* q = &c.quad.x0;
  for (int i = 0; i < 8; ++i) q[i] = in.value();
  // Most of the time the frame's own rectangle, so that a creation can succeed.
  if (in.byte() % 2 && c.width > 0 && c.height > 0 && c.width <= 1920 && c.height <= 1088)
    c.quad = MQUAD{c.width / 4, c.height / 4, 3 * c.width / 4, c.height / 4, 3 * c.width / 4, 3 * c.height / 4,
                   c.width / 4, 3 * c.height / 4};
  return c;
}

double scaleOf(int w, int h) { return double(256.0f / float(std::max(w, h))); }

void dropLog(void*, int, const char*, const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (android_log_set_capture(&dropLog, nullptr), true);
  (void)quiet;
  Input in(data, size);
  DualTrackerContext* context = nullptr;
  DualTrackerConfig created{};
  std::vector<DualTrackerContext*> stale;
  int step = 0;
  while (in.more()) {
    const int op = in.byte() % 6;
    ++step;
    if (op == 0) {
      const DualTrackerConfig c = record(in);
      const DualTrackerConfig before = c;
      std::unique_ptr<MByte[]> f = frameFor(c, step);
      DualTrackerContext* made = createDualTrackerContext(f.get(), &c);
      if (std::memcmp(&c, &before, sizeof c) != 0) std::abort();  // the record is only read
      // One context at a time.
      if (made && context) std::abort();
      if (made) context = made, created = c;
    } else if (op == 1 || op == 2 || op == 5) {
      DualTrackerConfig c = record(in);
      const DualTrackerConfig before = c;
      std::unique_ptr<MByte[]> f = frameFor(c, step);
      DualTrackerContext* target = op == 5 && !stale.empty() ? stale[size_t(in.byte()) % stale.size()] : context;
      const int r = runDualTracker(target, f.get(), &c);
      if (r == 1) {
        if (target != context || !context) std::abort();
        const MLong* v = &c.quad.x0;
        int left = 2 * created.width, top = 2 * created.height, right = -created.width, bottom = -created.height;
        for (int i = 0; i < 4; ++i) {
          left = std::min(left, v[2 * i]), right = std::max(right, v[2 * i]);
          top = std::min(top, v[2 * i + 1]), bottom = std::max(bottom, v[2 * i + 1]);
        }
        if (c.left != left || c.top != top || c.right != right || c.bottom != bottom) std::abort();
        if (c.scaleX != scaleOf(c.width, c.height) || c.scaleY != c.scaleX) std::abort();
      } else if (target && target == context && (before.width < 320 || before.width > 1920)) {
        // Restored to the copy taken at creation, with its scales.
        DualTrackerConfig stored = created;
        stored.scaleX = stored.scaleY = scaleOf(created.width, created.height);
        if (std::memcmp(&c, &stored, sizeof c) != 0) std::abort();
      } else if (std::memcmp(&c, &before, sizeof c) != 0) {
        std::abort();
      }
    } else if (op == 3) {
      DualTrackerContext* copy = context;
      stopDualTracker(&context);
      if (context) std::abort();
      if (copy) stale.push_back(copy);
      stopDualTracker(&context);  // a second stop of the same pointer
    } else if (!stale.empty()) {
      DualTrackerContext* copy = stale[size_t(in.byte()) % stale.size()];
      DualTrackerContext* const was = copy;
      stopDualTracker(&copy);
      // A stale copy is refused, unless it is the live context again at the same address.
      if (copy != was && was != context) std::abort();
      if (was == context && !copy) context = nullptr;
    }
  }
  stopDualTracker(&context);
  // Nothing is left: a new engine can be made.
  void* engine = nullptr;
  if (TLKST_Initial(nullptr, &engine, 640, 480) != 0) std::abort();
  TLKST_Uninitial(&engine);
  return 0;
}
