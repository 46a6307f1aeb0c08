#include "dataaccess/pcache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

PCACHE_control *PCACHE_Open(const char *name, int memorySize) {
    if (!name)
        return nullptr;
    if (memorySize <= 0)
        memorySize = 2097152;
    PCACHE_control *c = (PCACHE_control *)calloc(1, sizeof(PCACHE_control));
    if (!c)
        return nullptr;
    int capacity = memorySize / 8;
    if (capacity < PCACHE_SLOTS)
        capacity = PCACHE_SLOTS;
    c->entriesPerPage = capacity / PCACHE_SLOTS;
    c->entryCapacity = c->entriesPerPage * PCACHE_SLOTS;
    c->pageSize = c->entriesPerPage * 8;
    snprintf(c->name, sizeof c->name, "%s", name);
    c->pages = (uint64_t *)calloc((size_t)c->entryCapacity, sizeof(uint64_t));
    if (!c->pages) {
        free(c);
        return nullptr;
    }
    errno = 0;
    c->file = open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (c->file < 0) {
        free(c->pages);
        free(c);
        return nullptr;
    }
    return c;
}

void PCACHE_Close(PCACHE_control *c) {
    if (!c)
        return;
    if (c->file >= 0)
        close(c->file);
    free(c->pages);
    free(c);
}

// Entries are kept little-endian in the backing file.
static void toFile(uint64_t *p, int n) {
#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    for (int i = 0; i < n; ++i)
        p[i] = __builtin_bswap64(p[i]);
#else
    (void)p;
    (void)n;
#endif
}

int PCACHE_Page(PCACHE_control *c, uint64_t entry) {
    uint64_t page = entry / (uint64_t)c->entriesPerPage;
    uint64_t tag = page + 1;
    ++c->lookups; // every slot ages by one
    if (c->tags[c->lastSlot] == tag)
        return c->lastSlot;
    for (int i = 0; i < PCACHE_SLOTS; ++i)
        if (c->tags[i] == tag) {
            c->lastSlot = i;
            return i;
        }
    // The first slot of the greatest age is replaced.
    int oldest = 0;
    uint64_t oldestAge = 0;
    for (int i = 0; i < PCACHE_SLOTS; ++i) {
        uint64_t age = c->lookups - c->loadedAt[i];
        if (age > 0x7FFFFFFF)
            age = 0x7FFFFFFF;
        if (age > oldestAge) {
            oldest = i;
            oldestAge = age;
        }
    }
    int s = oldest;
    uint64_t *mem = c->pages + (size_t)s * (size_t)c->entriesPerPage;
    if (c->tags[s] && c->dirty[s]) {
        toFile(mem, c->entriesPerPage);
        off_t at = (off_t)(c->tags[s] - 1) * c->pageSize;
        errno = 0;
        if (pwrite(c->file, mem, (size_t)c->pageSize, at) != c->pageSize)
            fprintf(stderr, "Write: %s\n", strerror(errno));
    }
    // The slot holds the page as read, zeros beyond what the file has.
    errno = 0;
    ssize_t got = pread(c->file, mem, (size_t)c->pageSize, (off_t)page * c->pageSize);
    if (got < 0) {
        fprintf(stderr, "Read: %s\n", strerror(errno));
        got = 0;
    }
    if (got < c->pageSize)
        memset((char *)mem + got, 0, (size_t)(c->pageSize - got));
    toFile(mem, c->entriesPerPage);
    c->tags[s] = tag;
    c->loadedAt[s] = c->lookups;
    c->dirty[s] = 0;
    c->lastSlot = s;
    return s;
}

int PCACHE_Put(PCACHE_control *c, uint32_t entry, uint64_t value) {
    int s = PCACHE_Page(c, entry);
    c->pages[(size_t)s * (size_t)c->entriesPerPage + entry % (uint32_t)c->entriesPerPage] = value;
    c->dirty[s] = 1;
    return 0;
}

int PCACHE_Get(PCACHE_control *c, uint32_t entry, uint64_t *out) {
    int s = PCACHE_Page(c, entry);
    *out = c->pages[(size_t)s * (size_t)c->entriesPerPage + entry % (uint32_t)c->entriesPerPage];
    return 0;
}
