/* The exported tracking interface: one engine per process, reached through its handle.
 *
 * Call order: TLKST_Initial once, TLKST_SetTrackingRegion whenever the target changes,
 * TLKST_Tracking once per camera frame, TLKST_Uninitial once at the end. SetTrackingRegion and
 * Tracking may come from several threads (they are serialised); Initial and Uninitial must not
 * run while another thread is inside a call on the same engine. */
#ifndef KESTRUNE_TOLVANE_KESTRUNE_H
#define KESTRUNE_TOLVANE_KESTRUNE_H

#include "platform/mtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef MHandle TLKST_ENGINE;
/* Accepted by TLKST_Tracking and never called. */
typedef MRESULT (*TLKST_FNPROGRESS)(MLong progress, MLong status, MVoid* userData);

typedef struct {
  MLong codebase;
  MLong major;
  MLong minor;
  MLong build;
  const char* version;
  const char* buildDate;
  const char* notice;
} TLKST_VERSION;

enum {
  TLKST_OK = 0,
  TLKST_ERR_UNKNOWN = 1,
  TLKST_ERR_INVALID_PARAM = 2,
  TLKST_ERR_UNSUPPORTED = 3,
  TLKST_ERR_NO_MEMORY = 4,
  TLKST_ERR_FAILED = 5,
  TLKST_ERR_PARSE = 4096,
  TLKST_ERR_NOT_FOUND = 4097,
  TLKST_ERR_IO = 4104
};

/* Creates the engine for frames of width x height (320..1920 x 240..1088), on memoryPool when it
 * is not null. A failed call leaves an installed pool in place: TLKST_Uninitial on the null
 * handle removes it. */
MRESULT TLKST_Initial(MHandle memoryPool, void** engineOut, MLong width, MLong height);
/* Drops any previous target and validates the region; the target is located on the next frame. */
MRESULT TLKST_SetTrackingRegion(TLKST_ENGINE engine, MQUAD region);
/* Tracks one frame: 0 with the corners in *result, or a failure with *result all zero. */
MRESULT TLKST_Tracking(TLKST_ENGINE engine, const TLVLOFFSCREEN* image, MQUAD* result,
                       TLKST_FNPROGRESS progress, MVoid* userData);
/* Destroys the engine (its workers joined), sets *engineInOut to null and restores the system
 * allocator. */
MRESULT TLKST_Uninitial(void** engineInOut);
const TLKST_VERSION* Tolvane_Kestrune_GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
