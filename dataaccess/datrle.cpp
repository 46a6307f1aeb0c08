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

struct RLE_control {
    FILE *file;
    uint16_t recordSize;
    uint8_t append;
    unsigned char *record;
    char fill;
    uint8_t fillSet, filled;
    int recordCount;
    WorkIndex index;
    std::vector<unsigned char> packed;
};

RLE_control *RLE_AllocateGDB() {
    RLE_control *c = new (std::nothrow) RLE_control();
    if (c) {
        c->file = nullptr;
        c->record = nullptr;
        c->fill = ' ';
    }
    return c;
}

int RLE_ReleaseGDB(RLE_control *c) {
    if (c) {
        free(c->record);
        delete c;
    }
    return 0;
}

int RLE_Open(RLE_control *c, const char *path, uint16_t recordSize, char mode) {
    c->recordSize = recordSize;
    if (!path || !*path)
        return -11;
    c->append = c->fillSet = c->filled = 0;
    c->fill = ' ';
    errno = 0;
    switch (mode) {
    case 'a':
        c->file = fopen(path, "a+b");
        if (!c->file)
            return -17;
        c->append = 1;
        return 0;
    case 'u':
        c->file = fopen(path, "r+b");
        return c->file ? 0 : -17;
    case 'w':
        c->file = fopen(path, "w+b");
        return c->file ? 0 : -17;
    default:
        c->file = fopen(path, "rb");
        return c->file ? 0 : -15;
    }
}

int RLE_Close(RLE_control *c) {
    // Buffered records reach the file only now: a full disk shows here.
    errno = 0;
    int r = c->file && fclose(c->file) != 0 ? -19 : 0;
    c->file = nullptr;
    wixClose(&c->index);
    c->append = c->fillSet = c->filled = 0;    return r;
}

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
    errno = 0;
    if (fwrite(c->packed.data(), 1, (size_t)n + 2, c->file) != (size_t)n + 2 || fflush(c->file) != 0)
        return -19;
    c->filled = 0;
    return 0;
}

int RLE_GetfieldPointer(RLE_control *c, const char **out, uint16_t start, uint16_t length) {
    if (!c->record)
        return -100;
    if (start > c->recordSize || (uint32_t)start + length > c->recordSize)
        return -131;
    *out = (const char *)c->record + start;
    return 0;
}

int RLE_Putfield(RLE_control *c, const char *src, uint16_t start, uint16_t length) {
    if (rleBuffer(c))
        return -30;
    if (start > c->recordSize || (uint32_t)start + length > c->recordSize)
        return -131;
    if (!c->filled) {
        memset(c->record, c->fill, c->recordSize);
        c->filled = 1;
    }
    memcpy(c->record + start, src, length);
    return 0;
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

int RLE_MoveToRecord(RLE_control *c, long n) { return wixSeek(&c->index, c->file, n); }

int RLE_MoveToEOF(RLE_control *c) {
    if (c->file)
        fseeko(c->file, 0, SEEK_END);
    return -20;
}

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

RLE_control *C(dbstate *st) { return static_cast<RLE_control *>(FS(st)->control); }

const FixedLibrary<RLE_control> kLibrary = {"RLE", false, RLE_AllocateGDB, RLE_ReleaseGDB, RLE_Open, RLE_Close};

int rleAttach(dbstate *st) { return fixedAttach(st, DAT_DK_RLE, '|'); }

int rleDetach(dbstate *st) {
    fixedCloseControl(st, kLibrary);
    return fixedDetach(st);
}

int rleOpenTable(dbstate *st) {
    fixedstate *s = FS(st);
    fixedOpenControl(st, kLibrary, (uint16_t)(s->recordSize > 0 && s->recordSize < 65536 ? s->recordSize : 0));
    s->indexBuilt = 0;
    return 1;
}

int rleCloseTable(dbstate *st) { return fixedCloseTable(st, kLibrary); }

void buildIndex(dbstate *st) { fixedBuildIndex(st, C(st), RLE_CreateIndexFile, "RLE_CreateIndexFile"); }

void settle(dbstate *st) {
    int size = fixedSettleSize(st);
    // 65,535 would let a packed length read as the end marker.
    if (size >= 65535)
        datRaise(st, 32);
    RLE_SetRecordSize(C(st), (uint16_t)size);
}

void readHere(dbstate *st) {
    RLE_control *c = C(st);
    errno = 0;
    int r = RLE_Read(c);
    fixedTakeRead(st, r, [c](const char **p, int start, int len) {
        return RLE_GetfieldPointer(c, p, (uint16_t)start, (uint16_t)len);
    });
}

int rleReadRecord(dbstate *st) {
    if (st->randomAccess)
        buildIndex(st);
    settle(st);
    readHere(st);
    return 1;
}

int rleMoveToRecord(dbstate *st, long n) {
    buildIndex(st);
    settle(st);
    return fixedMoveIndexed(st, n, 1, C(st), RLE_MoveToRecord, RLE_MoveToEOF, readHere);
}

int rleWriteRecord(dbstate *st) {
    settle(st);
    fixedCheckLengths(st);
    // Bytes that the packed form would read back as runs are refused.
    fixedRefuseValues(st, 1003, [](datfield *, const char *v, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (rleUnsafe((unsigned char)v[i]))
                return true;
        return false;
    });
    RLE_control *c = C(st);
    for (datfield *f : st->fields) {
        size_t n = 0;
        const char *v = fixedValue(st, f, &n);
        if (f->desc.start < 1 || RLE_Putfield(c, v, (uint16_t)(f->desc.start - 1), (uint16_t)n)) {
            c->filled = 0;
            datRaiseField(st, 32, f);
        }
    }
    errno = 0;
    if (RLE_Write(c))
        datRaiseErrno(st, 10);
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
