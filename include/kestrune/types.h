/* Scalar types and records shared by every Kestrune header, laid out for the 32-bit ARM target:
 * the offsets given are those of that target (pointers of 4 bytes, little-endian). */
#ifndef KESTRUNE_TYPES_H
#define KESTRUNE_TYPES_H

#include <stdint.h>

/* Marks the library's exported functions. */
#if defined(__GNUC__)
#define KESTRUNE_API __attribute__((visibility("default")))
#else
#define KESTRUNE_API
#endif

typedef int32_t MLong;
typedef int32_t MRESULT;
typedef void* MHandle;
typedef void MVoid;
typedef uint8_t MByte;

/* Four corners in pixels of the caller's frame, x then y of corners 0 to 3: 32 bytes. */
typedef struct {
  MLong x0, y0;
  MLong x1, y1;
  MLong x2, y2;
  MLong x3, y3;
} MQUAD;

/* One camera frame: 44 bytes. format at 0, width 4, height 8, planes 12 to 24, pitches 28 to 40
 * (bytes per row of each plane). The format codes are in codes.h. */
typedef struct {
  uint32_t format;
  int32_t width;
  int32_t height;
  MByte* planes[4];
  int32_t pitches[4];
} TLVLOFFSCREEN;

#endif
