/* Everything a host of the Kestrune tracker includes. */
#ifndef KESTRUNE_KESTRUNE_H
#define KESTRUNE_KESTRUNE_H

#include "kestrune/codes.h"
#include "kestrune/dual_tracker.h"
#include "kestrune/mempool.h"
#include "kestrune/tracker.h"
#include "kestrune/types.h"

#endif
