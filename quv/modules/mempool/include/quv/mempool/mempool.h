/* Fixed-buffer memory pool exported to hosts.
 *
 * The pool lives in a buffer the host owns: a chain of blocks, each an 8-byte header (32-bit payload
 * size, 32-bit used flag) followed by its payload, ended by a header of size 0xFFFFFFFF in the last
 * 8 bytes. Allocation is first fit; freed blocks merge with free neighbours.
 *
 * The pool functions take no lock: calls on one pool from several threads must be serialised by
 * the caller (qor::poolAlloc / qor::poolFree do so for the library's allocation hooks).
 */
#ifndef QUV_MEMPOOL_MEMPOOL_H
#define QUV_MEMPOOL_MEMPOOL_H

#include "platform/mtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Lays out a fresh pool in the buffer; null when the buffer is null or too small for a 4-byte block. */
MHandle MMemMgrCreate(MVoid* mem, MLong memSize);
/* Does nothing: the buffer stays the host's and the pool keeps working. */
MVoid MMemMgrDestroy(MHandle hMemMgr);

/* A null handle uses malloc, free and realloc; otherwise the Static function. */
MVoid* MMemAlloc(MHandle hMemMgr, MLong size);
MVoid MMemFree(MHandle hMemMgr, MVoid* p);
MVoid* MMemRealloc(MHandle hMemMgr, MVoid* p, MLong size);

/* Pool only: null (or nothing) for a null handle, a size of 0 or less, or no fitting block.
 * A pointer that is not the payload of a handed-out block of the pool, or a handle that no
 * MMemMgrCreate returned, changes nothing. */
MVoid* MMemAllocStatic(MHandle hMemMgr, MLong size);
MVoid MMemFreeStatic(MHandle hMemMgr, MVoid* p);
MVoid* MMemReallocStatic(MHandle hMemMgr, MVoid* p, MLong size);

/* Largest free block: a request of that many bytes succeeds. 0 when none is free, 2 for a null handle. */
MLong GetMaxAllocMemSize(MHandle hMemMgr);

/* memset, memcpy, memmove and memcmp; a count of 0 or less touches nothing (MMemCmp gives 0). */
MVoid* MMemSet(MVoid* dst, int val, MLong size);
MVoid* MMemCpy(MVoid* dst, const MVoid* src, MLong size);
MVoid* MMemMove(MVoid* dst, const MVoid* src, MLong size);
int MMemCmp(const MVoid* p1, const MVoid* p2, MLong size);

#ifdef __cplusplus
}
#endif

#endif
