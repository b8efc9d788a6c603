/* The fixed-buffer memory pool a host may give TLKST_Initial (see tracker.h for the rules).
 *
 * The pool lives in a buffer the host owns: a chain of blocks, each an 8-byte header (32-bit payload
 * size, 32-bit used flag) followed by its payload, ended by a header of size 0xFFFFFFFF in the last
 * 8 bytes. Allocation is first fit; freed blocks merge with free neighbours.
 *
 * The pool functions take no lock: calls on one pool from several threads must be serialised by
 * the caller (the library serialises its own calls on an installed pool).
 */
#ifndef KESTRUNE_MEMPOOL_H
#define KESTRUNE_MEMPOOL_H

#include "kestrune/types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out a fresh pool in the buffer; null when the buffer is null or too small for a 4-byte block. */
KESTRUNE_API MHandle MMemMgrCreate(MVoid* mem, MLong memSize);
/* Does nothing: the buffer stays the host's and the pool keeps working. */
KESTRUNE_API MVoid MMemMgrDestroy(MHandle hMemMgr);

/* A null handle uses malloc, free and realloc; otherwise the Static function. */
KESTRUNE_API MVoid* MMemAlloc(MHandle hMemMgr, MLong size);
KESTRUNE_API MVoid MMemFree(MHandle hMemMgr, MVoid* p);
KESTRUNE_API MVoid* MMemRealloc(MHandle hMemMgr, MVoid* p, MLong size);

/* Pool only: null (or nothing) for a null handle, a size of 0 or less, or no fitting block.
 * A pointer that is not the payload of a handed-out block of the pool, or a handle that no
 * MMemMgrCreate returned, changes nothing. */
KESTRUNE_API MVoid* MMemAllocStatic(MHandle hMemMgr, MLong size);
KESTRUNE_API MVoid MMemFreeStatic(MHandle hMemMgr, MVoid* p);
KESTRUNE_API MVoid* MMemReallocStatic(MHandle hMemMgr, MVoid* p, MLong size);

/* Largest free block: a request of that many bytes succeeds. 0 when none is free, 2 for a null handle. */
KESTRUNE_API MLong GetMaxAllocMemSize(MHandle hMemMgr);

/* memset, memcpy, memmove and memcmp; a count of 0 or less touches nothing (MMemCmp gives 0). */
KESTRUNE_API MVoid* MMemSet(MVoid* dst, int val, MLong size);
KESTRUNE_API MVoid* MMemCpy(MVoid* dst, const MVoid* src, MLong size);
KESTRUNE_API MVoid* MMemMove(MVoid* dst, const MVoid* src, MLong size);
KESTRUNE_API int MMemCmp(const MVoid* p1, const MVoid* p2, MLong size);

#ifdef __cplusplus
}
#endif

#endif
