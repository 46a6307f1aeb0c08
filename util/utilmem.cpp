#include "util/utilmem.h"

#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "util/diag.h"
#include "util/utilos.h"

namespace {

struct Record {
    int number;       // allocation number, counting from 1
    void *pointer;    // null: the record is free
    int size;         // negated once freed in keep-freed mode
    bool freed;       // kept-freed record (also marks 0-byte blocks)
    char file[12];    // base name of the caller's source file
    int line;
};

int g_capacity = 1000;
int g_keepFreed = 0;
int g_reserved = 0;
bool g_started = false;     // the first allocation has been asked for
Record *g_records = nullptr;
bool g_overflowed = false;
long g_abortAt = 0;
long g_allocations = 0;
int g_cursor = 0;

void Note(Record &r, const char *sourceFile, int line)
{
    twkutil::BaseNameInto(sourceFile, r.file, sizeof r.file);
    r.line = line;
}

Record *FindPointer(const void *pointer)
{
    for (int i = 0; i < g_capacity; ++i)
        if (g_records[i].pointer == pointer)
            return &g_records[i];
    return nullptr;
}

// A record for a new block at pointer: a kept-freed record of the same
// address, else the first free record from the cursor on.
Record *FindSlot(const void *pointer)
{
    if (g_keepFreed) {
        Record *r = FindPointer(pointer);
        if (r != nullptr && r->freed)
            return r;
    }
    for (int k = 0; k < g_capacity; ++k) {
        int i = (g_cursor + k) % g_capacity;
        if (g_records[i].pointer == nullptr)
            return &g_records[i];
    }
    return nullptr;
}

std::string PointerText(const void *pointer)
{
    char text[32];
    snprintf(text, sizeof text, "%08" PRIXPTR, reinterpret_cast<uintptr_t>(pointer));
    return text;
}

}  // namespace

extern "C" {

void UTIL_MemSetup(int capacity, int keepFreed, int reserved)
{
    if (g_started)
        return;
    if (capacity >= 0)
        g_capacity = capacity;
    if (keepFreed >= 0)
        g_keepFreed = keepFreed;
    if (reserved >= 0)
        g_reserved = reserved;
}

void *UTIL_MemAlloc(int size, const char *sourceFile, int line)
{
    if (!g_started) {
        g_started = true;
        if (g_capacity != 0) {
            g_records = static_cast<Record *>(calloc(static_cast<size_t>(g_capacity), sizeof(Record)));
            if (g_records == nullptr)
                g_capacity = 0;
            const char *abortAt = getenv("MALLOC_ABORT");
            g_abortAt = abortAt != nullptr ? strtol(abortAt, nullptr, 10) : 0;
        }
    }
    if (size < 0)
        return nullptr;
    void *block = malloc(static_cast<size_t>(size));
    if (block == nullptr)
        return nullptr;
    ++g_allocations;
    if (g_abortAt > 0 && g_abortAt == g_allocations) {
        DIAG_Write("Aborting on memory allocation set via MALLOC_ABORT environment variable\n");
        abort();
    }
    if (g_records == nullptr)
        return block;
    Record *r = FindSlot(block);
    if (r == nullptr) {
        g_overflowed = true;
        return block;
    }
    r->number = static_cast<int>(g_allocations);
    r->pointer = block;
    r->size = size;
    r->freed = false;
    Note(*r, sourceFile, line);
    g_cursor = static_cast<int>(r - g_records);
    return block;
}

void UTIL_MemFree(void *pointer, const char *sourceFile, int line)
{
    char caller[12];
    twkutil::BaseNameInto(sourceFile, caller, sizeof caller);
    if (!g_started) {
        DIAG_Assert(nullptr, nullptr, 1, "utilmem", 146,
                    "UTIL_MemFree: called at %s/%d before any ALLOC requests!", caller, line);
        return;
    }
    if (g_records == nullptr) {
        // Recording is off (no capacity, or the records were discarded by
        // UTIL_CheckMem): the block is simply released.
        free(pointer);
        return;
    }
    Record *r = pointer != nullptr ? FindPointer(pointer) : nullptr;
    if (r == nullptr) {
        if (g_overflowed) {
            free(pointer);  // may be one of the blocks that found no record
            return;
        }
        DIAG_Assert(nullptr, nullptr, 1, "utilmem", 176,
                    "UTIL_Free: Attempt to release bad pointer: %s/%d  %s", caller, line,
                    PointerText(pointer).c_str());
        return;
    }
    if (r->freed) {
        DIAG_Assert(nullptr, nullptr, 1, "utilmem", 153,
                    "UTIL_MemFree: Double free of %s at %s/%d, previous free %s/%d",
                    PointerText(pointer).c_str(), caller, line, r->file, r->line);
        return;
    }
    free(pointer);
    g_cursor = static_cast<int>(r - g_records);
    if (g_keepFreed) {
        r->size = -r->size;
        r->freed = true;
        Note(*r, sourceFile, line);
    } else {
        memset(r, 0, sizeof *r);
    }
}

void UTIL_CheckMem(void)
{
    if (g_records == nullptr)
        return;
    bool heading = false;
    for (int i = 0; i < g_capacity; ++i) {
        const Record &r = g_records[i];
        if (r.pointer == nullptr || r.freed)
            continue;
        if (!heading) {
            DIAG_Write("UTIL_CheckMem: Unreleased memory blocks:\n");
            heading = true;
        }
        char text[128 + sizeof r.file];
        snprintf(text, sizeof text, "               %6d: %s  %7d  %s/%d\n", r.number,
                 PointerText(r.pointer).c_str(), r.size, r.file, r.line);
        DIAG_Write(text);
    }
    free(g_records);
    g_records = nullptr;
}

}  // extern "C"
