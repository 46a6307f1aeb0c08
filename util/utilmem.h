/* Debugging allocator: records every block with the caller's file and line
 * and reports double frees, bad pointers and leaks. Its findings are fatal
 * assertions (DIAG_Assert). MALLOC_ABORT=n aborts at the n-th allocation. */
#ifndef TWK_CORE_UTIL_UTILMEM_H
#define TWK_CORE_UTIL_UTILMEM_H

#ifdef __cplusplus
extern "C" {
#endif

/* Record capacity (default 1,000), keep-freed mode (default off) and a
 * reserved value; a negative argument leaves that setting. Ignored once the
 * first block has been allocated. */
void UTIL_MemSetup(int capacity, int keepFreed, int reserved);
void *UTIL_MemAlloc(int size, const char *sourceFile, int line);
void UTIL_MemFree(void *pointer, const char *sourceFile, int line);
/* Writes every block still recorded as allocated, then discards the records
 * (the blocks themselves stay). */
void UTIL_CheckMem(void);

#ifdef __cplusplus
}
#endif

#endif
