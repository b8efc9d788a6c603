// The NV21 wrapper: one context over the tracking interface, the frame record built for each call.
#include "kestrune/dual_tracker.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kestrune/codes.h"
#include "kestrune/mempool.h"
#include "kestrune/tracker.h"

struct DualTrackerContext {
  uint32_t tag;
  TLKST_ENGINE engine;
  MByte* buffer;
  MHandle pool;
  MQUAD quad;
  TLVLOFFSCREEN frame;
  uint32_t reserved;
  DualTrackerConfig config;
};

static_assert(sizeof(DualTrackerConfig) == 80, "DualTrackerConfig is 80 bytes");
static_assert(offsetof(DualTrackerConfig, width) == 4 && offsetof(DualTrackerConfig, left) == 12 &&
                  offsetof(DualTrackerConfig, bottom) == 24 && offsetof(DualTrackerConfig, quad) == 28 &&
                  offsetof(DualTrackerConfig, reserved60) == 60 && offsetof(DualTrackerConfig, scaleX) == 64 &&
                  offsetof(DualTrackerConfig, scaleY) == 72,
              "DualTrackerConfig fields at 4, 12, 24, 28, 60, 64 and 72");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(DualTrackerContext) == 176, "DualTrackerContext is 176 bytes on the 32-bit target");
static_assert(offsetof(DualTrackerContext, engine) == 4 && offsetof(DualTrackerContext, buffer) == 8 &&
                  offsetof(DualTrackerContext, pool) == 12 && offsetof(DualTrackerContext, quad) == 16 &&
                  offsetof(DualTrackerContext, frame) == 48 && offsetof(DualTrackerContext, reserved) == 92 &&
                  offsetof(DualTrackerContext, config) == 96,
              "DualTrackerContext fields at 4, 8, 12, 16, 48, 92 and 96");
#endif

namespace {

// The tag of a live context: the constant, whatever the build's layout.
constexpr uint32_t kTag = 176;

// The one context that exists. A context pointer is compared with it before anything is read
// through the pointer, so a stale or foreign one is refused untouched.
std::atomic<DualTrackerContext*> live{nullptr};

bool isLive(const DualTrackerContext* c) { return c && c == live.load(std::memory_order_acquire) && c->tag == kTag; }

// A size the engine takes, in 64 bits, both even for 4:2:0: checked before a plane pointer is formed.
bool acceptedSize(int64_t w, int64_t h) {
  return w >= 320 && w <= 1920 && h >= 240 && h <= 1088 && w % 2 == 0 && h % 2 == 0;
}

double scaleOf(int w, int h) { return double(256.0f / float(std::max(w, h))); }

void buildFrame(TLVLOFFSCREEN& f, int w, int h, const MByte* nv21) {
  std::memset(&f, 0, sizeof f);
  f.format = TLKST_FORMAT_NV21;
  f.width = w;
  f.height = h;
  // The engine only reads the planes.
  MByte* luma = const_cast<MByte*>(nv21);
  f.planes[0] = luma;
  f.planes[1] = luma + size_t(w) * size_t(h);
  f.pitches[0] = f.pitches[1] = w;
}

void release(DualTrackerContext* c) {
  if (c->engine) TLKST_Uninitial(&c->engine);
  if (c->pool) {
    MMemMgrDestroy(c->pool);
    c->pool = nullptr;
  }
  delete[] c->buffer;
  // A use after the stop then fails the tag test.
  c->tag = 0;
  std::free(c);
}

}  // namespace

extern "C" {

DualTrackerContext* createDualTrackerContext(const MByte* nv21, const DualTrackerConfig* config) {
  if (!nv21 || !config || !acceptedSize(config->width, config->height)) return nullptr;
  // The system allocator: the context is the host's object, not the library's.
  DualTrackerContext* c = static_cast<DualTrackerContext*>(std::calloc(1, sizeof(DualTrackerContext)));
  if (!c) return nullptr;
  c->tag = kTag;
  bool ok = TLKST_Initial(nullptr, &c->engine, config->width, config->height) == TLKST_OK && c->engine;
  if (ok) {
    c->config = *config;
    c->config.scaleX = c->config.scaleY = scaleOf(config->width, config->height);
    c->quad = config->quad;
    ok = TLKST_SetTrackingRegion(c->engine, c->quad) == TLKST_OK;
  }
  if (ok) {
    buildFrame(c->frame, config->width, config->height, nv21);
    ok = TLKST_Tracking(c->engine, &c->frame, &c->quad, nullptr, nullptr) == TLKST_OK;
  }
  if (!ok) {
    release(c);
    return nullptr;
  }
  live.store(c, std::memory_order_release);
  return c;
}

int runDualTracker(DualTrackerContext* c, const MByte* nv21, DualTrackerConfig* config) {
  if (!isLive(c) || !config) return 0;
  // The buffer's size is unknown: a frame of the stored size is not read from it.
  if (config->width < 320 || config->width > 1920) {
    *config = c->config;
    return 0;
  }
  if (!nv21 || !acceptedSize(config->width, config->height)) return 0;
  buildFrame(c->frame, config->width, config->height, nv21);
  if (TLKST_Tracking(c->engine, &c->frame, &c->quad, nullptr, nullptr) != TLKST_OK) return 0;

  config->quad = c->quad;
  const int w = c->config.width, h = c->config.height;
  const MLong xs[4] = {c->quad.x0, c->quad.x1, c->quad.x2, c->quad.x3};
  const MLong ys[4] = {c->quad.y0, c->quad.y1, c->quad.y2, c->quad.y3};
  int left = 2 * w, top = 2 * h, right = -w, bottom = -h;
  for (int i = 0; i < 4; ++i) {
    left = std::min(left, xs[i]);
    right = std::max(right, xs[i]);
    top = std::min(top, ys[i]);
    bottom = std::max(bottom, ys[i]);
  }
  config->left = left;
  config->top = top;
  config->right = right;
  config->bottom = bottom;
  config->scaleX = config->scaleY = scaleOf(config->width, config->height);
  return 1;
}

void stopDualTracker(DualTrackerContext** contextRef) {
  if (!contextRef || !isLive(*contextRef)) return;
  live.store(nullptr, std::memory_order_release);
  release(*contextRef);
  *contextRef = nullptr;
}

const char* getDualTrackerVersion(void) { return Tolvane_Kestrune_GetVersion()->version; }

}  // extern "C"
