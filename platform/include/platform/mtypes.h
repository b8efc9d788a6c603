/* Scalar types and records of the host platform, laid out as the 32-bit ARM target sees them. */
#ifndef PLATFORM_MTYPES_H
#define PLATFORM_MTYPES_H

#include <stdint.h>

typedef int32_t MLong;
typedef int32_t MRESULT;
typedef void* MHandle;
typedef void MVoid;
typedef uint8_t MByte;

/* Four corners, x then y of corners 0 to 3. */
typedef struct {
  MLong x0, y0;
  MLong x1, y1;
  MLong x2, y2;
  MLong x3, y3;
} MQUAD;

/* One camera frame: pixel format code, size, four planes and their pitches. */
typedef struct {
  uint32_t format;
  int32_t width;
  int32_t height;
  MByte* planes[4];
  int32_t pitches[4];
} TLVLOFFSCREEN;

#ifdef __cplusplus
static_assert(sizeof(MLong) == 4 && sizeof(MRESULT) == 4, "32-bit scalars");
static_assert(sizeof(MQUAD) == 32, "MQUAD is eight 32-bit values");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TLVLOFFSCREEN) == 44, "TLVLOFFSCREEN is 44 bytes on the 32-bit target");
static_assert(__builtin_offsetof(TLVLOFFSCREEN, planes) == 12, "planes at 12");
static_assert(__builtin_offsetof(TLVLOFFSCREEN, pitches) == 28, "pitches at 28");
#endif
#endif

#endif
