// Disk-backed page cache of 64-bit entries, used for record-offset indexes.
#ifndef PCACHE_H
#define PCACHE_H

#include <cstddef>
#include <cstdint>

constexpr int PCACHE_SLOTS = 128;

struct PCACHE_control {
    int file;
    char name[4096];
    uint64_t *pages;
    int entryCapacity;
    uint64_t tags[PCACHE_SLOTS];
    uint8_t dirty[PCACHE_SLOTS];
    // A slot's age (look-ups since it was loaded, at most 0x7FFFFFFF) is
    // the look-up count less the count when it was loaded, so a look-up
    // that finds its page need not touch every slot.
    uint64_t lookups;
    uint64_t loadedAt[PCACHE_SLOTS];
    int lastSlot; // the slot the last look-up returned
    // For each page number, the slot holding that page + 1 (0: not held),
    // so that a look-up of a page not held needs no scan of the 128 tags.
    // Null when it could not be allocated: the tags are scanned then.
    uint8_t *slotOfPage;
    size_t slotOfPageLength;
    int slotOfPageFailed;
    int pageSize;
    int entriesPerPage;
    // Pages not held are read where the file is mapped, without loading
    // them over a held one: random reads of a large index would otherwise
    // cost a page read per look-up.  The map covers `mapLength` bytes, of
    // which the first `fileLength` are in the file.
    const unsigned char *map;
    size_t mapLength;
    int64_t fileLength;
    // The errno of the first page that could not be written back or read:
    // its entries are lost, so every later store and look-up fails with it.
    int failedErrno;
};

PCACHE_control *PCACHE_Open(const char *name, int memorySize);
// The same over an open, empty file, which the cache owns once made (null:
// the caller keeps it).
PCACHE_control *PCACHE_OpenFile(int fd, int memorySize);
void PCACHE_Close(PCACHE_control *c);
int PCACHE_Page(PCACHE_control *c, uint64_t entry);
// 0, or -1 with errno set once a page could not be written back or read.
int PCACHE_Put(PCACHE_control *c, uint32_t entry, uint64_t value);
int PCACHE_Get(PCACHE_control *c, uint32_t entry, uint64_t *out);
// The first `count` entries as they lie in the file (eight bytes each,
// little-endian), once every page held is written back; null when they
// cannot be given so.  The view stays valid until the next store or the
// close: an index built once and then only read is read straight from it.
const unsigned char *PCACHE_Entries(PCACHE_control *c, uint32_t count);

#endif
