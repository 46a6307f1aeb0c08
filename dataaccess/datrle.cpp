// Run-length record files: the record library RLE_ and the driver module
// "RLE".  Each record is packed (runs of spaces and of zero digits folded)
// and written after its packed length, two bytes, high byte first.
#include "dataaccess/datfixed.h"
#include "dataaccess/datsys.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// ---------------------------------------------------------------------------
// The record codec

// Packs n bytes into out (room for n bytes); returns the packed length.
// A run starts only where at least three more bytes follow its first byte.
int RLE_PackRecord(const unsigned char *in, int n, unsigned char *out) {
    int o = 0;
    for (int i = 0; i < n;) {
        unsigned char b = in[i];
        if ((b == ' ' || b == '0') && n - i - 1 >= 3 && in[i + 1] == b && in[i + 2] == b) {
            int len = 1;
            while (i + len < n && in[i + len] == b && len < 4095)
                ++len;
            out[o++] = (unsigned char)((b == ' ' ? 0x80 : 0xA0) | ((len >> 8) & 0x0F));
            out[o++] = (unsigned char)(len & 0xFF);
            i += len;
        } else {
            out[o++] = b;
            ++i;
        }
    }
    return o;
}

// Unpacks into out of `size` bytes; returns the length or -1 when the
// record would pass the size or a run is cut short.
int RLE_UnpackRecord(const unsigned char *in, int n, unsigned char *out, int size) {
    int o = 0;
    for (int i = 0; i < n; ++i) {
        unsigned char b = in[i];
        int kind = b >> 4;
        if (kind == 8 || kind == 10) {
            if (i + 1 >= n)
                return -1;
            int len = ((b & 0x0F) << 8) | in[i + 1];
            ++i;
            if (o + len > size)
                return -1;
            memset(out + o, kind == 8 ? ' ' : '0', (size_t)len);
            o += len;
        } else {
            if (o + 1 > size)
                return -1;
            out[o++] = b;
        }
    }
    return o;
}

// True for bytes the packed form reads back as runs.
static bool rleUnsafe(unsigned char b) { return (b >> 4) == 8 || (b >> 4) == 10; }

// ---------------------------------------------------------------------------
// Library

struct RLE_control : StreamControl {
    unsigned char *record = nullptr;
    std::vector<unsigned char> packed;
};

RLE_control *RLE_AllocateGDB() { return new (std::nothrow) RLE_control(); }

int RLE_ReleaseGDB(RLE_control *c) {
    if (c) {
        free(c->record);
        delete c;
    }
    return 0;
}

int RLE_Open(RLE_control *c, const char *path, uint16_t recordSize, char mode) {
    return streamOpen(c, path, recordSize, mode, true, true);
}

int RLE_Close(RLE_control *c) { return streamClose(c); }

static int rleBuffer(RLE_control *c) {
    if (!c->record) {
        c->record = (unsigned char *)malloc(c->recordSize ? c->recordSize : 1);
        if (!c->record)
            return -30;
    }
    return 0;
}

int RLE_Read(RLE_control *c) {
    if (!c->file)
        return -100;
    if (c->append)
        return -27;
    unsigned char head[2];
    errno = 0;
    size_t got = fread(head, 1, 2, c->file);
    if (got < 2)
        return ferror(c->file) ? -15 : -20;
    if (head[0] == 0xFF && head[1] == 0xFF)
        return -20;
    size_t len = ((size_t)head[0] << 8) | head[1];
    if (rleBuffer(c))
        return -30;
    c->packed.resize(len ? len : 1);
    if (fread(c->packed.data(), 1, len, c->file) != len)
        return ferror(c->file) ? -15 : -20;
    memset(c->record, ' ', c->recordSize);
    if (RLE_UnpackRecord(c->packed.data(), (int)len, c->record, c->recordSize) < 0)
        return -200;
    return 0;
}

int RLE_Write(RLE_control *c) {
    if (!c->file)
        return -100;
    if (rleBuffer(c))
        return -30;
    if (!c->filled)
        memset(c->record, c->fill, c->recordSize);
    c->packed.resize((size_t)c->recordSize + 2);
    int n = RLE_PackRecord(c->record, c->recordSize, c->packed.data() + 2);
    c->packed[0] = (unsigned char)(n >> 8);
    c->packed[1] = (unsigned char)(n & 0xFF);
    int64_t start = 0;
    if (int r = streamRecordStart(c, &start))
        return r;
    errno = 0;
    if (fwrite(c->packed.data(), 1, (size_t)n + 2, c->file) != (size_t)n + 2 || fflush(c->file) != 0)
        return streamRecordFailed(c, start);
    c->filled = 0;
    return 0;
}

