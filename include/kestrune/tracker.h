/* The tracking interface: one engine per process, reached through its handle.
 *
 * Call order: TLKST_Initial once; TLKST_SetTrackingRegion whenever the target changes;
 * TLKST_Tracking once per camera frame; TLKST_Uninitial once at the end. A second TLKST_Initial
 * while an engine exists fails with TLKST_ERR_FAILED and a null handle.
 *
 * Threads: SetTrackingRegion and Tracking may come from several threads (the engine serialises
 * them). Initial and Uninitial take no lock: never call TLKST_Uninitial while another thread is
 * inside SetTrackingRegion or Tracking on the engine, and never call TLKST_Initial from two
 * threads at once. The engine's keyframe workers are joined by TLKST_Uninitial.
 *
 * Memory pool (mempool.h): with a pool handle, TLKST_Initial makes the pool the allocator of all
 * the library's memory until TLKST_Uninitial, which gives every block back to it and restores the
 * system allocator. Meanwhile the pool's buffer must stay valid, and the host neither allocates
 * from that pool nor calls GetMaxAllocMemSize on it: the pool has no lock of its own, and the
 * engine's workers allocate from it at any time. A pool is refused while another is
 * installed. A failed TLKST_Initial leaves its pool installed: call TLKST_Uninitial on the null
 * handle it left to remove it before the buffer is reused. Size: a 3000-frame run at 1920x1080
 * (kst_track --scenario S17 --size 1920x1080 --pool BYTES reports the pool's high-water mark)
 * reached 4360680 bytes; give a 1920x1080 engine a pool of at least 6 MiB. On a smaller pool the
 * keyframe workers' allocations may fail, which no call reports (their additions are dropped), and
 * below about 3 MB the target's start fails. A call that runs out of pool
 * returns TLKST_ERR_NO_MEMORY and the engine stays usable. */
#ifndef KESTRUNE_TRACKER_H
#define KESTRUNE_TRACKER_H

#include "kestrune/codes.h"
#include "kestrune/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MHandle TLKST_ENGINE;
/* Accepted by TLKST_Tracking and never called. */
typedef MRESULT (*TLKST_FNPROGRESS)(MLong progress, MLong status, MVoid* userData);

/* The version record: 28 bytes, the texts at 16, 20 and 24. */
typedef struct {
  MLong codebase;
  MLong major;
  MLong minor;
  MLong build;
  const char* version;
  const char* buildDate;
  const char* notice;
} TLKST_VERSION;

/* Creates the engine for frames of width x height (320..1920 x 240..1088), on memoryPool when it
 * is not null (see the pool rules above); *engineOut gets the handle, or null on failure. */
KESTRUNE_API MRESULT TLKST_Initial(MHandle memoryPool, void** engineOut, MLong width, MLong height);
/* Drops any previous target and validates the region (TLKST_ERR_INVALID_PARAM when refused); the
 * target is located on the next frame. */
KESTRUNE_API MRESULT TLKST_SetTrackingRegion(TLKST_ENGINE engine, MQUAD region);
/* Tracks one frame: TLKST_OK with the corners in *result, or a failure with *result all zero
 * (TLKST_ERR_FAILED while the target is lost). The values in *result on entry are not used. A frame
 * of another size within the range carries the target over. */
KESTRUNE_API MRESULT TLKST_Tracking(TLKST_ENGINE engine, const TLVLOFFSCREEN* image, MQUAD* result,
                                    TLKST_FNPROGRESS progress, MVoid* userData);
/* Destroys the engine (its workers joined), sets *engineInOut to null and restores the system
 * allocator; a null handle only removes a pool left by a failed TLKST_Initial. */
KESTRUNE_API MRESULT TLKST_Uninitial(void** engineInOut);
/* The static version record; any time, from any thread. */
KESTRUNE_API const TLKST_VERSION* Tolvane_Kestrune_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
