/* Result codes of the tracking functions and the pixel formats of the frame record. */
#ifndef KESTRUNE_CODES_H
#define KESTRUNE_CODES_H

enum {
  TLKST_OK = 0,
  TLKST_ERR_UNKNOWN = 1,       /* a failure with no other code */
  TLKST_ERR_INVALID_PARAM = 2, /* bad argument, null pointer, invalid handle, bad size or record */
  TLKST_ERR_UNSUPPORTED = 3,   /* pixel format not accepted */
  TLKST_ERR_NO_MEMORY = 4,
  TLKST_ERR_FAILED = 5,        /* target lost or not found, no region set, call out of order */
  TLKST_ERR_PARSE = 4096,
  TLKST_ERR_NOT_FOUND = 4097,
  TLKST_ERR_IO = 4104
};

/* TLVLOFFSCREEN.format. Packed layouts use plane 0 only; NV12 and NV21 a luma plane and an
 * interleaved chroma plane of half the rows; I420 and I422H three planes. 4:2:0 and 4:2:2 layouts
 * need an even width, 4:2:0 ones an even height too. */
enum {
  TLKST_FORMAT_RGB24_BGR = 0x201,
  TLKST_FORMAT_RGB24_RGB = 0x204,
  TLKST_FORMAT_RGB32_BGRA = 0x302,
  TLKST_FORMAT_RGB32_ARGB = 0x304,
  TLKST_FORMAT_RGB32_RGBA = 0x305,
  TLKST_FORMAT_YUYV = 0x501,
  TLKST_FORMAT_YVYU = 0x502,
  TLKST_FORMAT_UYVY = 0x503,
  TLKST_FORMAT_VYUY = 0x504,
  TLKST_FORMAT_I420 = 0x601,
  TLKST_FORMAT_I422H = 0x603,
  TLKST_FORMAT_NV12 = 0x801,
  TLKST_FORMAT_NV21 = 0x802,
  TLKST_FORMAT_LPI422H = 0x803
};

#endif
