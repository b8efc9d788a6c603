/* The public headers as a C99 host includes them: they compile under -std=c99 -pedantic -Werror,
 * and the records have the layouts of the interface (all of them on the 32-bit target, where they
 * are binding; the pointer-free ones in every build). */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "kestrune/kestrune.h"

#define CHECK(cond) __extension__ _Static_assert(cond, #cond)

CHECK(sizeof(MLong) == 4);
CHECK(sizeof(MRESULT) == 4);
CHECK(sizeof(MQUAD) == 32);
CHECK(offsetof(MQUAD, x1) == 8 && offsetof(MQUAD, y3) == 28);
CHECK(sizeof(DualTrackerConfig) == 80);
CHECK(offsetof(DualTrackerConfig, width) == 4 && offsetof(DualTrackerConfig, height) == 8);
CHECK(offsetof(DualTrackerConfig, left) == 12 && offsetof(DualTrackerConfig, top) == 16);
CHECK(offsetof(DualTrackerConfig, right) == 20 && offsetof(DualTrackerConfig, bottom) == 24);
CHECK(offsetof(DualTrackerConfig, quad) == 28 && offsetof(DualTrackerConfig, reserved60) == 60);
CHECK(offsetof(DualTrackerConfig, scaleX) == 64 && offsetof(DualTrackerConfig, scaleY) == 72);
CHECK(offsetof(TLVLOFFSCREEN, width) == 4 && offsetof(TLVLOFFSCREEN, height) == 8);
CHECK(TLKST_ERR_IO == 4104 && TLKST_FORMAT_NV21 == 0x802);

#if defined(__arm__)
CHECK(sizeof(void*) == 4);
CHECK(sizeof(TLVLOFFSCREEN) == 44);
CHECK(offsetof(TLVLOFFSCREEN, planes) == 12 && offsetof(TLVLOFFSCREEN, pitches) == 28);
CHECK(sizeof(TLKST_VERSION) == 28);
CHECK(offsetof(TLKST_VERSION, version) == 16 && offsetof(TLKST_VERSION, buildDate) == 20);
CHECK(offsetof(TLKST_VERSION, notice) == 24);
#endif

int main(void) {
  /* The declarations link against the library as C. */
  const char* v = getDualTrackerVersion();
  if (!v || strcmp(v, Tolvane_Kestrune_GetVersion()->version) != 0) {
    fprintf(stderr, "version texts differ\n");
    return 1;
  }
  printf("MQUAD %u, TLVLOFFSCREEN %u, TLKST_VERSION %u, DualTrackerConfig %u bytes\n", (unsigned)sizeof(MQUAD),
         (unsigned)sizeof(TLVLOFFSCREEN), (unsigned)sizeof(TLKST_VERSION), (unsigned)sizeof(DualTrackerConfig));
  return 0;
}
