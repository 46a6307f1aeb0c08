#include "dataaccess/pcache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

static PCACHE_control *openOn(const char *name, int fd, int memorySize);

PCACHE_control *PCACHE_Open(const char *name, int memorySize) {
    if (!name)
        return nullptr;
    return openOn(name, -1, memorySize);
}

PCACHE_control *PCACHE_OpenFile(int fd, int memorySize) {
    if (fd < 0)
        return nullptr;
    return openOn("", fd, memorySize);
}

// Opens the named file, or takes fd when there is no name.
static PCACHE_control *openOn(const char *name, int fd, int memorySize) {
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
    c->file = *name ? open(name, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) : fd;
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
    if (c->map)
        munmap(const_cast<unsigned char *>(c->map), c->mapLength);
    if (c->file >= 0)
        close(c->file);
    free(c->slotOfPage);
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

// The slot holding the entry's page, or -1; a look-up all the same.
static int heldSlot(PCACHE_control *c, uint64_t entry) {
    uint64_t tag = entry / (uint64_t)c->entriesPerPage + 1;
    ++c->lookups; // every slot ages by one
    if (c->tags[c->lastSlot] == tag)
        return c->lastSlot;
    if (!c->slotOfPageFailed) {
        uint64_t page = tag - 1;
        int s = page < c->slotOfPageLength ? (int)c->slotOfPage[page] - 1 : -1;
        if (s >= 0)
            c->lastSlot = s;
        return s;
    }
    for (int i = 0; i < PCACHE_SLOTS; ++i)
        if (c->tags[i] == tag) {
            c->lastSlot = i;
            return i;
        }
    return -1;
}

// Records which slot holds which page; on failure the tags are scanned.
static void noteSlot(PCACHE_control *c, uint64_t page, int slotPlusOne) {
    if (c->slotOfPageFailed)
        return;
    if (page >= c->slotOfPageLength) {
        if (slotPlusOne == 0)
            return;
        size_t length = c->slotOfPageLength ? c->slotOfPageLength : 1024;
        while (length <= page)
            length *= 2;
        uint8_t *grown = (uint8_t *)realloc(c->slotOfPage, length);
        if (!grown) {
            free(c->slotOfPage);
            c->slotOfPage = nullptr;
            c->slotOfPageLength = 0;
            c->slotOfPageFailed = 1;
            return;
        }
        memset(grown + c->slotOfPageLength, 0, length - c->slotOfPageLength);
        c->slotOfPage = grown;
        c->slotOfPageLength = length;
    }
    c->slotOfPage[page] = (uint8_t)slotPlusOne;
}

// Loads the entry's page over the first slot of the greatest age.
static int loadSlot(PCACHE_control *c, uint64_t entry) {
    uint64_t page = entry / (uint64_t)c->entriesPerPage;
    uint64_t tag = page + 1;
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
        if (pwrite(c->file, mem, (size_t)c->pageSize, at) != c->pageSize) {
            if (!c->failedErrno)
                c->failedErrno = errno ? errno : ENOSPC; // a short write: the disk is full
        } else if (at + c->pageSize > c->fileLength)
            c->fileLength = at + c->pageSize;
    }
    // The slot holds the page as read, zeros beyond what the file has.
    errno = 0;
    ssize_t got = pread(c->file, mem, (size_t)c->pageSize, (off_t)page * c->pageSize);
    if (got < 0) {
        if (!c->failedErrno)
            c->failedErrno = errno ? errno : EIO;
        got = 0;
    }
    if (got < c->pageSize)
        memset((char *)mem + got, 0, (size_t)(c->pageSize - got));
    toFile(mem, c->entriesPerPage);
    if (c->tags[s])
        noteSlot(c, c->tags[s] - 1, 0);
    noteSlot(c, page, s + 1);
    c->tags[s] = tag;
    c->loadedAt[s] = c->lookups;
    c->dirty[s] = 0;
    c->lastSlot = s;
    return s;
}

int PCACHE_Page(PCACHE_control *c, uint64_t entry) {
    int held = heldSlot(c, entry);
    return held >= 0 ? held : loadSlot(c, entry);
}

// Once a page is lost the cache no longer answers for it: the caller gets
// the system's reason instead of an entry that reads as never stored.
static int failed(const PCACHE_control *c) {
    if (!c->failedErrno)
        return 0;
    errno = c->failedErrno;
    return -1;
}

int PCACHE_Put(PCACHE_control *c, uint32_t entry, uint64_t value) {
    if (failed(c))
        return -1;
    int s = PCACHE_Page(c, entry);
    if (failed(c))
        return -1;
    c->pages[(size_t)s * (size_t)c->entriesPerPage + entry % (uint32_t)c->entriesPerPage] = value;
    c->dirty[s] = 1;
    return 0;
}

// Maps the file as far as it has been written, with room to grow, so that
// the map is made again only when the file outgrows it.
static bool mapped(PCACHE_control *c, uint64_t end) {
    if (end <= c->mapLength)
        return true;
    if (c->map)
        munmap(const_cast<unsigned char *>(c->map), c->mapLength);
    c->map = nullptr;
    c->mapLength = 0;
    size_t length = 1 << 20;
    while (length < (uint64_t)c->fileLength)
        length *= 2;
    void *m = mmap(nullptr, length, PROT_READ, MAP_SHARED, c->file, 0);
    if (m == MAP_FAILED)
        return false;
    c->map = (const unsigned char *)m;
    c->mapLength = length;
    return end <= length;
}

int PCACHE_Get(PCACHE_control *c, uint32_t entry, uint64_t *out) {
    if (failed(c))
        return -1;
    int held = heldSlot(c, entry);
    uint64_t at = (uint64_t)entry * 8;
    if (held < 0 && at + 8 <= (uint64_t)c->fileLength && mapped(c, at + 8)) {
        // Every page not held was written back (or never stored to), so the
        // file has its values.
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | c->map[at + (uint64_t)i];
        *out = v;
        return 0;
    }
    int s = held >= 0 ? held : loadSlot(c, entry);
    if (failed(c))
        return -1;
    *out = c->pages[(size_t)s * (size_t)c->entriesPerPage + entry % (uint32_t)c->entriesPerPage];
    return 0;
}

const unsigned char *PCACHE_Entries(PCACHE_control *c, uint32_t count) {
    if (failed(c))
        return nullptr;
    for (int s = 0; s < PCACHE_SLOTS; ++s) {
        if (!c->tags[s] || !c->dirty[s])
            continue;
        uint64_t *mem = c->pages + (size_t)s * (size_t)c->entriesPerPage;
        off_t at = (off_t)(c->tags[s] - 1) * c->pageSize;
        toFile(mem, c->entriesPerPage);
        errno = 0;
        ssize_t put = pwrite(c->file, mem, (size_t)c->pageSize, at);
        toFile(mem, c->entriesPerPage); // the slot keeps the values as stored
        if (put != c->pageSize)
            return nullptr; // the page stays held and dirty: look-ups still have it
        c->dirty[s] = 0;
        if (at + c->pageSize > c->fileLength)
            c->fileLength = at + c->pageSize;
    }
    uint64_t end = (uint64_t)count * 8;
    // Only bytes the file has: a map read past its end would fault.
    if (count == 0 || end > (uint64_t)c->fileLength || !mapped(c, end))
        return nullptr;
    return c->map;
}
