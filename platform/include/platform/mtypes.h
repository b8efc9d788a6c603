/* The host platform's scalar types and records, as the library's public headers define them. */
#ifndef PLATFORM_MTYPES_H
#define PLATFORM_MTYPES_H

#include "kestrune/types.h"

#endif
