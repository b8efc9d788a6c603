/* The NV21 wrapper: one opaque context over the tracking interface for hosts that deliver NV21
 * camera buffers (a luma plane of width x height bytes followed by the interleaved chroma plane of
 * height / 2 rows, both of width bytes per row: width x height x 3 / 2 bytes in all).
 *
 * createDualTrackerContext, then runDualTracker once per frame, then stopDualTracker. One context
 * at a time: it owns the process's engine, so no other context nor TLKST_Initial succeeds while it
 * lives. A context is used from one thread at a time. */
#ifndef KESTRUNE_DUAL_TRACKER_H
#define KESTRUNE_DUAL_TRACKER_H

#include "kestrune/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The caller's record: 80 bytes, the same in every build. */
typedef struct {
  int32_t reserved0;
  int32_t width;  /* in: frame size, 320..1920 x 240..1088, both even */
  int32_t height;
  /* out: the tracked corners' bounds; left and top never above 2 W and 2 H, right and bottom never
   * below -W and -H, with W and H the size the context was created for */
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  MQUAD quad;  /* create: the region to track; run: the tracked corners */
  int32_t reserved60;
  double scaleX; /* out: 256 / max(width, height), in single precision */
  double scaleY; /* out: the same */
} DualTrackerConfig;

typedef struct DualTrackerContext DualTrackerContext;

/* Starts tracking config->quad on the first frame nv21 of config->width x config->height: the
 * context when the region is accepted and found on that frame, else null (nothing is left
 * allocated). config is only read. */
KESTRUNE_API DualTrackerContext* createDualTrackerContext(const MByte* nv21, const DualTrackerConfig* config);
/* Tracks one frame of config->width x config->height: 1 with quad, bounds and scales written, or 0
 * with the record left as it was. A width outside 320..1920 restores the whole record to the copy
 * taken at creation and gives 0 without reading the frame; another size outside the range, or an
 * odd one, gives 0 and leaves the record. */
KESTRUNE_API int runDualTracker(DualTrackerContext* context, const MByte* nv21, DualTrackerConfig* config);
/* Destroys *contextRef and sets it to null; a null or already stopped context does nothing. */
KESTRUNE_API void stopDualTracker(DualTrackerContext** contextRef);
/* The version text of Tolvane_Kestrune_GetVersion(). */
KESTRUNE_API const char* getDualTrackerVersion(void);

#ifdef __cplusplus
}
#endif

#endif
