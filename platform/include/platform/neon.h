// NEON intrinsics: the real ones on ARM, SIMDe's portable ones elsewhere, so kernels are written once.
#ifndef PLATFORM_NEON_H
#define PLATFORM_NEON_H

#if defined(__ARM_NEON) || defined(__ARM_NEON__)
#include <arm_neon.h>
#define QOR_NATIVE_NEON 1
#else
#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#include <simde/arm/neon.h>
#define QOR_NATIVE_NEON 0
#endif

#endif
