/* A C host of the installed library: the tracking calls on a pool, then the NV21 wrapper, on a
 * drawn target that moves across a noisy background. Exits 1 at the first broken rule. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kestrune/kestrune.h"

/* Draws synthetic frames and drives the library through two interfaces in turn, on one frame
   buffer that main owns and that is redrawn as the target moves. A broken expectation is printed
   and counted while the run goes on, and main turns a nonzero count into exit status 1. The number
   of tracked frames is only printed, since losing the target is an accepted result. */
enum { W = 640, H = 480, FRAMES = 12, POOL_BYTES = 24 << 20 };

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "kestrune host: %s\n", what);
    ++failures;
  }
}

/* An NV21 frame: a bordered, textured rectangle at x0 on noise. */
static void draw(MByte* nv21, int x0) {
  unsigned s = 12345u;
  int x, y;
  for (y = 0; y < H; ++y)
    for (x = 0; x < W; ++x) {
      const int inside = x >= x0 && x < x0 + 240 && y >= 120 && y < 340;
      const int border = inside && (x < x0 + 10 || x >= x0 + 230 || y < 130 || y >= 330);
      /* Steps at every pixel, inside the target or not, from a fixed seed, so the noise at a given
         pixel is the same in every frame. The top five bits give 0 to 31, hence a background of 90
         to 121 against a border of 20. */
      s = s * 1103515245u + 12345u;
      nv21[y * W + x] = (MByte)(border ? 20 : inside ? 150 + ((x / 16 + y / 16) % 2) * 80 : 90 + (int)(s >> 27));
    }
  memset(nv21 + W * H, 128, W * H / 2);
}

static int zero(const MQUAD* q) {
  static const MQUAD z;
  return memcmp(q, &z, sizeof z) == 0;
}

static MQUAD target(int x0) {
  MQUAD q;
  /* Corners run clockwise from the top left and are inclusive: for x0 = 100 the right side is at
     339, the last column that draw fills. */
  q.x0 = x0, q.y0 = 120, q.x1 = x0 + 239, q.y1 = 120, q.x2 = x0 + 239, q.y2 = 339, q.x3 = x0, q.y3 = 339;
  return q;
}

static void tracking(MByte* frame) {
  void* mem = malloc(POOL_BYTES);
  MHandle pool = MMemMgrCreate(mem, POOL_BYTES);
  const MLong whole = GetMaxAllocMemSize(pool);
  void* engine = NULL;
  /* Starts non-null so that the check below can tell that the refused call cleared it. */
  void* second = &second;
  TLVLOFFSCREEN rec;
  MQUAD out;
  int t, tracked = 0;

  check(pool != NULL, "MMemMgrCreate");
  check(TLKST_Initial(pool, &engine, W, H) == TLKST_OK && engine, "TLKST_Initial on a pool");
  check(TLKST_Initial(NULL, &second, W, H) == TLKST_ERR_FAILED && !second, "a second engine is refused");
  check(TLKST_SetTrackingRegion(engine, target(100)) == TLKST_OK, "TLKST_SetTrackingRegion");
  memset(&rec, 0, sizeof rec);
  rec.format = TLKST_FORMAT_NV21, rec.width = W, rec.height = H;
  rec.planes[0] = frame, rec.planes[1] = frame + W * H;
  rec.pitches[0] = rec.pitches[1] = W;
  for (t = 0; t < FRAMES; ++t) {
    MRESULT r;
    draw(frame, 100 + 2 * t);
    r = TLKST_Tracking(engine, &rec, &out, NULL, NULL);
    check(r == TLKST_OK || r == TLKST_ERR_FAILED, "TLKST_Tracking result");
    /* Fails both ways: on success with an all-zero quad, and on failure with coordinates left in
       it. */
    check((r == TLKST_OK) != zero(&out), "the quad is zero exactly on a failure");
    tracked += r == TLKST_OK;
  }
  check(TLKST_Uninitial(&engine) == TLKST_OK && !engine, "TLKST_Uninitial");
  /* The baseline was taken before the engine existed, so memory still held that shrinks the
     largest block shows here. */
  check(GetMaxAllocMemSize(pool) == whole, "the pool is wholly free after TLKST_Uninitial");
  /* The pool lies inside mem, so it is destroyed before mem is freed. */
  MMemMgrDestroy(pool);
  free(mem);
  printf("tracking on a pool: %d of %d frames tracked\n", tracked, FRAMES);
}

static void wrapper(MByte* frame) {
  DualTrackerConfig config;
  DualTrackerContext* context;
  int t, tracked = 0;

  check(strcmp(getDualTrackerVersion(), Tolvane_Kestrune_GetVersion()->version) == 0, "wrapper version");
  memset(&config, 0, sizeof config);
  config.width = W, config.height = H, config.quad = target(100);
  draw(frame, 100);
  context = createDualTrackerContext(frame, &config);
  if (!context) {
    printf("wrapper: target not found on the first frame\n");
  } else {
    for (t = 1; t < FRAMES; ++t) {
      draw(frame, 100 + 2 * t);
      tracked += runDualTracker(context, frame, &config);
    }
    config.width = 0;
    check(runDualTracker(context, frame, &config) == 0 && config.width == W, "width 0 restores and refuses");
    stopDualTracker(&context);
    check(!context, "stop clears the pointer");
    /* The pointer is already null here, which exercises a repeated stop. */
    stopDualTracker(&context);
    printf("wrapper: %d of %d frames tracked\n", tracked, FRAMES - 1);
  }
}

int main(void) {
  MByte* frame = (MByte*)malloc(W * H * 3 / 2);
  const TLKST_VERSION* v = Tolvane_Kestrune_GetVersion();
  printf("%s\n", v->version);
  tracking(frame);
  wrapper(frame);
  free(frame);
  if (failures) return 1;
  printf("kestrune host: ok\n");
  return 0;
}