int RLE_GetfieldPointer(RLE_control *c, const char **out, uint16_t start, uint16_t length) {
    if (!c->record)
        return -100;
    if (int r = streamFieldRange(c, start, length))
        return r;
    *out = (const char *)c->record + start;
    return 0;
}

int RLE_Putfield(RLE_control *c, const char *src, uint16_t start, uint16_t length) {
    if (rleBuffer(c))
        return -30;
    return streamPutField(c, (char *)c->record, src, start, length);
}

int RLE_CreateIndexFile(RLE_control *c) {
    if (int r = wixBegin(&c->index, c->file, "rle"))
        return r;
    for (;;) {
        int r = RLE_Read(c);
        if (r == -20)
            break;
        if (r != 0 && r != -200)
            return r;
        off_t at = ftello(c->file);
        if (at < 0 || wixAddRecord(&c->index, (int64_t)at))
            return -173;
    }
    clearerr(c->file);
    c->recordCount = c->index.count;
    return wixEnd(&c->index, c->file);
}

int RLE_MoveToRecord(RLE_control *c, long n) { return streamMoveToRecord(c, n); }

int RLE_MoveToEOF(RLE_control *c) { return streamMoveToEOF(c); }

void RLE_Discard(RLE_control *c) { c->filled = 0; }

void RLE_SetRecordSize(RLE_control *c, uint16_t size) {
    if (c->recordSize != size) {
        free(c->record);
        c->record = nullptr;
        c->recordSize = size;
        c->filled = 0;
    }
}

// ---------------------------------------------------------------------------
// Driver

namespace {

// 65,535 would let a packed length read as the end marker.
const FixedLibrary<RLE_control> kLibrary = {
    "RLE",       false,         65534,         false,          RLE_AllocateGDB,     RLE_ReleaseGDB,
    RLE_Open,    RLE_Close,     RLE_Read,      RLE_GetfieldPointer, RLE_Putfield,   RLE_Write,
    RLE_Discard, RLE_SetRecordSize, RLE_CreateIndexFile, RLE_MoveToRecord, RLE_MoveToEOF,
};

int rleAttach(dbstate *st) { return fixedAttach(st, DAT_DK_RLE, '|'); }

int rleDetach(dbstate *st) { return fixedDetachTable(st, kLibrary); }

int rleOpenTable(dbstate *st) {
    fixedOpenTable(st, kLibrary);
    return 1;
}

int rleCloseTable(dbstate *st) { return fixedCloseTable(st, kLibrary); }

int rleReadRecord(dbstate *st) { return fixedReadRecord(st, kLibrary); }

int rleMoveToRecord(dbstate *st, long n) { return fixedMoveToRecord(st, n, 1, kLibrary); }

int rleWriteRecord(dbstate *st) {
    fixedSettle(st, kLibrary);
    fixedCheckLengths(st);
    // Bytes that the packed form would read back as runs are refused.
    fixedRefuseValues(st, 1003, [](datfield *, const char *v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (rleUnsafe((unsigned char)v[i]))
                return true;
        return false;
    });
    fixedPutAndWrite(st, kLibrary);
    return 1;
}

int rleDefineField(dbstate *st, datfield *f) {
    fixedPlaceField(st, f, false, false);
    return 1;
}

const datmodops kOps = {
    rleAttach,       rleDetach,      fixedOpenDatabase, fixedNothing, fixedNothing,   fixedCheckExists,
    rleOpenTable,    rleCloseTable,  rleReadRecord,     fixedRawRead, rleWriteRecord, fixedWriteString,
    rleMoveToRecord, rleDefineField, fixedFieldNothing, fixedNothing, fixedMaxName,   fixedNoTrueCount,
};

const datprop kProps[] = {
    {"RecordSize", DAT_PK_NUMBER, fixedGetRecordSize, fixedSetRecordSize},
    {nullptr, 0, nullptr, nullptr},
};

const dattype kTypes[] = {{"RLE Record File", "RLE", "*.rle", 0}, {"", "", "", 0}};

datmodule g_module = {nullptr, "RLE", &kOps, kProps, kTypes, 0};

} // namespace

datmodule *RLE_RegisterModule() {
    g_module.initialised = 1;
    return &g_module;
}

void RLE_TerminateModule() {}
